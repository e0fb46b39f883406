/*
 * Holds the gain helpers both speaker engines share, and the 8-speaker engine, which pans a mono
 * voice between an adjacent pair of a horizontal speaker ring. Init builds the ring pairs for 4, 6
 * or 8 speakers, and SetupPairs inverts each pair's x/z matrix; SetSpeakerPositions repeats that
 * for new positions. UpdateGains picks the best pair for the direction, adds the vertical and
 * near-field parts and passes Q15 targets to the ramp. Process applies the ramp slice by slice to
 * the resampled signal.
 */
#include "audio/engine/speaker_engine.h"

#include "audio/engine/interp3d.h"

#include <cmath>

namespace mrv {

void CSpeakerEngineBase::NearFieldSplit(int speakers, float* e, float* f) const {
    const float g = gain_;
    const float d = distance_;
    // Without a voice the minimum distance is 0, so only a distance of exactly 0 takes the
    // near-field branch.
    const float minD = voice_ != nullptr ? voice_->SourceParams().minDistance : 0.0f;
    // A source exactly at the listener has no direction at all: it is the
    // limit of the near field, all even.
    if (d == 0.0f || (d > 0.0f && d <= minD)) {
        // m falls from g at d = 0 to 0.001 g at d = D. At d = D / 2, m is about 0.0316 g, so e is
        // about 0.9995 g. Up to rounding, e² + N f² = g², which keeps total power constant; at d =
        // 0, e is 0 and f is g / √N.
        const float m = d == 0.0f ? g : g * float(std::pow(0.0010000000474974513, double(d) / double(minD)));
        const float directional = g * g - m * m;
        *e = directional > 0.0f ? std::sqrt(directional) : 0.0f;
        *f = std::sqrt(m * m / float(speakers));
    } else {
        *e = g;
        *f = 0.0f;
    }
}

void CSpeakerEngineBase::SetTargets(const float* gains) {
    int32_t targets[8];
    // Always passes 8 values to the ramp; channels past the speaker count get 0.
    for (int i = 0; i < 8; ++i) targets[i] = i < speakerCount_ ? q15Saturate(gains[i]) : 0;
    ramp_.Retarget(targets, 8);
}

int CEightSpeakerEngine::Init(int channels, int bits, int speakerCount, const float* speakerVectors,
                              C3DVoiceLink* voice) {
    const int status = C3DEngine::Init(channels, bits, speakerCount, speakerVectors, voice);
    if (status != k3DOk) return status;
    bits_ = bits;
    ramp_ = CGainRamp();
    // Each ring walks the horizontal speakers in a closed loop and skips the LFE (channel 3). For
    // 8 speakers the loop is C, FR, SR, BR, BL, SL, FL and back to C, so pairCount_ equals the
    // number of ring speakers.
    static const int32_t ring8[7][2] = {{2, 1}, {1, 7}, {7, 5}, {5, 4}, {4, 6}, {6, 0}, {0, 2}};
    static const int32_t ring6[5][2] = {{2, 1}, {1, 5}, {5, 4}, {4, 0}, {0, 2}};
    static const int32_t ring4[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    const int32_t(*ring)[2] = nullptr;
    switch (speakerCount) {
    case 8: ring = ring8, pairCount_ = 7; break;
    case 6: ring = ring6, pairCount_ = 5; break;
    case 4: ring = ring4, pairCount_ = 4; break;
    default: pairCount_ = 0; return k3DFailed;
    }
    for (int p = 0; p < pairCount_; ++p) {
        pairs_[p] = CPair{};
        pairs_[p].a = ring[p][0];
        pairs_[p].b = ring[p][1];
    }
    // Fails when a pair's two speakers are collinear in x/z.
    return SetupPairs();
}

int CEightSpeakerEngine::SetupPairs() {
    for (int p = 0; p < pairCount_; ++p) {
        CPair& pr = pairs_[p];
        const float xa = speakers_[pr.a][0], za = speakers_[pr.a][2];
        const float xb = speakers_[pr.b][0], zb = speakers_[pr.b][2];
        // inverse is the inverse of the 2x2 matrix whose columns are the two speakers' x/z.
        // Applied to the source's x/z, it gives the pair gains that rebuild that direction. With
        // speakers at (1, 0) and (0, 1) it is the identity, and the gains are x and z.
        const float det = xa * zb - xb * za;
        if (det == 0.0f) return k3DFailed;
        pr.inverse[0] = zb / det;
        pr.inverse[1] = -xb / det;
        pr.inverse[2] = -za / det;
        pr.inverse[3] = xa / det;
    }
    return k3DOk;
}

int CEightSpeakerEngine::SetSpeakerPositions(const float* vectors, int count) {
    if (count != speakerCount_ || vectors == nullptr) return k3DFailed;
    for (int i = 0; i < count; ++i) {
        const float len = vec3Length(vectors + 3 * i);
        // A zero-length vector is stored as zero, which gives any pair using it a zero
        // determinant, so SetupPairs fails. The new positions are already stored by then.
        for (int k = 0; k < 3; ++k) speakers_[i][k] = len != 0.0f ? vectors[3 * i + k] / len : 0.0f;
    }
    const int status = SetupPairs();
    if (status != k3DOk) return status;
    if (voice_ == nullptr) return k3DNoVoice;
    // The voice is told to commit only after every pair has a valid inverse.
    voice_->Commit3D();
    return k3DOk;
}

void CEightSpeakerEngine::UpdateGains() {
    if (pairCount_ == 0) return;
    const int lfe = speakerCount_ >= 6 ? 3 : -1;
    float gains[8] = {};
    const float x = direction_[0], y = direction_[1], z = direction_[2];
    if (x == 0.0f && y == 0.0f && z == 0.0f) {
        // A source with no direction spreads gain_ evenly over the ring. Each non-LFE speaker gets
        // gain_ / √pairCount, so total power is gain_².
        const float even = gain_ * std::sqrt(1.0f / float(pairCount_));
        for (int i = 0; i < speakerCount_; ++i)
            gains[i] = i == lfe ? 0.0f : even * voiceGains_[i] * 32767.0f;
        SetTargets(gains);
        return;
    }
    float e, f;
    NearFieldSplit(speakerCount_, &e, &f);
    int best = 0;
    float bestMin = 0.0f;
    for (int p = 0; p < pairCount_; ++p) {
        CPair& pr = pairs_[p];
        pr.gainA = pr.inverse[0] * x + pr.inverse[1] * z;
        pr.gainB = pr.inverse[2] * x + pr.inverse[3] * z;
        const float m = pr.gainA < pr.gainB ? pr.gainA : pr.gainB;
        // The pair whose smaller gain is largest wins. A source between two speakers gives both of
        // them positive gains, while a pair it lies outside gives one negative gain. Ties keep the
        // earlier pair.
        if (p == 0 || m > bestMin) {
            best = p;
            bestMin = m;
        }
    }
    float sp[8] = {};
    // The vertical component is shared equally over the ring speakers. The chosen pair's gains are
    // then added with negatives clipped to 0, and the vector is scaled to unit length unless it is
    // all zero.
    for (int i = 0; i < speakerCount_; ++i) sp[i] = i == lfe ? 0.0f : std::fabs(y) / float(pairCount_);
    const CPair& chosen = pairs_[best];
    sp[chosen.a] += chosen.gainA > 0.0f ? chosen.gainA : 0.0f;
    sp[chosen.b] += chosen.gainB > 0.0f ? chosen.gainB : 0.0f;
    float norm = 0.0f;
    for (int i = 0; i < speakerCount_; ++i) norm += sp[i] * sp[i];
    norm = std::sqrt(norm);
    if (norm != 0.0f)
        for (int i = 0; i < speakerCount_; ++i) sp[i] /= norm;
    // The directional e and even f combine as in the near-field split, scaled to Q15 and then by
    // each voice gain.
    for (int i = 0; i < speakerCount_; ++i) gains[i] = (sp[i] * e + f) * 32767.0f * voiceGains_[i];
    SetTargets(gains);
}

int CEightSpeakerEngine::Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) {
    int16_t local[k3DScratchFrames];
    int16_t* block = scratch_[0] != nullptr ? static_cast<int16_t*>(scratch_[0]) : local;
    return resampleMonoInSlices(in, bits_, inputFrames, outputFrames, block, step_, phase_, prevSample_, curSample_,
                                [&](int first, int frames) { Mix(block, out + first * speakerCount_, frames); });
}

C3DEngine* createEightSpeakerEngine(int bits, bool sse2) {
    const uint32_t tag = mrvTag("X017");
    // 8-bit input always gets the 8-bit form, whatever sse2 says.
    if (bits == 8) return new (0, tag) CEightSpeakerEngine8;
    if (sse2) return new (0, tag) CEightSpeakerEngineSse2;
    return new (0, tag) CEightSpeakerEngine;
}

} // namespace mrv
