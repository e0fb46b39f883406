/*
 * Stores and checks a voice's format, its routing from layout tables, and its volumes and
 * gain-matrix cells, and from these derives the float gain matrix. It also keeps requests for
 * resample quality, rate, 3D algorithm, obstruction and occlusion. Most setters store a requested
 * value and raise dirty flags on the voice and its bus. Where no bus is present, rate, quality and
 * algorithm requests take effect at once. SetFormat must run while the voice is detached.
 * SetupRouting needs a bus and must run before SetGainMatrix or GetRoutingTable, since both rely
 * on routingTable. RecomputeGains combines inputVolume, gainCells and outputVolume into
 * gainMatrix.
 */
#include "audio/engine/voice_element.h"

#include <cmath>
#include <cstring>

#include "audio/effects/effects.h"
#include "audio/engine/bus.h"
#include "audio/engine/mixer_engine.h"
#include "audio/primitives/fastmath.h"

namespace mrv {

namespace {

// min(1, 10^(sum / (20 x 65536))). The sum of three levels can leave the
// 32-bit range (a cell may hold the most negative level), so it is formed in
// 64 bits; anything at or below -2^31 is silence for all practical purposes.
float levelToGain(int64_t sum) {
    // Any sum at or above 0 dB gives unit gain. For example, -6 x 65536 gives about 0.501.
    if (sum >= 0) return 1.0f;
    if (sum < -(int64_t(1) << 31)) sum = -(int64_t(1) << 31);
    const float g = mrvDbToLinear(float(double(sum) / 65536.0));
    return g > 1.0f ? 1.0f : g;
}

// Maps a low-frequency ratio into 0..1. For example, 1.5 becomes 1 and -0.2 becomes 0.
float clampRatio(float r) {
    if (!(r > 0.0f)) return 0.0f; // NaN too
    if (r >= 1.0f) return 1.0f;
    return r;
}

// Millibels are clamped to -10000..0. For example, -12000 becomes -10000 and 50 becomes 0.
int32_t clampMb(int32_t mB) {
    if (mB < -10000) return -10000;
    if (mB > 0) return 0;
    return mB;
}

} // namespace

CVoiceElement::CVoiceElement() = default;

CVoiceElement::~CVoiceElement() {
    // A voice destroyed while attached must not stay listed by its engine.
    if (bus != nullptr && bus->engine != nullptr) bus->engine->Detach(this);
    // The voice owns its chain and the engine it kept, so both are released here.
    ReleaseChain();
    ReleaseKeptEngine();
}

int32_t CVoiceElement::BusChannels() const { return bus != nullptr ? bus->channels : 0; }

int32_t CVoiceElement::SetFormat(const WaveFormatEx* f, int32_t specialFlag) {
    // The format may change only while the voice is detached and off every bus.
    if (state != kVoiceDetached || bus != nullptr) return kEngineInvalidState;
    if (f == nullptr) return kEngineInvalidArg;
    // The kept engine suits only the form and rate it was built for.
    if (f->formatTag != format.format.formatTag || f->channels != format.format.channels ||
        f->bitsPerSample != format.format.bitsPerSample || int32_t(f->samplesPerSec) != sampleRate)
        ReleaseKeptEngine();
    // The record is cleared first, so a plain WaveFormatEx leaves the extensible tail zeroed.
    std::memset(&format, 0, sizeof(format));
    if (f->formatTag == kWaveFormatExtensible) std::memcpy(&format, f, sizeof(WaveFormatExtensible));
    else std::memcpy(&format.format, f, sizeof(WaveFormatEx));
    // The check comes after the copy, so a refused format stays stored while rate and quality keep
    // their former values. For example, 2 channels at 16 bits need blockAlign 4.
    if (int32_t(f->blockAlign) != int32_t(f->channels) * (f->bitsPerSample / 8)) return kEngineUnsupported;
    // The rate in force and the requested rate both become the format's rate. Quality returns to
    // FIR at level 3.
    sampleRate = requestedSampleRate = int32_t(f->samplesPerSec);
    quality = requestedQuality = kSrcQualityFir;
    qualityLevel = 3;
    special = specialFlag;
    return kEngineOk;
}

int32_t CVoiceElement::SetupRouting() {
    if (bus == nullptr) return kEngineFailure;
    // The layout is looked up by the pair (voice channels, bus channels). No layout for that pair
    // means failure.
    const RoutingLayout* layout = findRoutingLayout(Channels(), BusChannels());
    if (layout == nullptr) return kEngineFailure;
    // The voice points into the layout's tables rather than copying them.
    routingTable = layout->routing;
    signTable = layout->signs;
    const int32_t cells = layout->inputs * layout->outputs;
    for (int32_t i = 0; i < cells; ++i) {
        gainCells[i].level = layout->defaultGains[i].level;
        // A cell starts muted when the layout routes it off or when its default gain is muted.
        gainCells[i].mute = (layout->routing[i].routeOff != 0 || layout->defaultGains[i].mute != 0) ? 1 : 0;
    }
    return kEngineOk;
}

int32_t CVoiceElement::SetInputVolume(int32_t channel, int32_t* level) {
    if (level == nullptr) return kEngineInvalidArg;
    // The clamp is written back before the channel check, so even a refused channel sees *level
    // changed.
    if (*level > 0) *level = 0;
    if (channel == -1) {
        // Channel -1 fills all eight entries, not just those up to Channels().
        for (int32_t& v : inputVolume) v = *level;
    } else {
        if (channel < 0 || channel >= Channels()) return kEngineInvalidArg;
        inputVolume[channel] = *level;
    }
    RecomputeGains();
    // RecomputeGains returns early without a bus, so this call still flags the voice then.
    MarkGainsDirty();
    return kEngineOk;
}

int32_t CVoiceElement::GetInputVolume(int32_t channel, int32_t* out) const {
    if (channel < 0 || channel >= Channels() || out == nullptr) return kEngineInvalidArg;
    *out = inputVolume[channel];
    return kEngineOk;
}

int32_t CVoiceElement::SetOutputVolume(int32_t channel, int32_t* level) {
    if (bus == nullptr) return kEngineInvalidState;
    if (level == nullptr) return kEngineInvalidArg;
    if (*level > 0) *level = 0;
    if (channel == -1) {
        for (int32_t& v : outputVolume) v = *level;
    } else {
        if (channel < 0 || channel >= BusChannels()) return kEngineInvalidArg;
        outputVolume[channel] = *level;
    }
    RecomputeGains();
    MarkGainsDirty();
    return kEngineOk;
}

int32_t CVoiceElement::GetOutputVolume(int32_t channel, int32_t* out) const {
    if (bus == nullptr) return kEngineInvalidState;
    if (channel < 0 || channel >= BusChannels() || out == nullptr) return kEngineInvalidArg;
    *out = outputVolume[channel];
    return kEngineOk;
}

int32_t CVoiceElement::GetRoutingTable(int32_t* record, int32_t* size) const {
    if (bus == nullptr) return kEngineInvalidState;
    if (size == nullptr) return kEngineInvalidArg;
    const int32_t n = Channels(), b = BusChannels();
    // A header of two int32 counts is followed by one 16-byte row per cell. For example, 2 voice
    // channels and 6 bus channels need 8 + 192 = 200 bytes.
    const int32_t needed = 8 + 16 * n * b;
    // The counts are written whenever the buffer holds at least the header, even when the call
    // then reports a short size.
    if (*size >= 8 && record != nullptr) {
        record[0] = n;
        record[1] = b;
    }
    // A size of exactly 8 asks only for the counts.
    if (*size == 8) return kEngineOk;
    if (*size < needed) {
        *size = needed;
        return kEngineInvalidArg;
    }
    if (routingTable == nullptr) return kEngineInvalidState;
    if (record == nullptr) return kEngineInvalidArg;
    // The rows follow the two counts.
    std::memcpy(record + 2, routingTable, size_t(16) * size_t(n * b));
    return kEngineOk;
}

int32_t CVoiceElement::GetGainMatrix(void* out, int32_t* size) const {
    if (bus == nullptr) return kEngineInvalidState;
    if (size == nullptr) return kEngineInvalidArg;
    // Each cell takes 8 bytes. For example, a 2 x 2 matrix needs 32 bytes.
    const int32_t needed = Channels() * BusChannels() * 8;
    if (*size < needed || out == nullptr) {
        *size = needed;
        return kEngineInvalidArg;
    }
    std::memcpy(out, gainCells, size_t(needed));
    return kEngineOk;
}

int32_t CVoiceElement::SetGainMatrix(GainCell* cells, int32_t* size) {
    if (bus == nullptr) return kEngineInvalidState;
    if (size == nullptr) return kEngineInvalidArg;
    const int32_t n = Channels(), b = BusChannels();
    if (*size < n * b * 8 || cells == nullptr) {
        *size = n * b * 8;
        return kEngineInvalidArg;
    }
    // Only bus layouts of 2, 4, 6 or 8 channels accept a matrix.
    if (b != 2 && b != 4 && b != 6 && b != 8) return kEngineFailure;
    if (routingTable == nullptr) return kEngineInvalidState;
    for (int32_t i = 0; i < n * b; ++i) {
        const RoutingRow& row = routingTable[i];
        // Each level is clamped to its row's range in the caller's array too. A routed-off cell is
        // forced to mute whatever the caller asked.
        if (cells[i].level < row.minLevel) cells[i].level = row.minLevel;
        if (cells[i].level > row.maxLevel) cells[i].level = row.maxLevel;
        if (row.routeOff != 0) cells[i].mute = 1;
        gainCells[i] = cells[i];
    }
    RecomputeGains();
    MarkGainsDirty();
    return kEngineOk;
}

int32_t CVoiceElement::GetOutputChannels(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = BusChannels();
    return bus != nullptr ? kEngineOk : kEngineInvalidState;
}

int32_t CVoiceElement::RecomputeGains() {
    if (bus == nullptr) return kEngineInvalidState;
    const int32_t n = Channels(), m = BusChannels();
    // A positioned 3D voice ignores the cells, their mute flags and the signs; its gains come from
    // input and output volumes only.
    const bool positioned = is3D != 0 && engine3D != nullptr;
    // Both loops stop at 8, so at most the 64 cells of gainMatrix are written.
    for (int32_t i = 0; i < n && i < 8; ++i) {
        for (int32_t j = 0; j < m && j < 8; ++j) {
            const int32_t cell = i * m + j;
            float g;
            if (positioned) {
                g = levelToGain(int64_t(inputVolume[i]) + outputVolume[j]);
            } else if (gainCells[cell].mute != 0) {
                g = 0.0f;
            } else {
                // For example, input -6 dB, a cell at 0 and output -6 dB sum to -12 dB, a gain of
                // about 0.251.
                g = levelToGain(int64_t(inputVolume[i]) + gainCells[cell].level + outputVolume[j]);
                // A sign byte of 255 makes the cell invert phase.
                if (signTable != nullptr && signTable[cell] == 255) g = -g;
            }
            gainMatrix[cell] = g;
        }
    }
    MarkGainsDirty();
    return kEngineOk;
}

int32_t CVoiceElement::QualityForLevel(int32_t level) const {
    switch (level) {
    case 1: return kSrcQualityLinear;
    case 2: return kSrcQualityQuadratic;
    // A 3D voice asking for level 3 gets quadratic instead of FIR.
    case 3: return is3D != 0 ? kSrcQualityQuadratic : kSrcQualityFir;
    default: return kSrcQualityFir;
    }
}

int32_t CVoiceElement::SetResampleQuality(int32_t level) {
    qualityLevel = level;
    requestedQuality = QualityForLevel(level);
    // A quality in force at or above the request is kept, so lowering the level never rebuilds the
    // chain.
    if (quality >= requestedQuality) return kEngineOk;
    // On a bus the change waits for the bus to rebuild the voice; a detached voice takes the new
    // quality at once.
    if (bus != nullptr) bus->MarkVoiceChanged(this);
    else quality = requestedQuality;
    return kEngineOk;
}

int32_t CVoiceElement::GetResampleQuality(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = qualityLevel;
    return kEngineOk;
}

int32_t CVoiceElement::SetReserved(int32_t value) {
    reserved = value;
    return kEngineOk;
}

int32_t CVoiceElement::GetReserved(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = reserved;
    return kEngineOk;
}

int32_t CVoiceElement::SetSampleRate(int32_t rate) {
    // An out-of-range rate becomes the rate in force, which makes the call a no-op. For example,
    // 50 Hz keeps the current rate.
    if (rate < kVoiceMinRate || rate > kVoiceMaxRate) rate = sampleRate;
    requestedSampleRate = rate;
    if (rate == sampleRate) return kEngineOk;
    if (bus != nullptr) {
        // The quality request is refreshed from the stored level so the rebuild at the new rate
        // uses it.
        requestedQuality = QualityForLevel(qualityLevel);
        rateChanged = 1;
        bus->MarkVoiceChanged(this);
    } else {
        sampleRate = rate;
    }
    // The filters' rate follows requestedSampleRate, so a 3D voice flags both filters for an
    // update.
    if (is3D != 0) {
        MarkObstructionDirty();
        MarkOcclusionDirty();
    }
    return kEngineOk;
}

int32_t CVoiceElement::GetSampleRate(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = requestedSampleRate;
    return kEngineOk;
}

void CVoiceElement::Commit3D() {
    // With 3D on, the voice and bus are flagged for an update. With 3D off on a voice still in 3D,
    // the engine is asked to move it to 2D.
    if (mode3D != kVoice3DOff) {
        dirty3D = 1;
        if (bus != nullptr) bus->dirty3D = 1;
    } else if (is3D != 0 && bus != nullptr && bus->engine != nullptr) {
        bus->engine->RequestVoice2D(this);
    }
}

void CVoiceElement::MarkGainsDirty() {
    dirtyGains = 1;
    if (bus != nullptr) bus->gainsDirty = 1;
}

int32_t CVoiceElement::ApplyObstruction() {
    if (obstructionFilter == nullptr) return kEngineInvalidState;
    // The requested values are put in force and pushed into the filter, together with the
    // requested rate.
    obstructionFilter->SetSampleRate(requestedSampleRate);
    obstructionLevel = requestedObstructionLevel;
    obstructionLFRatio = requestedObstructionLFRatio;
    obstructionFilter->SetLevel(obstructionLevel);
    obstructionFilter->SetLFRatio(obstructionLFRatio);
    return kEngineOk;
}

int32_t CVoiceElement::MarkObstructionDirty() {
    dirtyObstruction = 1;
    if (bus != nullptr) {
        bus->dirty3D = 1;
        bus->obstructionDirty = 1;
    }
    // This always returns 1.
    return 1;
}

int32_t CVoiceElement::ApplyOcclusion() {
    if (occlusionFilter == nullptr) return kEngineInvalidState;
    occlusionFilter->SetSampleRate(requestedSampleRate);
    occlusionLevel = requestedOcclusionLevel;
    occlusionLFRatio = requestedOcclusionLFRatio;
    occlusionFilter->SetLevel(occlusionLevel);
    occlusionFilter->SetLFRatio(occlusionLFRatio);
    return kEngineOk;
}

int32_t CVoiceElement::MarkOcclusionDirty() {
    dirtyOcclusion = 1;
    if (bus != nullptr) {
        bus->dirty3D = 1;
        bus->occlusionDirty = 1;
    }
    return 1;
}

Guid CVoiceElement::Set3DAlgorithm(const Guid& algorithm) {
    const bool accepted = algorithm == kNullGuid || algorithm == kAlgorithmNoVirtualization ||
                          algorithm == kAlgorithmHrtfFull || algorithm == kAlgorithmHrtfLight;
    // A refused algorithm changes nothing, and the caller gets the algorithm in force.
    if (!accepted) return algorithm3D;
    requestedAlgorithm3D = algorithm;
    if (!(requestedAlgorithm3D == algorithm3D)) {
        // A 3D voice on a bus must wait for a rebuild; in any other case the request takes effect
        // at once.
        if (is3D != 0 && bus != nullptr) bus->MarkVoiceChanged(this);
        else algorithm3D = requestedAlgorithm3D;
    }
    return requestedAlgorithm3D;
}

int32_t CVoiceElement::SetObstruction(int32_t mB) {
    mB = clampMb(mB);
    // Only a changed value raises the dirty flags, so repeating a level costs nothing.
    if (mB != requestedObstructionLevel) {
        requestedObstructionLevel = mB;
        MarkObstructionDirty();
    }
    return kEngineOk;
}

int32_t CVoiceElement::GetObstruction(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = requestedObstructionLevel;
    return kEngineOk;
}

int32_t CVoiceElement::SetObstructionLFRatio(float ratio) {
    ratio = clampRatio(ratio);
    if (ratio != requestedObstructionLFRatio) {
        requestedObstructionLFRatio = ratio;
        MarkObstructionDirty();
    }
    return kEngineOk;
}

int32_t CVoiceElement::GetObstructionLFRatio(float* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = requestedObstructionLFRatio;
    return kEngineOk;
}

int32_t CVoiceElement::SetOcclusion(int32_t mB) {
    mB = clampMb(mB);
    if (mB != requestedOcclusionLevel) {
        requestedOcclusionLevel = mB;
        MarkOcclusionDirty();
    }
    return kEngineOk;
}

int32_t CVoiceElement::GetOcclusion(int32_t* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = requestedOcclusionLevel;
    return kEngineOk;
}

int32_t CVoiceElement::SetOcclusionLFRatio(float ratio) {
    ratio = clampRatio(ratio);
    if (ratio != requestedOcclusionLFRatio) {
        requestedOcclusionLFRatio = ratio;
        MarkOcclusionDirty();
    }
    return kEngineOk;
}

int32_t CVoiceElement::GetOcclusionLFRatio(float* out) const {
    if (out == nullptr) return kEngineInvalidArg;
    *out = requestedOcclusionLFRatio;
    return kEngineOk;
}

int32_t createObstructionFilters(CVoiceElement* voice) {
    if (voice == nullptr) return kEngineInvalidArg;
    // Both filters are released first, so a refused call leaves the voice with none and filtersOn
    // at 0.
    delete voice->obstructionFilter;
    delete voice->occlusionFilter;
    voice->obstructionFilter = voice->occlusionFilter = nullptr;
    voice->filtersOn = 0;
    if (voice->Channels() != 1) return kEngineUnsupported;
    voice->obstructionFilter = createObstructionFilter();
    voice->occlusionFilter = createObstructionFilter();
    // If either filter cannot be made, both are released, so the voice never holds just one.
    if (voice->obstructionFilter == nullptr || voice->occlusionFilter == nullptr) {
        delete voice->obstructionFilter;
        delete voice->occlusionFilter;
        voice->obstructionFilter = voice->occlusionFilter = nullptr;
        return kEngineNoMemory;
    }
    // The filters start at the rate in force; ApplyObstruction and ApplyOcclusion later set them
    // to the requested rate.
    voice->obstructionFilter->SetSampleRate(voice->sampleRate);
    voice->occlusionFilter->SetSampleRate(voice->sampleRate);
    // Dirty flags are raised only on a bus, since they tell the bus to apply the levels.
    if (voice->bus != nullptr) {
        voice->MarkObstructionDirty();
        voice->MarkOcclusionDirty();
    }
    voice->filtersOn = 1;
    return kEngineOk;
}

} // namespace mrv
