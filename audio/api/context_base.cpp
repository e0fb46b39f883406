#include "audio/api/context_base.h"

namespace mrv {

// A thread that entered the lock through lockAllContexts leaves it without
// holding the device lock; waiting for it here keeps the lock alive until then.
CContextBase::~CContextBase() {
    lock_.Enter();
    lock_.Leave();
}

void CContextBase::RecordError(ALenum code) noexcept {
    os::CLockHold hold(lock_);
    if (error_ == AL_NO_ERROR) error_ = code;
}

ALenum CContextBase::TakeError() noexcept {
    os::CLockHold hold(lock_);
    ALenum e = error_;
    error_ = AL_NO_ERROR;
    return e;
}

bool CContextBase::ListenerDoppler(float&, float&) const noexcept { return false; }

} // namespace mrv
