// EAXGet and EAXSet: the four EAX 1.0 and 2.0 property sets on the current
// context's listener (the reverb of the engine's chain B) and on its sources.
// Both return their result instead of recording an AL error, and both work
// under the context lock (the render pass reads what they write under it).
#include "mrv_oal/exports.h"
#include "audio/api/eax_property_sets.h"
#include "audio/api/exports/on_context.h"

#include <algorithm>
#include <cstring>

using namespace mrv;

namespace {

// An unreadable GUID pointer names no set, as a null one does.
EaxSet classify(const MrvGuid* guid) {
    if (guid == nullptr || badRead(guid, sizeof *guid)) return EaxSet::Unknown;
    MrvGuid g;
    std::memcpy(&g, guid, sizeof g);
    return classifyEaxSet(g);
}

bool isEax2(EaxSet s) { return s == EaxSet::Listener2 || s == EaxSet::Buffer2; }

} // namespace

extern "C" ALenum EAXSet(const MrvGuid* propertySet, ALuint property, ALuint source, ALvoid* value, ALuint size) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr) return kEaxRefused;
    const EaxSet set = classify(propertySet);
    if (set == EaxSet::Unknown) return kEaxUnknownSet;
    const uint32_t id = property & ~kEaxDeferred;

    os::CLockHold contextLock(context->Lock());
    CSource* target = nullptr;
    if (isBufferSet(set)) {
        target = findSourceOfContext(*context, source);
        if (target == nullptr) return kEaxForeignSource;
    }

    if ((property & kEaxDeferred) != 0) {
        if (value == nullptr || badRead(value, size)) return kEaxRefused;
        EaxRecord record;
        record.set = set;
        record.id = id;
        record.size = size;
        std::memcpy(record.value, value, std::min<uint32_t>(size, kEaxMaxValueBytes));
        const bool queued = target != nullptr ? target->EaxDefer(record) : context->EaxDeferListener(record);
        return queued ? kEaxOk : kEaxRefused;
    }
    if (id == 0 && isEax2(set)) {
        if (target != nullptr) target->EaxCommit();
        else context->EaxCommitListener();
        return kEaxOk;
    }

    // Only the bytes the id reads are probed and copied.
    const uint32_t need = eaxValueBytes(set, id);
    if (value == nullptr || need == 0 || size < need || badRead(value, need)) return kEaxRefused;
    uint8_t local[kEaxMaxValueBytes];
    std::memcpy(local, value, need);
    return target != nullptr ? target->EaxBufferSet(set, id, local, size)
                             : context->EaxListenerSet(set, id, local, size);
}

extern "C" ALenum EAXGet(const MrvGuid* propertySet, ALuint property, ALuint source, ALvoid* value, ALuint size) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr) return kEaxRefused;
    const EaxSet set = classify(propertySet);
    if (set == EaxSet::Unknown) return kEaxUnknownSet;

    os::CLockHold contextLock(context->Lock());
    CSource* target = nullptr;
    uint32_t id = property;
    if (isBufferSet(set)) {
        target = findSourceOfContext(*context, source);
        if (target == nullptr) return kEaxForeignSource;
    } else {
        id &= ~kEaxDeferred;
    }
    if (value == nullptr) return kEaxRefused;
    if (id == 0 && isEax2(set)) return kEaxOk;

    const uint32_t need = eaxValueBytes(set, id);
    if (need == 0 || size < need || badWrite(value, need)) return kEaxRefused;
    uint8_t local[kEaxMaxValueBytes];
    const ALenum code = target != nullptr ? target->EaxBufferGet(set, id, local, size)
                                          : context->EaxListenerGet(set, id, local, size);
    if (code == kEaxOk) std::memcpy(value, local, need);
    return code;
}
