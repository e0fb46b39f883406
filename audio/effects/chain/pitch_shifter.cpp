/*
 * Shifts pitch by writing each input frame into a 32768-entry 16-bit delay line and reading it
 * back through two interpolated taps that drift against the write point and are crossfaded. Init
 * allocates the state and line and sets 48000 Hz. The chain then stores step and calls Recompute,
 * which loads a kSteps row and restarts the taps. Process hands each block to shift<N> for the
 * channel count, or copies it when the slope is zero.
 */
#include "audio/effects/chain/pitch_shifter.h"

#include <cmath>
#include <cstring>

#include "audio/effects/reverb/reverb.h"
#include "audio/primitives/alloc.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

constexpr int32_t kOk = 0, kNoMemory = 1, kNoState = 2, kBadRate = 3, kBadChannels = 5, kBadStep = 9;
constexpr int32_t kLine = 32768;

struct StepRow {
    int32_t slope, jump, offset;
};
// One row per step -4..+4, indexed by step + 4. jump is -slope*4096, so the drift over one
// 4096-frame crossfade cancels out, and offset is jump in whole frames. For step +1: -4*4096 gives
// jump 16384, which is offset 256.
constexpr StepRow kSteps[9] = {
    {13, -53248, -832}, {10, -40960, -640}, {7, -28672, -448}, {4, -16384, -256}, {0, 0, 0},
    {-4, 16384, 256},   {-8, 32768, 512},   {-12, 49152, 768}, {-16, 65536, 1024},
};

int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

template <int N> void shift(PitchState& s, const int32_t* in, int32_t* out, int32_t frames) {
    const int16_t* w = effectSineTable(); // the crossfade weights
    int16_t* line = s.line;
    for (int32_t n = 0; n < frames; ++n) {
        s.write = (s.write + 1) & (kLine - 1);
        // delay is Q6, so 16384 gives d 256 and f 0. Each tap blends the sample d back with the
        // one before it by f/64.
        const int32_t d = s.delay >> 6, f = s.delay & 63;
        const int32_t wa = w[4096 - s.index], wb = w[s.index];
        int32_t x[N];
        for (int c = 0; c < N; ++c) x[c] = clamp16(in[c]);
        for (int c = 0; c < N; ++c) {
            // Each channel writes 2049 entries further along the shared line, so the channels keep
            // separate regions and read back from their own write point.
            const int32_t pos = s.write + 3321 + 2049 * c;
            line[pos & (kLine - 1)] = int16_t(x[c]);
            auto tap = [&](int32_t back) {
                const int32_t p = (pos - back) & (kLine - 1);
                const int32_t a = line[p], b = line[(p - 1) & (kLine - 1)];
                return int32_t(int16_t(a + (((b - a) * f) >> 6)));
            };
            out[c] = (wa * tap(d) + wb * tap(d + s.offset)) >> 14;
        }
        s.index += 1;
        // When index reaches 4096, jump moves tap 1 by offset frames onto tap 2's former place,
        // and index wraps to 0.
        s.delay += (s.index >> 12) * s.jump + s.slope;
        s.index &= 4095;
        in += N;
        out += N;
    }
}

} // namespace

CPitchShifter::~CPitchShifter() {
    if (state != nullptr) mrvFree(state->line);
    mrvFree(state);
}

int32_t CPitchShifter::Init() {
    mrvInit();
    effectSineTable();
    if (state == nullptr) {
        state = static_cast<PitchState*>(mrvCallocTagged(1, sizeof(PitchState), 0, mrvTag("PSH1")));
        if (state == nullptr) return kNoMemory;
        state->line = static_cast<int16_t*>(mrvCallocTagged(kLine, sizeof(int32_t), 0, mrvTag("PSH2")));
        if (state->line == nullptr) {
            mrvFree(state);
            state = nullptr;
            return kNoMemory;
        }
    }
    const int32_t s = SetSampleRate(48000);
    channels = 2;
    return s;
}

int32_t CPitchShifter::SetSampleRate(int32_t rate) {
    if (state == nullptr) return kNoState;
    if (rate < 8000 || rate > 192000) return kBadRate;
    state->rate = rate;
    std::memset(state->line, 0, kLine * sizeof(int16_t));
    // A non-zero step is recomputed, so index and delay restart along with the cleared line.
    if (step != 0) return Recompute();
    return kOk;
}

int32_t setMemberChannels(bool hasState, int32_t n, int32_t* channels) {
    if (!hasState) return kNoState;
    if (n != 2 && n != 4 && n != 6 && n != 8) return kBadChannels;
    *channels = n;
    return kOk;
}

int32_t CPitchShifter::SetChannels(int32_t n) { return setMemberChannels(state != nullptr, n, &channels); }

int32_t CPitchShifter::Recompute() {
    if (state == nullptr) return kNoState;
    if (step < -4 || step > 4) return kBadStep;
    const StepRow& r = kSteps[step + 4];
    state->slope = r.slope;
    state->jump = r.jump;
    state->offset = r.offset;
    state->index = 0;
    // Either sign starts tap 1 at jump's magnitude behind the write point; step -4 gives 53248,
    // which is 832 frames.
    state->delay = r.slope <= 0 ? r.jump : -r.jump;
    return kOk;
}

void CPitchShifter::Process(const int32_t* in, int32_t* out, int32_t frames) {
    if (frames <= 0 || state == nullptr) return;
    if (state->slope == 0) {
        // A plain byte copy: the samples must come through bit for bit.
        if (in != out) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(int32_t));
        return;
    }
    switch (channels) {
    case 2: shift<2>(*state, in, out, frames); break;
    case 4: shift<4>(*state, in, out, frames); break;
    case 6: shift<6>(*state, in, out, frames); break;
    case 8: shift<8>(*state, in, out, frames); break;
    default: break;
    }
}

} // namespace mrv
