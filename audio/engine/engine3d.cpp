/*
 * Shared parts of the 3D engine base: setup, the Q12 pitch step and the frame accounting that goes
 * with it, two angle conventions, and the stereo pan law on a fixed azimuth grid. Init must run
 * first, since it binds the voice that LoadVoiceGains reads and resets the phase and held samples
 * that FramesNeeded works from. SetDirection and SetGridPosition both write azimuth_ and
 * elevation_, but only SetGridPosition turns them into output gains, while LoadVoiceGains hands
 * off to the engine's own UpdateGains.
 */
#include "audio/engine/engine3d.h"

#include "audio/primitives/fastmath.h"

#include <cmath>
#include <cstdint>

namespace mrv {

namespace {

constexpr double kDegPerRad = 57.29577951308232;

// The measurement grid the stereo panners can be placed on.
constexpr int kGridAzimuths[25] = {-80, -65, -55, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                                   5,   10,  15,  20,  25,  30,  35,  40,  45,  55,  65,  80};

} // namespace

int32_t q15Saturate(float value) {
    // The negated test sends NaN and anything at or below -32768 here. E.g. 40000.0 gives 32767
    // and -12.7 gives -12 by truncation.
    if (!(value > -32768.0f)) return std::isnan(value) ? 0 : -32768;
    if (value >= 32767.0f) return 32767;
    return int32_t(value);
}

int C3DEngine::Init(int /*channels*/, int /*bits*/, int speakerCount, const float* speakerVectors,
                    C3DVoiceLink* voice) {
    if (voice == nullptr) return k3DBadArgument;
    voice_ = voice;
    phase_ = 0;
    prevSample_ = 0;
    curSample_ = 0;
    step_ = 4096;
    for (int i = 0; i < 8; ++i) {
        voiceGains_[i] = 0.0f;
        outputGains_[i] = 0;
    }
    azimuth_ = 0.0f;
    elevation_ = 0.0f;
    direction_[0] = 0.0f;
    direction_[1] = 0.0f;
    direction_[2] = 1.0f;
    distance_ = 1.0f;
    // The count is clamped to 0..8 because speakers_ and the gain arrays have eight entries; the
    // channel and bit arguments are not used here.
    speakerCount_ = speakerCount < 0 ? 0 : (speakerCount > 8 ? 8 : speakerCount);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) speakers_[i][k] = 0.0f;
    if (speakerVectors != nullptr) {
        for (int i = 0; i < speakerCount_; ++i) {
            const float* v = speakerVectors + 3 * i;
            const float len = vec3Length(v);
            // A zero-length vector is left as zeros instead of being divided by zero.
            if (len != 0.0f) vec3Scale(speakers_[i], v, 1.0f / len);
        }
    }
    inputRate_ = voice->SampleRate();
    if (voice->HasBus()) {
        // Both scratch pointers are rounded up to 32-byte boundaries; with no bus they keep what
        // they held.
        scratch_[0] = mrvAlignUp(voice->BusScratch(0), 32);
        scratch_[1] = mrvAlignUp(voice->BusScratch(1), 32);
    }
    voice->MarkGainsDirty();
    return k3DOk;
}

void C3DEngine::SetPitch(float ratio) {
    const float s = ratio * 4096.0f;
    // E.g. ratio 0.5 gives 2048; ratio 0.01 gives 40.96, raised to 128; ratio 5000 gives
    // 20,480,000, lowered to 2^24.
    if (!(s >= 128.0f)) { // also NaN
        step_ = 128;
    } else if (s >= 16777216.0f) {
        step_ = 16777216;
    } else {
        step_ = int32_t(s);
    }
}

void C3DEngine::FramesNeeded(int* inputFrames, int* outputFrames) {
    // b: the last phase the available input can still interpolate from.
    const int64_t p = phase_;
    const int64_t s = step_;
    const int64_t b = int64_t(*inputFrames) * 4096 + 4095;
    if (b < p) {
        *outputFrames = 0;
        return;
    }
    // Worked: phase 1000, step 4096 and 10 input frames give b = 45055 and n = 44055/4096 + 1 =
    // 11. If only 5 outputs are asked, the input becomes (1000 + 5*4096) >> 12 = 5 frames.
    const int64_t n = (b - p) / s + 1;
    if (*outputFrames < n) {
        *inputFrames = int((p + int64_t(*outputFrames) * s) >> 12);
    } else {
        *outputFrames = int(n);
    }
}

void C3DEngine::DirectionToAngles(const float* v, float* azimuth, float* elevation) {
    const float x = v[0], y = v[1], z = v[2];
    const float h = mrvHypot(y, z);
    // h is the distance from the x axis. When it is zero the vector lies on x, so elevation is 0
    // and azimuth is ±90 (or 0 for a zero vector); otherwise atan2(x, h) with h > 0 keeps azimuth
    // within -90..90.
    if (h != 0.0f) {
        *azimuth = x != 0.0f ? float(double(mrvAtan2(x, h)) * kDegPerRad) : 0.0f;
        if (z != 0.0f) {
            float e = float(double(mrvAtan2(y, z)) * kDegPerRad);
            // atan2 gives -180..180, so shifting the -180..-90 part by 360 moves behind-and-below
            // to 180..270.
            if (e > -180.0f && e < -90.0f) e += 360.0f;
            *elevation = e;
        } else {
            *elevation = y > 0.0f ? 90.0f : -90.0f;
        }
    } else {
        *elevation = 0.0f;
        *azimuth = x > 0.0f ? 90.0f : (x < 0.0f ? -90.0f : 0.0f);
    }
}

void verticalPolarAngles(const float* v, float* azimuth, float* elevation) {
    const float x = v[0], y = v[1], z = v[2];
    const float h = mrvHypot(x, z);
    // h is the horizontal distance, zero only on the vertical axis.
    if (h != 0.0f) {
        *azimuth = float(double(mrvAtan2(x, z)) * kDegPerRad);
        *elevation = y != 0.0f ? float(double(mrvAtan2(y, h)) * kDegPerRad) : 0.0f;
    } else {
        *azimuth = 0.0f;
        *elevation = y > 0.0f ? 90.0f : (y < 0.0f ? -90.0f : 0.0f);
    }
}

void C3DEngine::SetDirection(const float* v) {
    for (int i = 0; i < 3; ++i) direction_[i] = v[i];
    DirectionToAngles(v, &azimuth_, &elevation_);
    distance_ = vec3Length(v);
    if (distance_ != 0.0f) vec3ScaleInPlace(direction_, 1.0f / distance_);
}

void C3DEngine::LoadVoiceGains() {
    if (voice_ != nullptr && voice_->HasBus()) {
        // Only the first eight bus channels are read, to fit voiceGains_.
        const int m = voice_->BusChannels() > 8 ? 8 : voice_->BusChannels();
        const float* matrix = voice_->GainMatrix();
        const int n = voice_->Channels();
        // Voices of other channel counts keep their earlier voice gains; UpdateGains still runs.
        if (n == 1) {
            for (int k = 0; k < m; ++k) voiceGains_[k] = matrix[k];
        } else if (n == 2) {
            for (int k = 0; k < m; ++k) voiceGains_[k] = (matrix[k] + matrix[m + k]) * 0.5f;
        }
    }
    UpdateGains();
}

void C3DEngine::ApplyStereoPanLaw() {
    // E.g. azimuth 45 gives cos 0.7071, so the far side gets half the gain. At 0 both sides keep
    // the full gain, and at ±90 the far side falls to 0.
    const float c = float(std::cos(double(azimuth_) * 2.0 * 3.14159265358979323846 / 360.0));
    const float far = gain_ * c * c;
    const float left = azimuth_ <= 0.0f ? gain_ : far;
    const float right = azimuth_ <= 0.0f ? far : gain_;
    // E.g. gain 1 times voice gain 0.5 gives 16383.5, truncated to 16383.
    outputGains_[0] = q15Saturate(left * voiceGains_[0] * 32767.0f);
    outputGains_[1] = q15Saturate(right * voiceGains_[1] * 32767.0f);
}

void C3DEngine::SetGridPosition(int azimuthIndex, int elevationIndex) {
    const int ia = azimuthIndex < 0 ? 0 : (azimuthIndex > 24 ? 24 : azimuthIndex);
    const int ie = elevationIndex < 0 ? 0 : (elevationIndex > 49 ? 49 : elevationIndex);
    azimuth_ = float(kGridAzimuths[ia]);
    // -45 + 5.625 k, halves away from zero.
    elevation_ = float(std::round(-45.0 + 5.625 * ie));
    ApplyStereoPanLaw();
}

} // namespace mrv
