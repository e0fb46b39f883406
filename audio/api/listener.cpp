/*
 * Reads and writes one context's listener state under that context's lock: position, velocity and
 * orientation in the context's listener block, and gain in the context itself. Every vector
 * crosses between OpenAL's frame and the engine's by negating z, both on the way in and on the way
 * out. The vector setters check their input before locking and succeed without marking anything
 * when the value is unchanged. Otherwise they write the block and call MarkListenerDirty. Every
 * call except GetGain fails when the context has no listener block.
 */
#include "audio/api/listener.h"

#include "audio/api/context.h"

#include "audio/engine/params3d.h"

#include <cmath>

namespace mrv {

namespace {

// Comparison is exact, so -0 matches 0: setting (0,0,-0) over a stored (0,0,0) changes nothing.
bool sameVector(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// A usable direction: finite and not zero.
bool isDirection(const float* v) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i])) return false;
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

} // namespace

bool CListener::GetPosition(float* x, float* y, float* z) {
    os::CLockHold hold(context_.Lock());
    // The engine's z is negated back on the way out, so a stored (1,2,3) reads as (1,2,-3).
    const C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    *x = block->position[0];
    *y = block->position[1];
    *z = -block->position[2];
    return true;
}

bool CListener::SetPosition(float x, float y, float z) {
    // The value is refused before the lock is taken, leaving the block untouched.
    if (hasNan(x, y, z)) return false;
    os::CLockHold hold(context_.Lock());
    C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    const float v[3] = {x, y, -z};
    // An unchanged value succeeds without calling MarkListenerDirty.
    if (sameVector(v, block->position)) return true;
    block->SetPosition(v);
    context_.MarkListenerDirty();
    return true;
}

bool CListener::GetVelocity(float* x, float* y, float* z) {
    os::CLockHold hold(context_.Lock());
    const C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    *x = block->velocity[0];
    *y = block->velocity[1];
    *z = -block->velocity[2];
    return true;
}

bool CListener::SetVelocity(float x, float y, float z) {
    if (hasNan(x, y, z)) return false;
    os::CLockHold hold(context_.Lock());
    C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    const float v[3] = {x, y, -z};
    if (sameVector(v, block->velocity)) return true;
    for (int i = 0; i < 3; ++i) block->velocity[i] = v[i];
    context_.MarkListenerDirty();
    return true;
}

bool CListener::GetOrientation(float* six) {
    os::CLockHold hold(context_.Lock());
    const C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    const C3DOrientation& o = block->orientation;
    const float out[6] = {o.at[0], o.at[1], -o.at[2], o.up[0], o.up[1], -o.up[2]};
    for (int i = 0; i < 6; ++i) six[i] = out[i];
    return true;
}

bool CListener::SetOrientation(const float* six) {
    // Conversion comes first, so both the validation and the comparison with the stored vectors
    // work in the engine's frame.
    const float at[3] = {six[0], six[1], -six[2]};
    const float up[3] = {six[3], six[4], -six[5]};
    // The basis is built from both vectors: a zero or non-finite one would
    // fill it with NaNs.
    if (!isDirection(at) || !isDirection(up)) return false;
    os::CLockHold hold(context_.Lock());
    C3DListenerParams* block = context_.ListenerBlock();
    if (block == nullptr) return false;
    if (sameVector(at, block->orientation.at) && sameVector(up, block->orientation.up)) return true;
    block->orientation.Set(at, up);
    context_.MarkListenerDirty();
    return true;
}

bool CListener::GetGain(float* out) {
    os::CLockHold hold(context_.Lock());
    *out = context_.listenerGain;
    return true;
}

bool CListener::SetGain(float g) {
    os::CLockHold hold(context_.Lock());
    if (context_.ListenerBlock() == nullptr) return false;
    // An equal gain succeeds before validation. NaN never compares equal, so it reaches the
    // isfinite check and is refused, as -1 is, while 0 and 2 are accepted.
    if (g == context_.listenerGain) return true;
    if (!std::isfinite(g) || g < 0.0f) return false;
    context_.listenerGain = g;
    // The gain is kept in the context for GetGain, then handed to SetListenerGain.
    context_.SetListenerGain(g);
    return true;
}

} // namespace mrv
