/*
 * Designs and runs a per-channel high-pass built from all-pass sections for interleaved stereo
 * floats. SetFormat checks the rate and redesigns both channels from their stored cutoff and
 * order. SetChannel computes one coefficient for the chosen channels and clears their states.
 * Process reads each channel's coefficient and states and carries the states across calls.
 */
#include "audio/effects/output/stereo_high_pass.h"

#include <cmath>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {
constexpr double kPi = 3.14159265358979323846;
} // namespace

int32_t CStereoHighPass::SetFormat(int32_t r, int32_t n) {
    if (r < 8000 || r > 192000 || n != 2) return kFxBadArgument;
    mrvInit();
    // A repeated rate returns before any redesign, so the filter states survive; a new rate goes
    // through SetChannel, which clears them.
    if (r == rate) return kFxOk;
    rate = r;
    const Channel c0 = ch[0], c1 = ch[1];
    if (SetChannel(c0.cutoff, c0.order, 0) != kFxOk || SetChannel(c1.cutoff, c1.order, 1) != kFxOk)
        return kFxBadArgument;
    return kFxOk;
}

int32_t CStereoHighPass::SetChannel(int32_t cutoff, int32_t order, int32_t channel) {
    const int32_t r = rate != 0 ? rate : 48000;
    // A negative cutoff or order would give an unstable all-pass or a stored
    // order that neither filters nor passes as 0: both are refused like the
    // others.
    if (r / 2 < cutoff || cutoff < 0 || order > 2 || order < 0 || channel < -1 || channel > 1) {
        // A refusal turns off both channels, not only the one named, so Process falls back to
        // copying.
        ch[0].order = ch[1].order = 0;
        return kFxBadArgument;
    }
    // This is the bilinear first-order all-pass coefficient. At cutoff = rate / 4, t = tan(pi / 4)
    // = 1 and a = 0; at cutoff 0, t = 0 and a = -1.
    const double t = std::tan(kPi * double(cutoff) / double(r));
    const float a = float((t - 1.0) / (t + 1.0));
    for (int i = 0; i < 2; ++i) {
        if (channel != -1 && channel != i) continue;
        Channel& c = ch[i];
        c = Channel{};
        c.cutoff = cutoff;
        c.order = order;
        c.coefficient = a;
    }
    return kFxOk;
}

void CStereoHighPass::Process(const float* in, float* out, int32_t frames) {
    if (channels != 2 || frames <= 0) return;
    if (!IsActive()) {
        mrvsCopy_32f(in, out, 2 * frames);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        Channel& c = ch[i];
        const float a = c.coefficient;
        for (int32_t n = 0; n < frames; ++n) {
            float x = in[2 * n + i];
            if (c.order > 0) {
                const float A = a * (x - c.out1) + c.in1;
                c.in1 = x;
                c.out1 = A;
                // With a = 0 the all-pass is a one-sample delay (A = in1), so this stage yields
                // (x[n] - x[n-1]) / 2.
                x = (x - A) * 0.5f;
                if (c.order == 2) {
                    const float B = a * (x - c.out2) + c.in2;
                    c.in2 = x;
                    c.out2 = B;
                    x = (x - B) * 0.5f;
                }
            }
            out[2 * n + i] = x;
        }
    }
}

CStereoHighPass* createStereoHighPass() { return new (0, mrvTag("P003")) CStereoHighPass; }

} // namespace mrv
