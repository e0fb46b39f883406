// The multichannel modes' set-up: the modules modes 1, 2 and 4 build, their
// format steps, the speaker layout word, the decoder mode and the settings
// the engine forwards to the decoder and the bass manager.
#include <bit>
#include <cstring>

#include "audio/convert/sample_rate_converter.h"
#include "audio/effects/multichannel/bass_manager.h"
#include "audio/effects/multichannel/delay_effect.h"
#include "audio/effects/multichannel/matrix_decoder.h"
#include "audio/effects/multichannel/mixing_matrix.h"
#include "audio/effects/multichannel/multichannel_dynamics.h"
#include "audio/effects/multichannel/speaker_surround.h"
#include "audio/effects/multichannel/subband_upmixer.h"
#include "audio/effects/multichannel/surround_delay.h"
#include "audio/effects/multichannel/virtualiser.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/routing.h"

namespace mrv {

namespace {

// Scale factor for the curve levels set in FormatModeModules: -100 * kDb there comes to -6553600.
constexpr int32_t kDb = 65536;
// LoadMatrix returns this when the matrix or layout is missing or a matrix call fails;
// FormatModeModules and SetUpmixRouting only compare against kEngineOk.
constexpr int32_t kModuleFailure = int32_t(0xC0000001);

// Modes 1 and 2 get decoders, virtualisers, dynamics and delays. multichannelMode adds mode 4,
// which shares only the bass manager with them.
bool decodingMode(int32_t m) { return m == 1 || m == 2; }
bool multichannelMode(int32_t m) { return m == 1 || m == 2 || m == 4; }

// Decoding channels and chain B's channels of each speaker bit.
struct SpeakerLayout {
    uint32_t bit;
    int32_t decoding;
    int32_t chainB;
};
// findSpeakerLayout matches these bits by equality. For example, bit 8 decodes two channels and
// gives chain B two, while bits 1 and 2 decode two channels but give chain B six.
constexpr SpeakerLayout kSpeakerLayouts[] = {{1, 2, 6},  {2, 2, 6},  {4, 6, 6},  {8, 2, 2},
                                             {16, 4, 4}, {32, 6, 6}, {64, 8, 8}};

// A word with two bits set, or an unlisted bit such as 128, finds no entry and gets nullptr.
const SpeakerLayout* findSpeakerLayout(uint32_t word) {
    for (const SpeakerLayout& l : kSpeakerLayouts)
        if (l.bit == word) return &l;
    return nullptr;
}

// Maps an even channel count to an up-converter index: 2→0, 4→1, 6→2, 8→3. The counts passed here
// come from the decoding column of the speaker table.
int32_t converterSlot(int32_t channels) { return channels / 2 - 1; }

} // namespace

// Release runs first, so rebuilding for another mode frees the previous mode's modules. On any
// failed creation everything is released again, leaving either all of the mode's modules or none.
// A mode outside 1, 2 and 4 builds nothing and returns true.
bool MultichannelModules::Build(int32_t mode) {
    Release();
    bool ok = true;
    if (decodingMode(mode)) {
        decoders[0] = createMatrixDecoder();
        ok &= decoders[0] != nullptr;
        if (mode == 2) {
            decoders[1] = createMatrixDecoder();
            ok &= decoders[1] != nullptr;
        }
        for (CVirtualiser*& v : virtualisers) {
            // These start as two channels at 48000; FormatModeModules sets them to six channels at
            // the internal rate.
            v = createVirtualiser(2, 48000);
            ok &= v != nullptr;
        }
        dynamics = createMultiChannelDynamics();
        surroundDelay = createSurroundDelay(20);
        delayEffect = createDelayEffect(10);
        ok &= dynamics != nullptr && surroundDelay != nullptr && delayEffect != nullptr;
    }
    if (multichannelMode(mode)) {
        bassManager = createBassManager(20, 1);
        ok &= bassManager != nullptr;
    }
    if (mode == 4) {
        upmixer = createSubbandUpmixer();
        ok &= upmixer != nullptr;
        for (CSpeakerSurround*& s : speakerSurround) {
            s = createSpeakerSurround();
            ok &= s != nullptr;
        }
        for (CMixingMatrix*& m : matrices) {
            m = createMixingMatrix();
            ok &= m != nullptr;
        }
    }
    if (!ok) Release();
    return ok;
}

// Every pointer is nulled after its delete, so a second call, or a call on an empty set, deletes
// nothing.
void MultichannelModules::Release() {
    for (CMatrixDecoder*& d : decoders) {
        delete d;
        d = nullptr;
    }
    delete bassManager;
    bassManager = nullptr;
    delete dynamics;
    dynamics = nullptr;
    delete surroundDelay;
    surroundDelay = nullptr;
    for (CVirtualiser*& v : virtualisers) {
        delete v;
        v = nullptr;
    }
    delete delayEffect;
    delayEffect = nullptr;
    delete upmixer;
    upmixer = nullptr;
    for (CSpeakerSurround*& s : speakerSurround) {
        delete s;
        s = nullptr;
    }
    for (CMixingMatrix*& m : matrices) {
        delete m;
        m = nullptr;
    }
}

// Only multichannel modes are restricted. Mode 4 accepts any channel count at either rate, while
// mode 2 at 48000 with 6 channels gives kEngineInvalidState.
int32_t CMixerEngine::CheckModeFormat(int32_t rate, int32_t channels) const {
    if (!multichannelMode(mode)) return kEngineOk;
    if (rate != 44100 && rate != 48000) return kEngineInvalidState;
    if (mode == 1 && channels != 6) return kEngineInvalidState;
    if (mode == 2 && channels != 8) return kEngineInvalidState;
    return kEngineOk;
}

// Loads a mixing matrix: the layout tables' default gains and signs, or
// (fromTables false, two inputs) the first two inputs straight to the first
// two outputs at 0 dB with every other cell muted.
int32_t CMixerEngine::LoadMatrix(CMixingMatrix* matrix, int32_t inputs, int32_t outputs, bool fromTables) {
    const RoutingLayout* layout = findRoutingLayout(inputs, outputs);
    if (matrix == nullptr || layout == nullptr) return kModuleFailure;
    if (matrix->SetLayout(inputs, outputs) != 0) return kModuleFailure;
    // n = inputs * outputs must fit in 64; a 6-to-8 layout uses 48 cells.
    MixingCell cells[64];
    int8_t weights[64];
    const int32_t n = inputs * outputs;
    for (int32_t i = 0; i < n; ++i) {
        if (fromTables) {
            cells[i] = {layout->defaultGains[i].mute, layout->defaultGains[i].level};
        } else {
            // Cell i belongs to input i / outputs and output i % outputs. With 6 outputs, i = 7 is
            // input 1 to output 1, so it gets {0, 0}, unmuted; i = 8 gets {1, 0}, muted.
            const bool straight = i / outputs == i % outputs;
            cells[i] = {straight ? 0 : 1, 0};
        }
        // A sign byte of 255 in the table gives the cell weight -1; any other value gives +1.
        weights[i] = layout->signs[i] == 255 ? int8_t(-1) : int8_t(1);
    }
    // SetGains takes the byte size by pointer and may change it, so size is reset to n before the
    // weights, which are one byte per cell.
    int32_t size = n * int32_t(sizeof(MixingCell));
    if (matrix->SetGains(cells, &size) != 0) return kModuleFailure;
    size = n;
    if (matrix->SetCellWeights(weights, &size) != 0) return kModuleFailure;
    return kEngineOk;
}

// The flag is stored even when nothing is loaded now, so FormatModeModules can reapply it once
// mode 4's modules are formatted.
int32_t CMixerEngine::SetUpmixRouting(int32_t flag) {
    upmixRouting = flag;
    if (mode != 4 || modules.matrices[0] == nullptr) return kEngineOk;
    // The two-speaker path reads what the routing feeds it: the upmixer's
    // six channels or the plain stereo pair.
    if (modules.speakerSurround[0] != nullptr) modules.speakerSurround[0]->SetInputType(flag != 0 ? 10 : 8);
    return LoadMatrix(modules.matrices[0], 2, outputChannels, flag != 0);
}

// The modules' part of SetFormat, after the buses and effect chains.
int32_t CMixerEngine::FormatModeModules() {
    // The modules are used without null checks, so Build must have succeeded for the current mode.
    // The decoder calls count success as 1, the other modules' calls as 0.
    const int32_t ch = outputChannels;
    const auto rate = uint32_t(internalRate);
    MultichannelModules& m = modules;
    bool ok = true;
    if (decodingMode(mode)) {
        ok &= m.decoders[0]->InitForRate(rate) == 1 && m.decoders[0]->SetOutputChannels(mode == 2 ? 8 : 6) == 1;
        if (mode == 2) ok &= m.decoders[1]->InitForRate(rate) == 1 && m.decoders[1]->SetOutputChannels(4) == 1;
        for (CVirtualiser* v : m.virtualisers) ok &= v->SetFormat(6, rate) == 0;
    }
    // With a stereo output the bass manager stays unformatted. The crossover is the value last
    // stored by SetCrossover.
    if (multichannelMode(mode) && (ch == 6 || ch == 8)) ok &= m.bassManager->SetFormat(ch, rate, crossover) == 0;
    if (decodingMode(mode)) {
        ok &= m.dynamics->SetFormat(ch, rate) == 0;
        m.dynamics->SetCurve(0, 0, -100 * kDb, -100 * kDb, 1.0f, 1.0f, -1);
        m.dynamics->SetFullScale(float(0x8000), -1);
        m.dynamics->SetStagesEnabled(1, -1);
        ok &= m.surroundDelay->SetFormat(ch, rate) == 0 && m.delayEffect->SetFormat(ch, rate) == 0;
        // Every output channel of the delay effect gets the same delay of 5.
        for (uint32_t c = 0; c < uint32_t(ch); ++c) m.delayEffect->SetChannelDelay(c, 5);
    }
    if (mode == 4) {
        // A stereo output still has the upmixer produce six channels; 6 or 8 outputs pass through
        // unchanged. Matrix 1 then takes those six channels to the outputs.
        ok &= m.upmixer->SetOutputType(ch == 2 ? 6 : ch) == 0 && m.upmixer->SetSampleRate(rate) == 0;
        ok &= SetUpmixRouting(upmixRouting) == kEngineOk;
        ok &= LoadMatrix(m.matrices[1], 6, ch, true) == kEngineOk;
        m.speakerSurround[1]->SetInputType(6);
        for (CSpeakerSurround* s : m.speakerSurround) ok &= s->SetSampleRate(rate) == 0;
    }
    return ok ? kEngineOk : kEngineFailure;
}

// For example, word 16 needs at least four output channels. It switches dynamics, output stages
// and up-converter to four channels using slot 1, and sets chain A and chain B to four channels.
int32_t CMixerEngine::SetSpeakerFlags(uint32_t word) {
    if (!decodingMode(mode)) return kEngineFailure;
    if (std::popcount(word) != 1) return kEngineUnsupported;
    const SpeakerLayout* layout = findSpeakerLayout(word);
    if (layout == nullptr) return kEngineUnsupported;
    // A layout wider than the output has nowhere to go.
    if (layout->decoding > outputChannels) return kEngineFailure;
    speakerFlags = word;
    decodingChannels = layout->decoding;
    const auto rate = uint32_t(internalRate);
    MultichannelModules& m = modules;
    if (m.dynamics->SetFormat(decodingChannels, rate) != 0) return kEngineFailure;
    output.SetFormat(internalRate, outputRate, decodingChannels);
    upConverter = upConverters[converterSlot(decodingChannels)];
    // Bits 1 and 2 reformat virtualiser 0 to six channels; bits 32 and 64 set the bass manager to
    // six or eight.
    if ((word & 3u) != 0 && m.virtualisers[0]->SetFormat(6, rate) != 0) return kEngineFailure;
    if (word == 32 && m.bassManager->SetChannels(6) != 0) return kEngineFailure;
    if (word == 64 && m.bassManager->SetChannels(8) != 0) return kEngineFailure;
    int32_t chA = outputChannels, chB = outputChannels;
    GetEffectChannelLayout(&chA, &chB);
    if (chainA.SetChannels(chA) != 0 || chainB.SetChannels(chB) != 0) return kEngineFailure;
    // The bits per sample come from bytesPerSample * 8. A two-channel chain B still gives the 3D
    // bus six channels.
    if (bus3D.Reformat(internalRate, bytesPerSample * 8, chB == 2 ? 6 : chB, channelMask) != kEngineOk)
        return kEngineFailure;
    return kEngineOk;
}

// Outside the decoding modes both counts equal outputChannels. Inside them, chain A gets 8 for bit
// 64, 2 for bit 8, 4 for bit 16 and 6 otherwise. Chain B takes the table's value, or
// outputChannels when the flags match no entry. For example, flags 2 give 6 and 6.
void CMixerEngine::GetEffectChannelLayout(int32_t* channelsA, int32_t* channelsB) const {
    int32_t a = outputChannels, b = outputChannels;
    if (decodingMode(mode)) {
        a = speakerFlags == 64 ? 8 : speakerFlags == 8 ? 2 : speakerFlags == 16 ? 4 : 6;
        const SpeakerLayout* layout = findSpeakerLayout(speakerFlags);
        if (layout != nullptr) b = layout->chainB;
    }
    if (channelsA != nullptr) *channelsA = a;
    if (channelsB != nullptr) *channelsB = b;
}

int32_t CMixerEngine::SetDecoderMode(int32_t m) {
    // Any value other than 2 or 3 becomes 2. With neither speaker bit 1 nor 2 set, the call
    // returns kEngineInvalidArg and decoderMode is left unchanged.
    const int32_t chosen = m == 2 || m == 3 ? m : 2;
    CMatrixDecoder* first = modules.decoders[0];
    if ((speakerFlags & 1u) != 0) {
        decoderMode = chosen;
        if (first != nullptr) {
            first->SetDecodingMode(chosen);
            first->SetOutputChannels(6);
        }
        // These stored values are not sent to the decoder, because SetMatrixDecoderSetting
        // forwards only while decoderMode is 2.
        if (chosen == 3) {
            matrixSettings[0] = 0;
            matrixSettings[1] = 3;
            matrixSettings[2] = 0;
        }
        if (modules.surroundDelay != nullptr) {
            const int32_t ms = chosen == 3 ? 10 : 0;
            modules.surroundDelay->SetChannelDelay(4, ms);
            modules.surroundDelay->SetChannelDelay(5, ms);
        }
        return kEngineOk;
    }
    if ((speakerFlags & 2u) == 0) return kEngineInvalidArg;
    decoderMode = chosen;
    if (first != nullptr) {
        first->SetDecodingMode(chosen);
        first->SetOutputChannels(8);
    }
    if (modules.decoders[1] != nullptr) modules.decoders[1]->SetDecodingMode(chosen);
    if (modules.surroundDelay != nullptr) modules.surroundDelay->SetChannelDelay(5, chosen == 3 ? 20 : 10);
    return kEngineOk;
}

// Operations 27 to 29: decoder flag 3, dimension and centre width, passed on
// while the decoder runs in mode 2.
int32_t CMixerEngine::SetMatrixDecoderSetting(int32_t which, int32_t value) {
    // The value is stored whatever the decoder mode, but it reaches decoder 0 only in mode 2. In
    // mode 3, which 1 with value 3 is kept without being applied.
    if (which < 0 || which > 2) return kEngineInvalidArg;
    matrixSettings[which] = value;
    CMatrixDecoder* d = modules.decoders[0];
    if (decoderMode != 2 || d == nullptr) return kEngineOk;
    if (which == 0) d->SetControlFlag3(value);
    else if (which == 1) d->SetDimension(value);
    else d->SetCentreWidth(value);
    return kEngineOk;
}

// Operations 31 to 36: channel delay, channel level, bypass, subwoofer, bass
// redirect and large fronts of the bass manager.
int32_t CMixerEngine::SetBassManagerSetting(int32_t which, int32_t a, int32_t b) {
    // Without a bass manager nothing is stored and the call still succeeds. Cases 0 and 1 take a
    // as the channel index and b as the value; the others use only a. The bass manager's results
    // are not checked.
    if (which < 0 || which > 5) return kEngineInvalidArg;
    CBassManager* bass = modules.bassManager;
    if (bass == nullptr) return kEngineOk;
    switch (which) {
    case 0: bass->SetChannelDelay(uint32_t(a), b); break;
    case 1: bass->SetChannelLevel(uint32_t(a), b); break;
    case 2: bass->SetBypass(a); break;
    case 3: bass->SetSubwoofer(a); break;
    case 4: bass->SetBassRedirect(a); break;
    default: bass->SetLargeFronts(a); break;
    }
    return kEngineOk;
}

int32_t CMixerEngine::SetCrossover(int32_t hz) {
    // The value is always kept for FormatModeModules. It is applied now only when a multichannel
    // mode has a bass manager and 6 or 8 output channels, by reformatting with the current
    // channels and internal rate.
    crossover = hz;
    if (multichannelMode(mode) && modules.bassManager != nullptr && (outputChannels == 6 || outputChannels == 8) &&
        modules.bassManager->SetFormat(outputChannels, uint32_t(internalRate), hz) != 0)
        return kEngineFailure;
    return kEngineOk;
}

} // namespace mrv
