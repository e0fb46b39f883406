// The source's properties: where each value lives (the voice's 3D record,
// its volumes and rate, or the source itself) and how it gets there. Every
// write that the render pass reads is made under the context lock.
#include "audio/api/source/source.h"
#include "audio/api/source/source_units.h"

#include "audio/engine/params3d.h"

#include <cmath>

namespace mrv {

namespace {

// Refuses infinities as well as NaN. SetDirection uses it, while position and velocity are only
// checked with hasNan.
bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

bool inUnitRange(float g) { return g >= 0.0f && g <= 1.0f; }  // false for NaN

// OpenAL's frame to the engine's and back: z flips.
void toEngine(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    // For example, OpenAL (1, 2, 3) is stored as engine (1, 2, -3), and fromEngine turns it back.
    out[2] = -z;
}

bool fromEngine(const float* v, float* x, float* y, float* z) {
    *x = v[0];
    *y = v[1];
    *z = -v[2];
    // Always true, so the vector getters below never report failure.
    return true;
}

// Exact float comparison, so 0.0 and -0.0 count as the same vector and no commit follows.
bool sameVector(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

} // namespace

// ---- vectors ------------------------------------------------------------------------

bool CSource::GetPosition(float* x, float* y, float* z) {
    CSourceHold hold(*this);
    return fromEngine(voice_.source3D.position, x, y, z);
}

bool CSource::SetPosition(float x, float y, float z) {
    if (hasNan(x, y, z)) return false;
    CSourceHold hold(*this);
    float v[3];
    toEngine(v, x, y, z);
    // Skipping an unchanged value avoids marking the voice's 3D state changed for nothing.
    if (sameVector(v, voice_.source3D.position)) return true;
    voice_.source3D.SetPosition(v);
    // Commit3D points the voice at the listener block and flags its 3D state, so the render pass
    // picks up the new position.
    host_.Commit3D(voice_);
    return true;
}

bool CSource::GetVelocity(float* x, float* y, float* z) {
    CSourceHold hold(*this);
    return fromEngine(voice_.source3D.velocity, x, y, z);
}

bool CSource::SetVelocity(float x, float y, float z) {
    if (hasNan(x, y, z)) return false;
    CSourceHold hold(*this);
    float v[3];
    toEngine(v, x, y, z);
    if (sameVector(v, voice_.source3D.velocity)) return true;
    // Velocity has no setter on the 3D record, so its components are written one by one.
    for (int i = 0; i < 3; ++i) voice_.source3D.velocity[i] = v[i];
    host_.Commit3D(voice_);
    return true;
}

bool CSource::GetDirection(float* x, float* y, float* z) noexcept {
    CSourceHold hold(*this);
    float v[3];
    voice_.source3D.GetConeOrientation(v);
    return fromEngine(v, x, y, z);
}

bool CSource::SetDirection(float x, float y, float z) noexcept {
    // An infinite component would turn the normalised direction into NaNs.
    if (!finite3(x, y, z)) return false;
    CSourceHold hold(*this);
    float v[3], now[3];
    toEngine(v, x, y, z);
    voice_.source3D.GetConeOrientation(now);
    if (sameVector(v, now)) return true;
    voice_.source3D.SetConeOrientation(v);
    host_.Commit3D(voice_);
    return true;
}

// ---- gains --------------------------------------------------------------------------

bool CSource::SetGain(float g) {
    CSourceHold hold(*this);
    if (g == gain_) return true;
    // The base class checks and stores gain_; on refusal, the voice level is left as it was.
    if (!CSoundElement::SetGain(g)) return false;
    ApplyLevel();
    return true;
}

void CSource::ApplyLevel() noexcept {
    CSourceHold hold(*this);
    // The voice level combines the gain with the EAX direct-path level. Changing either value
    // recomputes the level from both.
    int32_t level = sourceLevel(gain_, directPathMb_);
    voice_.SetInputVolume(-1, &level);
}

void CSource::SetDirectPathLevel(int32_t mB) noexcept {
    CSourceHold hold(*this);
    directPathMb_ = mB;
    ApplyLevel();
}

bool CSource::SetMinGain(float g) noexcept {
    // Min and max gain are only stored, not sent to the voice, and neither is checked against the
    // other.
    if (!inUnitRange(g)) return false;
    CSourceHold hold(*this);
    minGain_ = g;
    return true;
}

bool CSource::SetMaxGain(float g) noexcept {
    if (!inUnitRange(g)) return false;
    CSourceHold hold(*this);
    maxGain_ = g;
    return true;
}

bool CSource::SetConeOuterGain(float g) noexcept {
    if (!inUnitRange(g)) return false;
    CSourceHold hold(*this);
    if (g == coneOuterGain_) return true;
    coneOuterGain_ = g;
    // The cone outer gain is converted by coneOutsideVolume into the unit the 3D record uses.
    voice_.source3D.SetConeOutsideVolume(coneOutsideVolume(g));
    host_.Commit3D(voice_);
    return true;
}

// ---- 3D parameters ---------------------------------------------------------------------

bool CSource::SetReferenceDistance(float d) noexcept {
    // Only NaN is refused here; any other value, including negative or infinite ones, is stored as
    // given.
    if (std::isnan(d)) return false;
    CSourceHold hold(*this);
    if (d != voice_.source3D.minDistance) {
        voice_.source3D.minDistance = d;
        host_.Commit3D(voice_);
    }
    return true;
}

bool CSource::SetMaxDistance(float d) noexcept {
    if (std::isnan(d)) return false;
    CSourceHold hold(*this);
    if (d != voice_.source3D.maxDistance) {
        voice_.source3D.maxDistance = d;
        host_.Commit3D(voice_);
    }
    return true;
}

bool CSource::SetRolloff(float r) noexcept {
    if (std::isnan(r)) return false;
    CSourceHold hold(*this);
    // The early return compares with this source's own copy. Re-setting the value it already holds
    // therefore leaves the shared block alone, even if another source changed the block since.
    if (r == rolloff_) return true;
    rolloff_ = r;
    // One rolloff for the whole context: the last source to set it wins.
    if (C3DListenerParams* block = host_.ListenerBlock()) {
        block->rolloffFactor = r;
        host_.MarkListenerDirty();
    }
    return true;
}

bool CSource::SetConeInnerAngle(float a) noexcept {
    if (std::isnan(a)) return false;
    CSourceHold hold(*this);
    if (a == voice_.source3D.insideConeAngle) return true;
    // SetConeAngles takes both angles, so the outer angle is passed through unchanged.
    voice_.source3D.SetConeAngles(a, voice_.source3D.outsideConeAngle);
    host_.Commit3D(voice_);
    return true;
}

bool CSource::SetConeOuterAngle(float a) noexcept {
    if (std::isnan(a)) return false;
    CSourceHold hold(*this);
    if (a == voice_.source3D.outsideConeAngle) return true;
    voice_.source3D.SetConeAngles(voice_.source3D.insideConeAngle, a);
    host_.Commit3D(voice_);
    return true;
}

bool CSource::SetPitch(float p) noexcept {
    // Zero and non-finite pitches are refused; negative ones pass this check.
    if (!std::isfinite(p) || p == 0.0f) return false;
    CSourceHold hold(*this);
    if (p == pitch_) return true;
    pitch_ = p;
    // Until a format with a sample rate is set, the pitch is only stored.
    if (format_.format.samplesPerSec != 0) ApplyPitch();
    return true;
}

void CSource::ApplyPitch() noexcept {
    CSourceHold hold(*this);
    // The voice plays at the format rate scaled by pitch, and UpdateChunk runs after each such
    // rate change.
    voice_.SetSampleRate(pitchedRate(format_.format.samplesPerSec, pitch_));
    UpdateChunk();
}

// ---- flags ----------------------------------------------------------------------------

bool CSource::SetSourceRelative(int32_t v) noexcept {
    // Only 0 and 1 are accepted, so 2 is refused, not treated as true.
    if (v != 0 && v != 1) return false;
    CSourceHold hold(*this);
    if ((v != 0) == sourceRelative_) return true;
    sourceRelative_ = v != 0;
    Update3DMode();
    return true;
}

bool CSource::Set3DDisabled(int32_t v) noexcept {
    if (v != 0 && v != 1) return false;
    CSourceHold hold(*this);
    if ((v != 0) == disabled3D_) return true;
    disabled3D_ = v != 0;
    Update3DMode();
    return true;
}

void CSource::Update3DMode() noexcept {
    CSourceHold hold(*this);
    // Disabling 3D outranks relative mode. For example, disabled3D_ and sourceRelative_ both true
    // give kVoice3DOff.
    const int32_t mode = disabled3D_ ? kVoice3DOff : sourceRelative_ ? kVoice3DRelative : kVoice3DAbsolute;
    const int32_t old = voice_.mode3D;
    voice_.mode3D = mode;
    // The mode is written before the comparison, so an unchanged mode costs nothing more.
    if (mode == old) return;
    // An active, 3D-processed voice leaving the off mode is moved onto the 3D bus. Every other
    // change, including going to off, only commits the 3D state.
    if (Active() && processed3D_ && old == kVoice3DOff)
        host_.SetVoice3D(true, voice_);
    else
        host_.Commit3D(voice_);
}

bool CSource::Set2D(int32_t v) noexcept {
    if (v != 0 && v != 1) return false;
    CSourceHold hold(*this);
    if ((v != 0) == flag2D_) return true;
    flag2D_ = v != 0;
    const bool was3D = processed3D_;
    // processed3D_ is recomputed only once the type is known: mono and not flagged 2D. A stereo
    // format, for example, is never 3D-processed.
    if (TypeKnown()) processed3D_ = format_.format.channels == 1 && !flag2D_;
    if (processed3D_)
        voice_.mode3D = disabled3D_ ? kVoice3DOff : sourceRelative_ ? kVoice3DRelative : kVoice3DAbsolute;
    // Only an active voice is moved between buses. An inactive one keeps only the flag.
    if (processed3D_ != was3D && Active()) host_.SetVoice3D(processed3D_, voice_);
    return true;
}

bool CSource::SetPan(int32_t p) noexcept {
    // Pan runs from -10000 to 10000, both ends included.
    if (p < -10000 || p > 10000) return false;
    CSourceHold hold(*this);
    // A 3D-processed source of known type refuses pan. Before the type is known, the value is
    // stored and ApplyPan is skipped.
    if (TypeKnown() && processed3D_) return false;
    if (p == pan_) return true;
    pan_ = p;
    if (TypeKnown()) ApplyPan();
    return true;
}

void CSource::ApplyPan() noexcept {
    CSourceHold hold(*this);
    if (!TypeKnown() || processed3D_) return;
    ApplyPanLevels();
}

void CSource::ApplyPanLevels() noexcept {
    CSourceHold hold(*this);
    // The pan levels are computed once, then split per output channel. OutputChannels takes the
    // context lock, which is recursive, so calling it here is allowed.
    const PanLevels levels = panLevels(pan_);
    const int32_t channels = host_.OutputChannels();
    for (int32_t i = 0; i < channels; ++i) {
        int32_t level = panLevelOfChannel(levels, i, channels);
        voice_.SetOutputVolume(i, &level);
    }
}

// ---- getters --------------------------------------------------------------------------

float CSource::MinGain() noexcept {
    CSourceHold hold(*this);
    return minGain_;
}
float CSource::MaxGain() noexcept {
    CSourceHold hold(*this);
    return maxGain_;
}
float CSource::ConeOuterGain() noexcept {
    CSourceHold hold(*this);
    return coneOuterGain_;
}
float CSource::ReferenceDistance() noexcept {
    CSourceHold hold(*this);
    return voice_.source3D.minDistance;
}
float CSource::MaxDistance() noexcept {
    CSourceHold hold(*this);
    return voice_.source3D.maxDistance;
}
float CSource::Rolloff() noexcept {
    CSourceHold hold(*this);
    return rolloff_;
}
float CSource::ConeInnerAngle() noexcept {
    CSourceHold hold(*this);
    return voice_.source3D.insideConeAngle;
}
float CSource::ConeOuterAngle() noexcept {
    CSourceHold hold(*this);
    return voice_.source3D.outsideConeAngle;
}
float CSource::Pitch() noexcept {
    CSourceHold hold(*this);
    return pitch_;
}
bool CSource::SourceRelative() noexcept {
    CSourceHold hold(*this);
    return sourceRelative_;
}
bool CSource::Is3DDisabled() noexcept {
    CSourceHold hold(*this);
    return disabled3D_;
}
bool CSource::Is2D() noexcept {
    CSourceHold hold(*this);
    return flag2D_;
}
bool CSource::Is3DProcessed() noexcept {
    CSourceHold hold(*this);
    return processed3D_;
}
int32_t CSource::Pan() noexcept {
    CSourceHold hold(*this);
    return pan_;
}

bool CSource::SetFirstPassLimit(int32_t frames) noexcept {
    // The limit is 0 to 1 << 24 (16777216) frames.
    if (frames < 0 || frames > (1 << 24)) return false;
    CSourceHold hold(*this);
    firstPassFrames_ = uint32_t(frames);
    return true;
}

int32_t CSource::FirstPassLimit() noexcept {
    CSourceHold hold(*this);
    // Values set through SetFirstPassLimit are at most 16777216, so they fit in int32_t.
    return int32_t(firstPassFrames_);
}

} // namespace mrv
