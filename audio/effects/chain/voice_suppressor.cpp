/*
 * SetSampleRate maps a rate to one of ten classes, Recompute loads that class's Q14 low-pass gain
 * (0 when off) and clears the filter memories, and Process either copies or sends each channel
 * pair through a centre low-pass. A gain of 0 means off; the gain 16383, held only by class 1,
 * selects a one-step tracker instead of the one-pole. Each call dispatches once to a template
 * fixed on channel count and variant.
 */
#include "audio/effects/chain/voice_suppressor.h"

#include "audio/effects/chain/pitch_shifter.h"

#include <cstring>

#include "audio/primitives/alloc.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

constexpr int32_t kOk = 0, kNoMemory = 1, kNoState = 2, kBadRate = 3;

// Example: 44100 is not above 44100, so it lands in class 3 with nominal 44100; class 1 takes
// every rate above 48000 and records 96000.
struct RateClass {
    int32_t above; // rates above this (and up to the previous row's) belong here
    int32_t nominal;
    int32_t k;
};
// Classes 1..10 in order.
constexpr RateClass kClasses[10] = {
    {48000, 96000, 16383}, {44100, 48000, 16296}, {32000, 44100, 16292}, {24000, 32000, 16264},
    {22050, 24000, 16224}, {16000, 22050, 16216}, {12000, 16000, 16164}, {11025, 12000, 16100},
    {8000, 11025, 16020},  {7999, 8000, 15880},
};

// Returns the 1-based class of the first row whose boundary the rate exceeds, or 0 for 7999 or
// less, which SetSampleRate refuses before calling.
int32_t classOf(int32_t rate) {
    for (int32_t i = 0; i < 10; ++i)
        if (rate > kClasses[i].above) return i + 1;
    return 0;
}

int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// One pair through its low-pass state: the generic one-pole, or at the top
// class a step of one toward the centre per frame.
template <bool Tracking> void pair(const int32_t* in, int32_t* out, int32_t& s, int32_t k) {
    const int32_t l = clamp16(in[0]), r = clamp16(in[1]);
    // The arithmetic shift floors, so 32767 + -32768 halves to -1, not 0.
    const int32_t mid = (l + r) >> 1;
    // Moves one unit per frame and still steps up when mid equals s, so on a constant centre s
    // alternates between two neighbouring values.
    if (Tracking) s += mid >= s ? 1 : -1;
    else s = mid + int32_t((int64_t(s - mid) * k) >> 14);
    const int32_t side = l - r;
    // Both inputs are read before either output is written, so in and out may be the same buffer.
    out[0] = side + s;
    out[1] = s - side;
}

template <int N, bool Tracking> void suppress(VoiceSuppressorState& st, const int32_t* in, int32_t* out, int32_t frames) {
    for (int32_t n = 0; n < frames; ++n) {
        pair<Tracking>(in, out, st.lowPass[0], st.k);
        // Four channels run their second pair through lowPass[1], the same memory pair 4-5 uses in
        // 6 and 8 channels.
        if (N == 4) pair<Tracking>(in + 2, out + 2, st.lowPass[1], st.k);
        if (N >= 6) {
            out[2] = 0;
            // LFE copied as is, without the 16-bit clamp.
            out[3] = in[3];
            pair<Tracking>(in + 4, out + 4, st.lowPass[1], st.k);
        }
        if (N == 8) pair<Tracking>(in + 6, out + 6, st.lowPass[2], st.k);
        in += N;
        out += N;
    }
}

// Channel counts other than 2, 4, 6, 8 reach default and write nothing.
template <bool Tracking> void run(VoiceSuppressorState& st, int32_t channels, const int32_t* in, int32_t* out, int32_t frames) {
    switch (channels) {
    case 2: suppress<2, Tracking>(st, in, out, frames); break;
    case 4: suppress<4, Tracking>(st, in, out, frames); break;
    case 6: suppress<6, Tracking>(st, in, out, frames); break;
    case 8: suppress<8, Tracking>(st, in, out, frames); break;
    default: break;
    }
}

} // namespace

CVoiceSuppressor::~CVoiceSuppressor() { mrvFree(state); }

int32_t CVoiceSuppressor::Init() {
    mrvInit();
    if (state == nullptr) {
        // Zeroed state has rateClass 0 and k 0, so the suppressor is off and the next
        // SetSampleRate always sees a class change; a repeat Init keeps the existing state.
        state = static_cast<VoiceSuppressorState*>(mrvCallocTagged(1, sizeof(VoiceSuppressorState), 0, mrvTag("VSP1")));
        if (state == nullptr) return kNoMemory;
    }
    // Sets class 2 with nominal 48000, recomputing only when setting is already on.
    SetSampleRate(48000);
    channels = 2;
    return kOk;
}

int32_t CVoiceSuppressor::SetSampleRate(int32_t rate) {
    if (state == nullptr) return kNoState;
    if (rate < 8000 || rate > 192000) return kBadRate;
    const int32_t c = classOf(rate);
    // A rate inside the current class returns 0 leaving rate, gain and memories as they were; the
    // stored rate is the class's nominal, not the given one.
    if (c != state->rateClass) {
        state->rateClass = c;
        state->rate = kClasses[c - 1].nominal;
        if (setting != 0) return Recompute();
    }
    return kOk;
}

int32_t CVoiceSuppressor::SetChannels(int32_t n) { return setMemberChannels(state != nullptr, n, &channels); }

int32_t CVoiceSuppressor::Recompute() {
    if (state == nullptr) return kNoState;
    // Class 0 occurs only on a state that never received a rate.
    if (state->rateClass < 1 || state->rateClass > 10) return kBadRate;
    state->k = setting != 0 ? kClasses[state->rateClass - 1].k : 0;
    state->kFloat = float(state->k) / 16384.0f;
    // Filter memories restart at 0 whenever the gain is reloaded.
    state->lowPass[0] = state->lowPass[1] = state->lowPass[2] = 0;
    return kOk;
}

void CVoiceSuppressor::Process(const int32_t* in, int32_t* out, int32_t frames) {
    if (frames <= 0 || state == nullptr) return;
    // Off: the copy is skipped when in equals out.
    if (state->k == 0) {
        if (in != out) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(int32_t));
        return;
    }
    // Only class 1 has gain 16383, so rates above 48000 take the tracker.
    if (state->k == 16383) run<true>(*state, channels, in, out, frames);
    else run<false>(*state, channels, in, out, frames);
}

} // namespace mrv
