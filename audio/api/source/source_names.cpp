#include "audio/api/source/source_names.h"

#include "audio/api/context.h"
#include "audio/api/name_table.h"
#include "audio/api/os/os.h"
#include "audio/api/source/source.h"

namespace mrv {

namespace {

struct Names {
    os::CRecursiveLock lock;
    CNameTable<CSource> table;
};

Names& names() {
    static Names n;
    return n;
}

} // namespace

bool registerSourceName(CSource* source) noexcept {
    Names& n = names();
    os::CLockHold hold(n.lock);
    uint32_t name = 0;
    if (!n.table.Add(source, name)) return false;
    source->SetName(name);
    return true;
}

void unregisterSourceName(ALuint name) noexcept {
    if (name == 0) return;
    Names& n = names();
    os::CLockHold hold(n.lock);
    n.table.Remove(name);
}

CSource* findSourceOfContext(CContext& context, ALuint name) noexcept {
    if (name == 0) return nullptr;
    // The context's own index: only its listed sources are in it, and every
    // named source it lists is a CSource.
    return static_cast<CSource*>(context.FindSource(name));
}

} // namespace mrv
