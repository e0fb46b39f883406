// Source names: non-zero 32-bit values from one process-wide name table, so
// that a name never means two sources at once, in any context.
//
// Contract:
// - The table has its own lock, taken last: nothing else is entered while it
//   is held. Names are registered and unregistered by the source module
//   under the owning context's lock.
// - findSourceOfContext hands out a source only when the context's own list
//   holds it (the context's name index, nothing of the source read): the
//   caller holds that context's lock, and the source lives while it does.
#pragma once

#include "mrv_oal/al.h"

namespace mrv {

class CSource;
class CContext;

// Gives `source` a fresh name (stored in it too); false when none is left.
bool registerSourceName(CSource* source) noexcept;
// Forgets a name (0: nothing).
void unregisterSourceName(ALuint name) noexcept;
// The source of `name` when it belongs to `context` (context lock held).
CSource* findSourceOfContext(CContext& context, ALuint name) noexcept;

} // namespace mrv
