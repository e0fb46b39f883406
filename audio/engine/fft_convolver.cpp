/*
 * Convolves a 16-bit mono stream with one filter per ear by overlap-save, in blocks of half the
 * FFT size, and adds the interleaved stereo int32 result into the caller's buffer. Init sizes and
 * allocates everything and must succeed before the other calls. Process buffers input until a
 * block is full, then ProcessBlock transforms the two-block sliding window, multiplies it by each
 * ear's filter spectrum and writes frames to outFrames_. Process adds the previous block's frames
 * before taking in new samples, so output trails input by one block. SetFilters starts a two-block
 * crossfade from the previous filters and gains to the new ones.
 */
#include "audio/engine/fft_convolver.h"

#include "audio/engine/fft_convolver_kernels.h"

#include "audio/primitives/dispatch.h"
#include "audio/primitives/format_kernels.h"
#include "audio/primitives/vector.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace mrv {

namespace {

constexpr int32_t kMaxFftSize = 256;
// The real transform of the primitives starts at order 3 (8 points).
constexpr int32_t kMinFftSize = 8;
constexpr int32_t kOuterBytes = 1024;
constexpr int32_t kOuterEar1 = 512;
constexpr int32_t kInnerOld0 = 1040;
constexpr int32_t kInnerOld1 = 2064;
constexpr int kScratchStatus = int(0xC0000001u);

} // namespace

CFftConvolver::~CFftConvolver() { Release(); }

void CFftConvolver::Release() {
    if (fft_ != nullptr) mrvsFFTFree_R_32f(fft_);
    fft_ = nullptr;
    mrvFreeAligned(spectrum_);
    spectrum_ = nullptr;
    for (int ear = 0; ear < 2; ++ear) {
        mrvFreeAligned(current_[ear]);
        mrvFreeAligned(previous_[ear]);
        mrvFreeAligned(outBlock_[ear]);
        current_[ear] = previous_[ear] = nullptr;
        outBlock_[ear] = nullptr;
    }
    mrvFreeAligned(rampUp_);
    mrvFreeAligned(rampDown_);
    mrvFreeAligned(window_);
    mrvFreeAligned(ownScratch_);
    mrvFreeAligned(inBlock_);
    mrvFreeAligned(outFrames_);
    rampUp_ = rampDown_ = window_ = nullptr;
    ownScratch_ = outer_ = inner_ = nullptr;
    inBlock_ = nullptr;
    outFrames_ = nullptr;
}

int CFftConvolver::Init(int32_t taps) {
    mrvInit();
    Release();
    if (taps < 1 || taps > kFftConvolverMaxTaps) return kScratchStatus;
    // Size is the smallest power of two, from 8 up, that holds twice the taps, so one block is at
    // least the filter length. E.g. taps 100 gives size 256, order 8, block 128 and 129 bins.
    int32_t size = kMinFftSize, order = 3;
    while (size < 2 * taps) {
        size *= 2;
        ++order;
    }
    // Taps above 128 would need more than 256 points and are refused.
    if (size > kMaxFftSize) return kScratchStatus;
    taps_ = taps;
    fftSize_ = size;
    order_ = order;
    blockLength_ = size / 2;
    bins_ = size / 2 + 1;

    const uint32_t tag = mrvTag("X026");
    auto alloc = [tag](std::size_t bytes) { return mrvAllocAlignedTagged(bytes, 0, tag); };
    // Every allocation is tried before ok is checked, so one Release frees whichever ones
    // succeeded.
    bool ok = mrvsFFTInitAlloc_R_32f(&fft_, order_, 2, 2) == kMrvStsNoErr;
    spectrum_ = static_cast<Mrv32fc*>(alloc(sizeof(Mrv32fc) * bins_));
    ok = ok && spectrum_ != nullptr;
    for (int ear = 0; ear < 2; ++ear) {
        current_[ear] = static_cast<Mrv32fc*>(alloc(sizeof(Mrv32fc) * bins_));
        previous_[ear] = static_cast<Mrv32fc*>(alloc(sizeof(Mrv32fc) * bins_));
        outBlock_[ear] = static_cast<float*>(alloc(sizeof(float) * fftSize_));
        ok = ok && current_[ear] != nullptr && previous_[ear] != nullptr && outBlock_[ear] != nullptr;
    }
    rampUp_ = static_cast<float*>(alloc(sizeof(float) * fftSize_));
    rampDown_ = static_cast<float*>(alloc(sizeof(float) * fftSize_));
    window_ = static_cast<float*>(alloc(sizeof(float) * 2 * blockLength_));
    ownScratch_ = static_cast<uint8_t*>(alloc(kFftConvolverScratchBytes));
    inBlock_ = static_cast<int16_t*>(alloc(sizeof(int16_t) * blockLength_));
    outFrames_ = static_cast<int32_t*>(alloc(sizeof(int32_t) * 2 * blockLength_));
    ok = ok && rampUp_ != nullptr && rampDown_ != nullptr && window_ != nullptr && ownScratch_ != nullptr &&
         inBlock_ != nullptr && outFrames_ != nullptr;
    if (!ok) {
        Release();
        // Zero sizes mark the convolver as empty, and Reset then returns at once.
        taps_ = fftSize_ = order_ = blockLength_ = bins_ = 0;
        return kScratchStatus;
    }
    // Until SetScratch supplies a block, both work areas live in the convolver's own scratch.
    outer_ = ownScratch_;
    inner_ = ownScratch_ + kOuterBytes;
    for (int32_t i = 0; i < fftSize_; ++i) {
        // Linear ramps over two blocks; e.g. size 8 gives rampUp 0, 0.125 … 0.875 and rampDown 1 …
        // 0.125, so each pair sums to 1.
        rampUp_[i] = float(i) / float(fftSize_);
        rampDown_[i] = float(fftSize_ - i) / float(fftSize_);
    }
    Restart();
    return 0;
}

void CFftConvolver::Restart() {
    blocksSinceChange_ = 0;
    // Two blocks of crossfade, matching the ramps' length of fftSize_ samples.
    crossfadeBlocks_ = 2;
    gain_[0] = gain_[1] = prevGain_[0] = prevGain_[1] = 1.0f;
    fill_ = 0;
    // The fused block end gives the SSE2 primitives' results, so it stands
    // in for them only where the slots hold their SSE2 forms.
    roundingEnd_ = mrvDispatchChosenColumn() == kMrvColumnSse2;
}

void CFftConvolver::Reset() {
    if (taps_ == 0) return;
    // What the allocator's zero fill gave the new convolver.
    const auto clear = [](void* p, std::size_t bytes) { std::memset(p, 0, bytes); };
    // The filter spectra are cleared as well, so output stays zero until SetFilters runs again.
    clear(spectrum_, sizeof(Mrv32fc) * size_t(bins_));
    for (int ear = 0; ear < 2; ++ear) {
        clear(current_[ear], sizeof(Mrv32fc) * size_t(bins_));
        clear(previous_[ear], sizeof(Mrv32fc) * size_t(bins_));
        clear(outBlock_[ear], sizeof(float) * size_t(fftSize_));
    }
    clear(window_, sizeof(float) * 2 * size_t(blockLength_));
    clear(inBlock_, sizeof(int16_t) * size_t(blockLength_));
    clear(outFrames_, sizeof(int32_t) * 2 * size_t(blockLength_));
    Restart();
}

int CFftConvolver::SetScratch(void* p, int32_t size) {
    // The block must be 16-byte aligned and large enough for both work areas; if it is refused,
    // the current areas stay in use.
    if (p == nullptr || size < kFftConvolverScratchBytes || (reinterpret_cast<uintptr_t>(p) & 15) != 0)
        return kScratchStatus;
    outer_ = static_cast<uint8_t*>(p);
    inner_ = outer_ + kOuterBytes;
    // From here the work areas are the supplied block, which must stay valid while the convolver
    // runs.
    mrvFreeAligned(ownScratch_);
    ownScratch_ = nullptr;
    return 0;
}

void CFftConvolver::SetFilters(const float* const taps[2]) {
    // The padded taps are staged in the old-filter output area, which is
    // free between blocks.
    float* padded = reinterpret_cast<float*>(inner_ + kInnerOld0);
    // The swap keeps the outgoing spectrum in previous_ for the crossfade; a second call within
    // two blocks loses the oldest filter.
    for (int ear = 0; ear < 2; ++ear) {
        Mrv32fc* old = previous_[ear];
        previous_[ear] = current_[ear];
        current_[ear] = old;
        mrvsZero_32f(padded, fftSize_);
        mrvsCopy_32f(taps[ear], padded, taps_);
        // The taps are padded with zeros to fftSize_ before the transform, so the valid half of
        // each block holds the linear convolution.
        mrvsFFTFwd_RToCCS_32f(padded, reinterpret_cast<float*>(current_[ear]), fft_, nullptr);
    }
    // Resetting the count opens a new two-block crossfade in ProcessBlock.
    blocksSinceChange_ = 0;
}

void CFftConvolver::SetGains(float left, float right) {
    // Gains change with no ramp unless a crossfade from SetFilters is still running, because
    // prevGain_ is read only while fading.
    prevGain_[0] = gain_[0];
    prevGain_[1] = gain_[1];
    gain_[0] = left;
    gain_[1] = right;
}

void CFftConvolver::ProcessBlock() {
    const int32_t L = blockLength_;
    // The window slides by one block; the new samples land in its back half.
    mrvsMove_32f(window_ + L, window_, L);
    mrvsConvert_16s32f(inBlock_, window_ + L, L);
    mrvsFFTFwd_RToCCS_32f(window_, reinterpret_cast<float*>(spectrum_), fft_, nullptr);

    Mrv32fc* product = reinterpret_cast<Mrv32fc*>(inner_);
    float* oldOut[2] = {reinterpret_cast<float*>(inner_ + kInnerOld0), reinterpret_cast<float*>(inner_ + kInnerOld1)};
    // While fading, each block is also filtered through the previous spectra into the old-output
    // area of inner_.
    const bool fading = blocksSinceChange_ < crossfadeBlocks_;
    // The ramp offset is 0 for the first fading block and L for the second, so the two blocks
    // together cover the whole ramp.
    const int32_t at = blocksSinceChange_ * L;
    for (int ear = 0; ear < 2; ++ear) {
        mrvsMul_32fc(spectrum_, current_[ear], product, bins_);
        mrvsFFTInv_CCSToR_32f(reinterpret_cast<float*>(product), outBlock_[ear], fft_, nullptr);
        if (fading) {
            mrvsMul_32fc(spectrum_, previous_[ear], product, bins_);
            mrvsFFTInv_CCSToR_32f(reinterpret_cast<float*>(product), oldOut[ear], fft_, nullptr);
        }
    }
    // Only the second halves are free of the circular wrap.
    if (roundingEnd_) {
        FftConvolverBlockEnd end{};
        for (int ear = 0; ear < 2; ++ear) {
            end.valid[ear] = outBlock_[ear] + L;
            // old is left null when not fading.
            end.old[ear] = fading ? oldOut[ear] + L : nullptr;
            end.gain[ear] = gain_[ear];
            end.prevGain[ear] = prevGain_[ear];
        }
        end.rampUp = rampUp_ + (fading ? at : 0);
        end.rampDown = rampDown_ + (fading ? at : 0);
        end.length = L;
        end.frames = outFrames_;
        fftConvolverBlockEndSse2(end);
    } else {
        // Each ear's L samples become int32 in its own half of outer_ (512 bytes hold 128 values,
        // the largest block) and are then interleaved into outFrames_.
        int32_t* ear32[2] = {reinterpret_cast<int32_t*>(outer_), reinterpret_cast<int32_t*>(outer_ + kOuterEar1)};
        for (int ear = 0; ear < 2; ++ear) {
            float* valid = outBlock_[ear] + L;
            if (!fading) {
                mrvsMulC_32f_I(gain_[ear], valid, L);
            } else {
                const float* old = oldOut[ear] + L;
                for (int32_t i = 0; i < L; ++i)
                    valid[i] = valid[i] * gain_[ear] * rampUp_[at + i] + old[i] * prevGain_[ear] * rampDown_[at + i];
            }
            mrvsConvert_32f32s_Sfs(valid, ear32[ear], L, 1, 0);
        }
        const int32_t* const ears[2] = {ear32[0], ear32[1]};
        mrvJoinFrames_32s(ears, outFrames_, 2, L);
    }
    if (fading) ++blocksSinceChange_;
}

void fftConvolverAddGeneric(int32_t* dst, const int32_t* src, int32_t n) {
    // The sum goes through uint32, so it wraps modulo 2^32 where signed overflow would be
    // undefined.
    for (int32_t i = 0; i < n; ++i) dst[i] = int32_t(uint32_t(dst[i]) + uint32_t(src[i]));
}

void CFftConvolver::Process(const int16_t* in, int32_t* out, int frames) {
    if (fft_ == nullptr || frames <= 0) return;
    const int32_t L = blockLength_;
    while (frames > 0) {
        // n is the number of frames left before the block is full; e.g. L 128, fill_ 100 and 50
        // frames give 28, then a block, then 22.
        const int32_t n = frames < L - fill_ ? frames : L - fill_;
        // outFrames_ holds two int32 per frame, hence the 2 * fill_ offset and the 2 * n count.
        if (roundingEnd_) fftConvolverAddSse2(out, outFrames_ + 2 * fill_, 2 * n);
        else fftConvolverAddGeneric(out, outFrames_ + 2 * fill_, 2 * n);
        // Input is mono, one int16 per frame.
        std::memcpy(inBlock_ + fill_, in, sizeof(int16_t) * size_t(n));
        fill_ += n;
        in += n;
        out += 2 * n;
        frames -= n;
        if (fill_ == L) {
            ProcessBlock();
            fill_ = 0;
        }
    }
}

CFftConvolver* createFftConvolver(int32_t taps) {
    // Invalid tap counts are refused before anything is allocated.
    if (taps < 1 || taps > kFftConvolverMaxTaps) return nullptr;
    CFftConvolver* c = new (0, mrvTag("X026")) CFftConvolver();
    if (c == nullptr) return nullptr;
    // A failed Init has already released its buffers, so deleting the object is all that is left.
    if (c->Init(taps) != 0) {
        delete c;
        return nullptr;
    }
    return c;
}

} // namespace mrv
