// A voice and bus double for the 3D engine tests.
#pragma once

#include "audio/engine/engine3d.h"

#include <cstdint>
#include <vector>

namespace mrv::test {

// Stands in for the voice and its bus: it reports format, gain matrix and speaker vectors from
// public fields the tests set directly, and counts MarkGainsDirty and Commit3D calls instead of
// acting on them.
class CFakeVoice : public C3DVoiceLink {
public:
    explicit CFakeVoice(int channels = 1, int bits = 16, int rate = 44100, int busChannels = 2)
        : channels(channels), bits(bits), rate(rate), busChannels(busChannels) {
        // All 64 gains start at 1.0, so every input reaches every output at full level until a
        // test sets them.
        for (float& g : gains) g = 1.0f;
        // Each scratch block holds 32 bytes beyond k3DScratchBytes, room for the 4-byte offset
        // below with space left for the engine's own alignment.
        for (auto& block : scratch) block.assign(k3DScratchBytes / 4 + 8, 0);
    }
    // The fake owns whatever engine was last handed to SetEngine.
    ~CFakeVoice() override { delete engine; }

    int32_t SampleRate() const override { return rate; }
    int32_t Channels() const override { return channels; }
    int32_t BitsPerSample() const override { return bits; }
    const float* GainMatrix() const override { return gains; }
    const C3DSourceParams& SourceParams() const override { return source; }
    void MarkGainsDirty() override { ++gainsDirty; }
    void Commit3D() override { ++commits; }
    C3DEngine* Engine() const override { return engine; }
    void SetEngine(C3DEngine* e) override {
        // Setting the same engine again keeps it alive; setting a different one deletes the old
        // one first.
        if (e != engine) delete engine;
        engine = e;
    }
    Guid RequestedAlgorithm() const override { return requested; }
    Guid AlgorithmInForce() const override { return inForce; }
    // Copies the requested algorithm into the one in force; apart from direct assignment, this is
    // the only way inForce changes.
    void PutRequestedAlgorithmInForce() override { inForce = requested; }
    bool HasBus() const override { return hasBus; }
    int32_t BusChannels() const override { return busChannels; }
    const float* BusSpeakerVectors() const override { return speakers; }
    int32_t Bus3DVoiceCount() const override { return others3D; }
    void* BusScratch(int block) const override {
        // Deliberately off the 32-byte grid: engines align the views themselves.
        return reinterpret_cast<char*>(const_cast<int32_t*>(scratch[block].data())) + 4;
    }
    int32_t BusHrtfSelector() const override { return 1; }

    int channels, bits, rate, busChannels;
    float gains[64];
    float speakers[24] = {};
    C3DSourceParams source;
    C3DEngine* engine = nullptr;
    Guid requested = kNullGuid, inForce = kNullGuid;
    bool hasBus = true;
    int others3D = 0;
    int gainsDirty = 0, commits = 0;
    std::vector<int32_t> scratch[2];
};

// The bus speaker directions (x right, y up, z ahead) in channel order.
inline const float kSpeakerVectors[8][3] = {
    {-0.7071f, 0, 0.7071f}, {0.7071f, 0, 0.7071f}, {0, 0, 1},  {1, 1, 0},
    {-0.7071f, 0, -0.7071f}, {0.7071f, 0, -0.7071f}, {-1, 0, 0}, {1, 0, 0},
};

// 4 channels take FL FR BL BR, 6 and 8 the first entries.
inline void fillSpeakers(CFakeVoice& v, int count) {
    // For 4 channels the table's entries 0, 1, 4 and 5 are used; counts above 8 fill only 8
    // speakers.
    const int four[4] = {0, 1, 4, 5};
    for (int i = 0; i < count && i < 8; ++i)
        for (int k = 0; k < 3; ++k) v.speakers[3 * i + k] = kSpeakerVectors[count == 4 ? four[i] : i][k];
}

} // namespace mrv::test
