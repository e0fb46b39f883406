#include "audio/convert/halfband.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>
#include <cstring>

namespace mrv {
namespace {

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
    if (lo == 0 || hi % lo != 0) return 0;
    const uint32_t r = hi / lo;
    return r == 2 ? 1 : r == 4 ? 2 : 0;
}

} // namespace

// ---- Shared ------------------------------------------------------------------

CHalfBandConverter::CHalfBandConverter(HalfBandForm form, bool padded6) : m_form(form) {
    if (isFloatForm(form)) {
        m_acceptedFormat = m_producedFormat = kFmtWordFloat32;
    } else {
        m_acceptedFormat = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
        m_producedFormat = kFmtWordInt32;
    }
}

CHalfBandConverter::~CHalfBandConverter() { ReleaseStages(); }

void CHalfBandConverter::ReleaseStages() {
    for (CHalfBandStage*& s : m_stages) {
        delete s;
        s = nullptr;
    }
}

int CHalfBandConverter::BuildStages(uint32_t inRate, uint32_t outRate, int stages, int channels, bool interpolating) {
    m_inRate = inRate;
    m_outRate = outRate;
    m_ratio = 1 << stages;
    m_stageCount = stages;
    m_channels = channels;
    ReleaseStages();
    for (int i = 0; i < stages; ++i) {
        m_stages[i] = createHalfBandStage(stageForm(m_form, channels), interpolating);
        if (m_stages[i] == nullptr) return kSrcNoClass;
        const int st = m_stages[i]->Init(2, channels);
        if (st != 0) return st;
    }
    return kSrcOk;
}

// ---- Decimator ---------------------------------------------------------------

CHalfBandDecimator::~CHalfBandDecimator() { Release(); }

void CHalfBandDecimator::Release() {
    ReleaseStages();
    mrvFree(m_intermediate);
    m_intermediate = nullptr;
    mrvFree(m_pendingStore);
    m_pendingStore = nullptr;
}

bool CHalfBandDecimator::IsSupported(uint32_t inRate, uint32_t outRate) {
    return stagesForRatio(inRate, outRate) != 0;
}

int CHalfBandDecimator::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    const int stages = stagesForRatio(inRate, outRate);
    if (stages == 0 || channels <= 0) return kSrcUnsupported;
    m_pending = 0;
    Release();
    const int st = BuildStages(inRate, outRate, stages, channels, false);
    if (st != 0) return st;
    const uint32_t tag = isFloatForm(m_form) ? mrvTag("1CRS") : mrvTag("0CRS");
    m_intermediate = mrvCallocTagged(size_t(2) * kChunkFrames * size_t(channels), 4, 0, tag);
    if (m_intermediate == nullptr) return kSrcNoClass;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    m_pendingStore = mrvCallocTagged(size_t(4) * size_t(staging), 4, 0, tag);
    if (m_pendingStore == nullptr) return kSrcNoClass;
    return ReplaceInputBuffer(stagingArea, mrvTag("Y020"), channels * m_ratio * 4, staging);
}

void CHalfBandDecimator::CalcFrames(int* inFrames, int* outFrames) {
    const int a = *inFrames, b = m_pending, c = *outFrames, s = m_stageCount;
    const int d = std::min((a + b) >> s, c);
    const int leftover = a + b - (d << s);
    *inFrames = std::min(leftover, m_ratio - 1) + (d << s) - b;
    *outFrames = d;
}

int CHalfBandDecimator::Process(void* out, int samples) {
    CSrcInputBuffer* buf = m_inputBuffer;
    if (buf == nullptr || m_stages[0] == nullptr || samples <= 0) return 0;
    const int stride = buf->Channels(); // 8 for the padded form
    const bool padded = stride != m_channels;
    const size_t frameBytes = size_t(stride) * 4;
    // Pending frames are whole staging frames: eight slots in the padded form.
    const uint32_t pendingBytes = uint32_t(frameBytes) * uint32_t(m_pending);
    buf->RestoreHistory(m_pendingStore, pendingBytes);
    const uint8_t* start = buf->ReadPointer() - pendingBytes;

    const int total = int(buf->CommittedFrames()) + m_pending;
    const int n = std::min(total >> m_stageCount, samples / m_channels) << m_stageCount;
    const size_t sampleBytes = 4;
    uint8_t* o = static_cast<uint8_t*>(out);
    uint8_t* mid = static_cast<uint8_t*>(m_intermediate);
    for (int done = 0; done < n;) {
        int chunk = std::min(kChunkFrames, n - done);
        const uint8_t* in = start + size_t(done) * frameBytes;
        int produced;
        if (m_stageCount == 1) {
            produced = m_stages[0]->Process(in, o, &chunk, chunk / 2, true, padded);
        } else {
            int half = m_stages[0]->Process(in, mid, &chunk, chunk / 2, false, padded);
            produced = m_stages[1]->Process(mid, o, &half, half / 2, true, false);
        }
        done += chunk;
        o += size_t(produced) * size_t(m_channels) * sampleBytes;
    }
    m_pending = std::min(total - n, m_ratio - 1);
    uint8_t* read = const_cast<uint8_t*>(start) + size_t(n + m_pending) * frameBytes;
    buf->SetReadPointer(read);
    buf->SaveHistory(m_pendingStore, uint32_t(frameBytes) * uint32_t(m_pending));
    return (n >> m_stageCount) * m_channels;
}

// ---- Interpolator --------------------------------------------------------------

CHalfBandInterpolator::~CHalfBandInterpolator() { Release(); }

void CHalfBandInterpolator::Release() {
    ReleaseStages();
    mrvFree(m_cascade[0]);
    m_cascade[0] = m_cascade[1] = nullptr;
    m_surplus = nullptr;
    m_surplusCount = 0;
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
    const uint32_t tag = isFloatForm(m_form) ? mrvTag("2CRS") : mrvTag("3CRS");
    const size_t bufferSamples = size_t(kChunkFrames) * size_t(m_ratio) * size_t(channels);
    uint8_t* block = static_cast<uint8_t*>(mrvCallocTagged(2 * bufferSamples, 4, 0, tag));
    if (block == nullptr) return kSrcNoClass;
    m_cascade[0] = block;
    m_cascade[1] = block + bufferSamples * 4;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    return ReplaceInputBuffer(stagingArea, mrvTag("Y019"), 0, staging);
}

void CHalfBandInterpolator::CalcFrames(int* inFrames, int* outFrames) {
    const int a = *inFrames, p = m_surplusCount, c = *outFrames, s = m_stageCount;
    const int b = std::min(p, c);
    const int c2 = std::min(c - b, a << s);
    *inFrames = ((1 << s) + c2 - 1) >> s;
    *outFrames = b + c2;
}

void CHalfBandInterpolator::AddFrames(void* out, const void* src, int frames) const {
    const int n = frames * m_channels;
    if (isFloatForm(m_form)) {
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
    CSrcInputBuffer* buf = m_inputBuffer;
    if (buf == nullptr || m_stages[0] == nullptr || samples <= 0) return 0;
    const int ch = m_channels;
    const size_t outFrameBytes = size_t(ch) * 4;
    uint8_t* o = static_cast<uint8_t*>(out);
    int remaining = samples / ch;
    int added = 0;

    if (m_surplusCount > 0) {
        const int k = std::min(m_surplusCount, remaining);
        AddFrames(o, m_surplus, k);
        m_surplus = static_cast<const uint8_t*>(m_surplus) + size_t(k) * outFrameBytes;
        m_surplusCount -= k;
        remaining -= k;
        added += k;
        o += size_t(k) * outFrameBytes;
    }

    const int stride = buf->Channels();
    const bool padded = stride != ch;
    const size_t inFrameBytes = size_t(stride) * 4;
    const int avail = int(buf->CommittedFrames());
    const int d = std::min(avail * m_ratio, remaining);
    const int e = (d + m_ratio - 1) / m_ratio;
    const uint8_t* in = buf->ReadPointer();
    for (int done = 0; done < e;) {
        int chunk = std::min(kChunkFrames, e - done);
        const uint8_t* chunkIn = in + size_t(done) * inFrameBytes;
        const void* result;
        int frames = m_stages[0]->Process(chunkIn, m_cascade[0], &chunk, chunk * 2, false, padded);
        result = m_cascade[0];
        if (m_stageCount == 2) {
            frames = m_stages[1]->Process(m_cascade[0], m_cascade[1], &frames, frames * 2, false, false);
            result = m_cascade[1];
        }
        done += chunk;
        const int take = std::min(frames, remaining);
        AddFrames(o, result, take);
        o += size_t(take) * outFrameBytes;
        remaining -= take;
        added += take;
        if (take < frames) {
            m_surplus = static_cast<const uint8_t*>(result) + size_t(take) * outFrameBytes;
            m_surplusCount = frames - take;
        }
    }
    buf->SetReadPointer(buf->ReadPointer() + size_t(e) * inFrameBytes);
    return added * ch;
}

} // namespace mrv
