/*
 * Designs odd-length windowed-sinc band-pass taps and runs them through an owned FIR convolver.
 * Design clamps the edges to 0..0.5, builds taps in a temporary array through designBandPass and
 * passes them to the convolver, setting active only when it took them. Process copies while
 * inactive and otherwise convolves in chunks of at most kFirMaxChunk. Init must come before
 * Design, since it creates the convolver.
 */
#include "audio/effects/dsp/band_pass_fir.h"

#include <cmath>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/dsp/window_design.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

int32_t designBandPass(float* out, float centre, float width, int32_t length, int32_t window) {
    if (out == nullptr || length < 1 || (length & 1) == 0) return kFxBadArgument;
    auto* w = static_cast<float*>(mrvAllocAlignedTagged(size_t(length) * sizeof(float), 0, mrvTag("BPW2")));
    if (w == nullptr) return kFxNoMemory;
    const int32_t m = length / 2;
    const float pi = std::numbers::pi_v<float>;
    // The centre tap is the limit of the sinc at i = 0, that is 2 x width; length 1 yields only
    // this tap.
    out[m] = 2.0f * width;
    for (int32_t i = 1; i <= m; ++i) {
        const float fi = float(i);
        // The difference of the two edge low-pass sincs, rewritten as a sinc of half-width width /
        // 2 shifted to centre by the cosine; mirrored taps make the filter linear-phase.
        const float v = 2.0f * std::sin(pi * width * fi) / (pi * fi) * std::cos(2.0f * pi * centre * fi);
        out[m + i] = v;
        out[m - i] = v;
    }
    const int32_t status = designWindow(w, window, 6.0f, length);
    // With a refused window type the taps stay unwindowed and that status is returned; the window
    // array is freed either way.
    if (status == kFxOk)
        for (int32_t i = 0; i < length; ++i) out[i] *= w[i];
    mrvFreeAligned(w);
    return status;
}

CBandPassFir::~CBandPassFir() { delete convolver; }

int32_t CBandPassFir::Init() {
    mrvInit();
    // A repeat Init deletes the old convolver and makes a new one.
    delete convolver;
    convolver = createFirConvolver();
    return convolver != nullptr ? kFxOk : kFxNoMemory;
}

int32_t CBandPassFir::Design(float lowEdge, float highEdge, int32_t length, int32_t window) {
    // The negated test also rejects NaN in either edge.
    if (!(lowEdge <= highEdge)) return kFxBadArgument;
    const float lo = lowEdge < 0.0f ? 0.0f : lowEdge;
    const float hi = highEdge > 0.5f ? 0.5f : highEdge;
    // Clamping can turn a band that lies wholly outside 0..0.5 around.
    if (!(lo <= hi)) return kFxBadArgument;
    // The full band needs no filter: pass-through, without checking the length or touching the
    // convolver.
    if (lo == 0.0f && hi == 0.5f) {
        active = 0;
        return kFxOk;
    }
    if (length < 1 || (length & 1) == 0 || convolver == nullptr) return kFxBadArgument;
    auto* t = static_cast<float*>(mrvAllocAlignedTagged(size_t(length) * sizeof(float), 0, mrvTag("BPW1")));
    if (t == nullptr) return kFxNoMemory;
    // Width hi - lo around the midpoint reproduces the edges: 0.1..0.2 gives centre 0.15 and width
    // 0.1.
    int32_t status = designBandPass(t, (lo + hi) / 2.0f, hi - lo, length, window);
    if (status == kFxOk) {
        status = convolver->SetCoefficients(t, length);
        // A convolver that could not take the taps is empty: pass sound through.
        active = status == kFxOk ? 1 : 0;
    }
    mrvFreeAligned(t);
    return status;
}

void CBandPassFir::Process(const float* src, float* dst, int32_t frames) {
    if (frames <= 0) return;
    if (active == 0 || convolver == nullptr) {
        if (src != dst) mrvsCopy_32f(src, dst, frames);
        return;
    }
    for (int32_t done = 0; done < frames; done += kFirMaxChunk) {
        // The last chunk takes the remainder; with 32 per chunk, 70 frames run as 32, 32 and 6.
        const int32_t n = frames - done < kFirMaxChunk ? frames - done : kFirMaxChunk;
        convolver->ConvolveChunk(src + done, dst + done, n);
    }
}

CBandPassFir* createBandPassFir() {
    auto* f = new (0, mrvTag("BPW0")) CBandPassFir;
    // f is null when the tagged allocation fails; a failed Init destroys the object, so either
    // failure yields null.
    if (f != nullptr && f->Init() != kFxOk) {
        delete f;
        f = nullptr;
    }
    return f;
}

} // namespace mrv
