/*
 * Converts sample rates by exact factors of 2 or 4, using a cascade of one or two half-band stages
 * driven by either a decimator or an interpolator. Both drivers share a base that builds the
 * stages. Init picks the stage count from the rate ratio, allocates the stages, chunk buffers and
 * carry storage, and installs the staging input buffer. Process then reads that buffer in chunks
 * of 64 input frames and adds the results into the caller's output. Between calls the decimator
 * carries up to ratio − 1 input frames and the interpolator up to ratio − 1 produced frames, and
 * CalcFrames predicts the same counts.
 */
#include "audio/convert/halfband.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>
#include <cstring>

namespace mrv {
namespace {

// Input frames per stage call; the decimator's intermediate buffer and the interpolator's cascade
// buffers are sized from it.
constexpr int kChunkFrames = 64;

bool isFloatForm(HalfBandForm f) { return f == HalfBandForm::Float || f == HalfBandForm::FloatSse2; }

// The SSE2 stages cover 2, 4, 6 and 8 channels; any other count takes the
// generic stage of the same sample type rather than producing nothing.
HalfBandForm stageForm(HalfBandForm f, int channels) {
    const bool simdCount = channels == 2 || channels == 4 || channels == 6 || channels == 8;
    if (simdCount) return f;
    if (f == HalfBandForm::IntSse2) return HalfBandForm::Int;
    if (f == HalfBandForm::FloatSse2) return HalfBandForm::Float;
    return f;
}

// 1 for ratio 2, 2 for ratio 4, 0 for anything else.
int stagesForRatio(uint32_t hi, uint32_t lo) {
    // A zero divisor is rejected before the division, and non-integer ratios fail the remainder
    // test. Examples: 192000/48000 = 4 gives 2 stages, 44100/22050 = 2 gives 1, 144000/48000 = 3
    // gives 0.
    if (lo == 0 || hi % lo != 0) return 0;
    const uint32_t r = hi / lo;
    return r == 2 ? 1 : r == 4 ? 2 : 0;
}

} // namespace

// ---- Shared ------------------------------------------------------------------

CHalfBandConverter::CHalfBandConverter(HalfBandForm form, bool padded6) : form_(form) {
    // Only the accepted integer word changes with padded6, since only the first stage reads
    // eight-slot frames; every stage writes packed frames.
    if (isFloatForm(form)) {
        acceptedFormat_ = producedFormat_ = kFmtWordFloat32;
    } else {
        acceptedFormat_ = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
        producedFormat_ = kFmtWordInt32;
    }
}

CHalfBandConverter::~CHalfBandConverter() { ReleaseStages(); }

void CHalfBandConverter::ReleaseStages() {
    // Each slot is nulled after deletion, so a later BuildStages or the destructor does not delete
    // the same stage again.
    for (CHalfBandStage*& s : stages_) {
        delete s;
        s = nullptr;
    }
}

int CHalfBandConverter::BuildStages(uint32_t inRate, uint32_t outRate, int stages, int channels, bool interpolating) {
    inRate_ = inRate;
    outRate_ = outRate;
    // One stage gives ratio 2, two stages give ratio 4.
    ratio_ = 1 << stages;
    stageCount_ = stages;
    channels_ = channels;
    // Old stages go first so Init can run again; if a later stage fails, the stages already built
    // stay in stages_ until the next release.
    ReleaseStages();
    for (int i = 0; i < stages; ++i) {
        stages_[i] = createHalfBandStage(stageForm(form_, channels), interpolating);
        if (stages_[i] == nullptr) return kSrcNoClass;
        const int st = stages_[i]->Init(2, channels);
        if (st != 0) return st;
    }
    return kSrcOk;
}

// ---- Decimator ---------------------------------------------------------------

CHalfBandDecimator::~CHalfBandDecimator() { Release(); }

void CHalfBandDecimator::Release() {
    ReleaseStages();
    mrvFree(intermediate_);
    intermediate_ = nullptr;
    mrvFree(pendingStore_);
    pendingStore_ = nullptr;
}

bool CHalfBandDecimator::IsSupported(uint32_t inRate, uint32_t outRate) {
    return stagesForRatio(inRate, outRate) != 0;
}

int CHalfBandDecimator::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    const int stages = stagesForRatio(inRate, outRate);
    if (stages == 0 || channels <= 0) return kSrcUnsupported;
    // Frames carried from an earlier setup are dropped.
    pending_ = 0;
    Release();
    const int st = BuildStages(inRate, outRate, stages, channels, false);
    if (st != 0) return st;
    const uint32_t tag = isFloatForm(form_) ? mrvTag("1CRS") : mrvTag("0CRS");
    // Room for two 64-frame chunks of 4-byte samples; a first stage writes at most 32 frames per
    // chunk here.
    intermediate_ = mrvCallocTagged(size_t(2) * kChunkFrames * size_t(channels), 4, 0, tag);
    if (intermediate_ == nullptr) return kSrcNoClass;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    // Four frames at the staging width; at most ratio − 1 = 3 are ever carried.
    pendingStore_ = mrvCallocTagged(size_t(4) * size_t(staging), 4, 0, tag);
    if (pendingStore_ == nullptr) return kSrcNoClass;
    return ReplaceInputBuffer(stagingArea, mrvTag("Y020"), channels * ratio_ * 4, staging);
}

void CHalfBandDecimator::CalcFrames(int* inFrames, int* outFrames) {
    const int a = *inFrames, b = pending_, c = *outFrames, s = stageCount_;
    // d is the output frame count, limited by input plus carried frames and by the output room.
    // The input asked for is what d consumes, less the carried frames, plus up to ratio − 1 to
    // carry. Example, ratio 2: a = 101, b = 1, c = 40 gives d = 40, leftover 22, *inFrames = 1 +
    // 80 − 1 = 80.
    const int d = std::min((a + b) >> s, c);
    const int leftover = a + b - (d << s);
    *inFrames = std::min(leftover, ratio_ - 1) + (d << s) - b;
    *outFrames = d;
}

int CHalfBandDecimator::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || stages_[0] == nullptr || samples <= 0) return 0;
    const int stride = buf->Channels(); // 8 for the padded form
    const bool padded = stride != channels_;
    const size_t frameBytes = size_t(stride) * 4;
    // Pending frames are whole staging frames: eight slots in the padded form.
    const uint32_t pendingBytes = uint32_t(frameBytes) * uint32_t(pending_);
    // The carried frames are put back just before the read pointer, so they and the new frames
    // form one run from start.
    buf->RestoreHistory(pendingStore_, pendingBytes);
    const uint8_t* start = buf->ReadPointer() - pendingBytes;

    const int total = int(buf->CommittedFrames()) + pending_;
    // n is a multiple of the ratio and is limited by the output room. Example, ratio 4: 10
    // committed + 3 pending = 13 with room for 100 gives n = 12.
    const int n = std::min(total >> stageCount_, samples / channels_) << stageCount_;
    const size_t sampleBytes = 4;
    uint8_t* o = static_cast<uint8_t*>(out);
    uint8_t* mid = static_cast<uint8_t*>(intermediate_);
    for (int done = 0; done < n;) {
        // n − done stays a multiple of the ratio, so each chunk is even for the first stage, and
        // its half is even for the second.
        int chunk = std::min(kChunkFrames, n - done);
        const uint8_t* in = start + size_t(done) * frameBytes;
        int produced;
        if (stageCount_ == 1) {
            produced = stages_[0]->Process(in, o, &chunk, chunk / 2, true, padded);
        } else {
            // The first stage overwrites the intermediate buffer with packed frames, so only it
            // reads padded input and only the second stage adds into out.
            int half = stages_[0]->Process(in, mid, &chunk, chunk / 2, false, padded);
            produced = stages_[1]->Process(mid, o, &half, half / 2, true, false);
        }
        done += chunk;
        o += size_t(produced) * size_t(channels_) * sampleBytes;
    }
    // Up to ratio − 1 frames before the new read pointer are saved aside for the next call; frames
    // beyond them stay after the read pointer.
    pending_ = std::min(total - n, ratio_ - 1);
    uint8_t* read = const_cast<uint8_t*>(start) + size_t(n + pending_) * frameBytes;
    buf->SetReadPointer(read);
    buf->SaveHistory(pendingStore_, uint32_t(frameBytes) * uint32_t(pending_));
    // The count is in samples: output frames times channels.
    return (n >> stageCount_) * channels_;
}

// ---- Interpolator --------------------------------------------------------------

CHalfBandInterpolator::~CHalfBandInterpolator() { Release(); }

void CHalfBandInterpolator::Release() {
    ReleaseStages();
    // cascade_[1] and surplus_ both point into the block owned by cascade_[0], so one free covers
    // all three.
    mrvFree(cascade_[0]);
    cascade_[0] = cascade_[1] = nullptr;
    surplus_ = nullptr;
    surplusCount_ = 0;
}

bool CHalfBandInterpolator::IsSupported(uint32_t inRate, uint32_t outRate) {
    return stagesForRatio(outRate, inRate) != 0;
}

int CHalfBandInterpolator::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    const int stages = stagesForRatio(outRate, inRate);
    if (stages == 0 || channels <= 0) return kSrcUnsupported;
    Release();
    const int st = BuildStages(inRate, outRate, stages, channels, true);
    if (st != 0) return st;
    const uint32_t tag = isFloatForm(form_) ? mrvTag("2CRS") : mrvTag("3CRS");
    // Each cascade buffer holds one 64-frame chunk at the full ratio, for example 256 frames out
    // of the second stage at ratio 4.
    const size_t bufferSamples = size_t(kChunkFrames) * size_t(ratio_) * size_t(channels);
    uint8_t* block = static_cast<uint8_t*>(mrvCallocTagged(2 * bufferSamples, 4, 0, tag));
    if (block == nullptr) return kSrcNoClass;
    cascade_[0] = block;
    cascade_[1] = block + bufferSamples * 4;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    // No history lead is needed because this converter carries output frames, not input frames.
    return ReplaceInputBuffer(stagingArea, mrvTag("Y019"), 0, staging);
}

void CHalfBandInterpolator::CalcFrames(int* inFrames, int* outFrames) {
    const int a = *inFrames, p = surplusCount_, c = *outFrames, s = stageCount_;
    // Surplus frames fill the output first, and the rest needs one input frame per ratio output
    // frames, rounded up. Example, ratio 4: a = 10, surplus 3, c = 20 gives c2 = 17, *inFrames =
    // 5, *outFrames = 20.
    const int b = std::min(p, c);
    const int c2 = std::min(c - b, a << s);
    *inFrames = ((1 << s) + c2 - 1) >> s;
    *outFrames = b + c2;
}

void CHalfBandInterpolator::AddFrames(void* out, const void* src, int frames) const {
    const int n = frames * channels_;
    if (isFloatForm(form_)) {
        float* o = static_cast<float*>(out);
        const float* s = static_cast<const float*>(src);
        for (int i = 0; i < n; ++i) o[i] += s[i];
    } else {
        int32_t* o = static_cast<int32_t*>(out);
        const int32_t* s = static_cast<const int32_t*>(src);
        for (int i = 0; i < n; ++i) mrvAccumulateSat(o[i], s[i]);
    }
}

int CHalfBandInterpolator::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || stages_[0] == nullptr || samples <= 0) return 0;
    const int ch = channels_;
    const size_t outFrameBytes = size_t(ch) * 4;
    uint8_t* o = static_cast<uint8_t*>(out);
    int remaining = samples / ch;
    int added = 0;

    // The surplus points into the cascade buffers, so it is drained before the stages rewrite
    // them.
    if (surplusCount_ > 0) {
        const int k = std::min(surplusCount_, remaining);
        AddFrames(o, surplus_, k);
        surplus_ = static_cast<const uint8_t*>(surplus_) + size_t(k) * outFrameBytes;
        surplusCount_ -= k;
        remaining -= k;
        added += k;
        o += size_t(k) * outFrameBytes;
    }

    const int stride = buf->Channels();
    const bool padded = stride != ch;
    const size_t inFrameBytes = size_t(stride) * 4;
    const int avail = int(buf->CommittedFrames());
    const int d = std::min(avail * ratio_, remaining);
    // e rounds up, so only the last chunk can yield more than still fits; that excess, below ratio
    // frames, becomes the new surplus.
    const int e = (d + ratio_ - 1) / ratio_;
    const uint8_t* in = buf->ReadPointer();
    for (int done = 0; done < e;) {
        int chunk = std::min(kChunkFrames, e - done);
        const uint8_t* chunkIn = in + size_t(done) * inFrameBytes;
        const void* result;
        // A limit of twice the chunk lets the stage consume the whole chunk; stages overwrite the
        // cascade buffers, and AddFrames mixes into out.
        int frames = stages_[0]->Process(chunkIn, cascade_[0], &chunk, chunk * 2, false, padded);
        result = cascade_[0];
        if (stageCount_ == 2) {
            frames = stages_[1]->Process(cascade_[0], cascade_[1], &frames, frames * 2, false, false);
            result = cascade_[1];
        }
        done += chunk;
        const int take = std::min(frames, remaining);
        AddFrames(o, result, take);
        o += size_t(take) * outFrameBytes;
        remaining -= take;
        added += take;
        if (take < frames) {
            surplus_ = static_cast<const uint8_t*>(result) + size_t(take) * outFrameBytes;
            surplusCount_ = frames - take;
        }
    }
    // The read pointer moves past all e input frames, including those whose output went into the
    // surplus.
    buf->SetReadPointer(buf->ReadPointer() + size_t(e) * inFrameBytes);
    return added * ch;
}

} // namespace mrv
