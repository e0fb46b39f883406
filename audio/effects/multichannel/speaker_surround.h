// Two-speaker virtual surround: renders stereo or multichannel float audio to
// two speakers with the impression of surround. It separates mid, side,
// centre and surround components, shapes side and surround with fixed
// recursive filters, optionally sharpens the centre (definition) and adds an
// enhanced bass band, and mixes everything to left and right.
//
// Contract:
// - createSpeakerSurround(): 48000 Hz, six input channels, input type 7;
//   null when the allocation fails.
// - SetSampleRate(32000, 44100, 48000 or 96000): 0; other rates 0xC0000001
//   with nothing changed.
// - Every setter stores its value (the getter returns it) and rebuilds the
//   core for the current rate, clearing all filter state; the core takes
//   definitionAmount and bassEnhanceLevel only within 0..1, speakerSize within
//   0..7 and inputType within 0..11, else keeps its previous value.
//   inputType also sets the input channel count: 2 for types 1 and 8, 6 for
//   6 and 10, 0 (no input read) for the others.
// - Process*: blocks of 256; input of inputChannels channels (interleaved or
//   planes), output stereo; planes the input does not fill are silent. The
//   input must not overlap the output. No allocation, no locks; the dither
//   generator is per object.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CSpeakerSurround : public alignAllocator {
public:
    static constexpr int32_t kBlock = 256;

    virtual ~CSpeakerSurround() = default;
    virtual int32_t Init();
    virtual int32_t SetSampleRate(uint32_t rate);
    virtual int32_t SetEnabled(int16_t v);
    virtual int16_t GetEnabled();
    virtual int32_t SetSideEmphasis(int16_t v);
    virtual int16_t GetSideEmphasis();
    virtual int32_t SetInputType(int32_t v);
    virtual int32_t GetInputType();
    virtual int32_t SetBassEnhanceEnabled(int16_t v);
    virtual int16_t GetBassEnhanceEnabled();
    virtual int32_t SetSpeakerSize(int32_t v);
    virtual int32_t GetSpeakerSize();
    virtual int32_t SetBassEnhanceLevel(float v);
    virtual float GetBassEnhanceLevel();
    virtual int32_t SetDefinitionEnabled(int16_t v);
    virtual int16_t GetDefinitionEnabled();
    virtual int32_t SetDefinitionAmount(float v);
    virtual float GetDefinitionAmount();
    virtual int32_t SetInputGain(float v);
    virtual float GetInputGain();
    virtual void ProcessPlanar(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessInterleaved(const float* in, float* out, int32_t frames);

    uint32_t sampleRate = 48000;
    int32_t inputChannels = 6;

    // Settings as stored.
    int16_t enabled = 1;
    int16_t sideEmphasis = 0;
    int32_t inputType = 7;
    int16_t definitionEnabled = 1;
    float definitionAmount = 0.5f;
    int16_t bassEnhanceEnabled = 1;
    float bassEnhanceLevel = 0.6f;
    int32_t speakerSize = 1;
    float inputGain = 1.0f;

    // Filter forms; each instance keeps its own state.
    struct First {
        float c0 = 0, c1 = 0, c2 = 0, s = 0;
        float Tick(float x);
    };
    struct Second {
        float c[5] = {}, s1 = 0, s2 = 0;
        float Tick(float x);
    };
    struct Resonator {
        float g = 0, c1 = 0, c2 = 0, s1 = 0, s2 = 0;
        float Tick(float x);
    };
    struct TwoPole {
        float c0 = 0, c1 = 0, u = 0, v = 0;
        float Tick(float x);
    };

    // The core: what it took of the settings and its filters.
    struct Core {
        uint32_t rate = 44100;
        int32_t type = 7;
        float definitionAmount = 0.5f;
        float bassLevel = 0.6f;
        int32_t speakerSize = 1;
        float compensation = 0;
        First F0, F1, F2, D1, allPassA[3], allPassB[3];
        First G1[2], G2[2], G3[2]; // difference and sum surround stages
        Second D2;
        TwoPole H0;
        Resonator H1, H2, H3;
        float follower = 0, attack = 0, release = 0;
    } core;

private:
    void Rebuild(uint32_t rate);
    float Dither();
    void Block(int32_t n);
    float Surround(int32_t stage, float x);

    uint32_t ditherState = 1;
    float planes[9][kBlock] = {};
};

CSpeakerSurround* createSpeakerSurround();

} // namespace mrv
