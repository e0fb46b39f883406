// The EAX listener sets of a context: both drive the reverb of the engine's
// chain B through its listener-property operations, EAX 1.0 mapped onto the
// EAX 2.0 properties, and the context's queue of deferred listener values.
#include "audio/api/context.h"

#include <cstring>

namespace mrv {

namespace {

// EAX 2.0 listener ids the EAX 1.0 values map onto.
constexpr int32_t kRoomId = 2;
constexpr int32_t kDecayTimeId = 5;
constexpr int32_t kDecayHfRatioId = 6;
constexpr int32_t kEnvironmentId = 11;
constexpr int32_t kRecordId = 1;

// Word i of a 56-byte EAX 2.0 listener record (id i + 2).
template <class T> T wordOf(const uint8_t* record, int32_t id) { return eaxLoad<T>(record + 4 * (id - 2)); }

} // namespace

ALenum CContext::EaxListenerSet(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size) {
    if (set == EaxSet::Listener2 && id == 0 && value != nullptr) return kEaxOk;
    // Every field is checked before anything is set.
    if (!eaxValueAccepted(set, id, value, size)) return kEaxRefused;
    os::CLockHold hold(Lock());
    if (set == EaxSet::Listener2)
        return engine_.SetListenerPropertyB(int32_t(id), value) == 0 ? kEaxOk : kEaxRefused;
    if (set != EaxSet::Listener1) return kEaxRefused;

    // EAX 1.0: environment, decay time, room (from the volume) and decay HF
    // ratio (from the damping), in this order, stopping at the first refusal.
    auto send = [&](int32_t target, const void* v) { return engine_.SetListenerPropertyB(target, v) == 0; };
    const uint8_t* p = value;
    switch (id) {
    case 0: {
        const uint32_t environment = eaxLoad<uint32_t>(p);
        const float decay = eaxLoad<float>(p + 8);
        const int32_t room = eaxVolumeToRoom(eaxLoad<float>(p + 4));
        // The all-values form never sets a damping below the reverb's
        // smallest decay HF ratio.
        float damping = eaxLoad<float>(p + 12);
        if (damping < 0.1f) damping = 0.1f;
        const bool ok = send(kEnvironmentId, &environment) && send(kDecayTimeId, &decay) &&
                        send(kRoomId, &room) && send(kDecayHfRatioId, &damping);
        return ok ? kEaxOk : kEaxRefused;
    }
    case 1: return send(kEnvironmentId, p) ? kEaxOk : kEaxRefused;
    case 2: {
        const int32_t room = eaxVolumeToRoom(eaxLoad<float>(p));
        return send(kRoomId, &room) ? kEaxOk : kEaxRefused;
    }
    case 3: return send(kDecayTimeId, p) ? kEaxOk : kEaxRefused;
    case 4: return send(kDecayHfRatioId, p) ? kEaxOk : kEaxRefused;
    default: return kEaxRefused;
    }
}

ALenum CContext::EaxListenerGet(EaxSet set, uint32_t id, uint8_t* out, uint32_t size) {
    if (set == EaxSet::Listener2 && id == 0) return kEaxOk;
    const uint32_t need = eaxValueBytes(set, id);
    if (need == 0 || size < need) return kEaxRefused;
    os::CLockHold hold(Lock());
    if (set == EaxSet::Listener2)
        return engine_.GetListenerPropertyB(int32_t(id), out) == 0 ? kEaxOk : kEaxRefused;
    if (set != EaxSet::Listener1) return kEaxRefused;

    if (id == 0) {
        uint8_t record[kEaxListener2Bytes];
        if (engine_.GetListenerPropertyB(kRecordId, record) != 0) return kEaxRefused;
        eaxStore(out, wordOf<uint32_t>(record, kEnvironmentId));
        eaxStore(out + 4, eaxRoomToVolume(wordOf<int32_t>(record, kRoomId)));
        eaxStore(out + 8, wordOf<float>(record, kDecayTimeId));
        eaxStore(out + 12, wordOf<float>(record, kDecayHfRatioId));
        return kEaxOk;
    }
    static const int32_t kTarget[5] = {0, kEnvironmentId, kRoomId, kDecayTimeId, kDecayHfRatioId};
    uint8_t word[4];
    if (engine_.GetListenerPropertyB(kTarget[id], word) != 0) return kEaxRefused;
    if (id == 2) eaxStore(out, eaxRoomToVolume(eaxLoad<int32_t>(word)));
    else std::memcpy(out, word, 4);
    return kEaxOk;
}

bool CContext::EaxDeferListener(const EaxRecord& record) {
    os::CLockHold hold(Lock());
    return eaxListenerQueue_.Push(record);
}

void CContext::EaxCommitListener() {
    os::CLockHold hold(Lock());
    for (const EaxRecord& r : eaxListenerQueue_.Take())
        if (!(r.set == EaxSet::Listener2 && r.id == 0)) EaxListenerSet(r.set, r.id, r.value, r.size);
}

std::size_t CContext::EaxDeferredListenerCount() {
    os::CLockHold hold(Lock());
    return eaxListenerQueue_.Size();
}

} // namespace mrv
