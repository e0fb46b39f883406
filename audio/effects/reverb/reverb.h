// Environmental reverb: a fixed-point feedback-delay network for 2, 4, 6 or 8
// interleaved 32-bit channels, driven by the fourteen listener properties of
// the EAX 2.0 listener record (Room, RoomHF, ..., Flags) and one output level.
//
// Contract:
// - Life: construct (off, no memory) -> Init (memory, 48000 Hz, 2 channels)
//   -> SetSampleRate / SetChannels -> SetProperties -> Process. Init and the
//   setters allocate nothing after Init; Process never allocates, locks or
//   calls the operating system.
// - Samples: Process reads interleaved int32 frames and clamps each channel
//   to the 16-bit range (the engine hands it the 3D bus shifted down to that
//   scale). Output = clamped dry value + wet signal, saturated to int32; the
//   dry path is exact. in and out may be the same buffer.
// - While not enabled Process copies in to out (nothing when they are the
//   same buffer). The owner switches it on (SetEnabled), normally after the
//   first successful property set.
// - Rates 8000..48000 Hz map to nine rate classes (48000, 44100, 32000,
//   24000, 22050, 16000, 12000, 11025, 8000 Hz); every design uses the class's
//   nominal rate. A change of class clears the delay memory (when it was
//   used) and snaps every smoothed value to its target; property changes are
//   smoothed frame by frame.
// - Threading: none inside; the engine's caller serialises every call. The
//   sine table is built once (by its first user) and read-only after.
// Status codes: 0 success, 1 out of memory, 2 no memory (Init failed or not
// run), 3 unsupported rate, 5 unsupported channel count, 6 null value
// pointer, 7 unknown property id, 8 value out of range. A refused call
// changes nothing.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

// The listener record, 56 bytes, in its published order.
struct ReverbProperties {
    int32_t room;                // mB, -10000..0
    int32_t roomHF;              // mB, -10000..0
    float roomRolloffFactor;     // 0..10, stored only
    float decayTime;             // s, 0.1..20
    float decayHFRatio;          // 0.1..2
    int32_t reflections;         // mB, -10000..1000
    float reflectionsDelay;      // s, 0..0.3
    int32_t reverb;              // mB, -10000..2000
    float reverbDelay;           // s, 0..0.1
    uint32_t environment;        // 0..25
    float environmentSize;       // m, 1..100
    float environmentDiffusion;  // 0..1
    float airAbsorptionHF;       // mB, -100..0
    uint32_t flags;              // bits 0x01..0x20 only
};
static_assert(sizeof(ReverbProperties) == 56);

// Property ids: the EAX 2.0 listener numbering plus the output level.
enum ReverbPropertyId : int32_t {
    kReverbNone = 0,
    kReverbAll = 1,
    kReverbRoom,
    kReverbRoomHF,
    kReverbRoomRolloffFactor,
    kReverbDecayTime,
    kReverbDecayHFRatio,
    kReverbReflections,
    kReverbReflectionsDelay,
    kReverbReverb,
    kReverbReverbDelay,
    kReverbEnvironment,
    kReverbEnvironmentSize,
    kReverbEnvironmentDiffusion,
    kReverbAirAbsorptionHF,
    kReverbFlags,
    kReverbOutputLevel, // float 0..1.5, the wet signal's gain
};

// Flags bits.
inline constexpr uint32_t kReverbFlagDecayTimeScale = 0x01;
inline constexpr uint32_t kReverbFlagReflectionsScale = 0x02;
inline constexpr uint32_t kReverbFlagReflectionsDelayScale = 0x04;
inline constexpr uint32_t kReverbFlagReverbScale = 0x08;
inline constexpr uint32_t kReverbFlagReverbDelayScale = 0x10;
inline constexpr uint32_t kReverbFlagDecayHFLimit = 0x20;

// The default listener record.
extern const ReverbProperties kReverbDefaults;

// Quarter sine wave, 4097 entries: truncate(sin(pi i / 8192) x 8192 sqrt 2).
// Shared with the pitch shifter; built on first use.
const int16_t* effectSineTable();

struct ReverbState;

class CReverbCore {
public:
    CReverbCore();
    virtual ~CReverbCore();
    CReverbCore(const CReverbCore&) = delete;
    CReverbCore& operator=(const CReverbCore&) = delete;

    // Allocates the state and delay memory on first use (1 on failure, with
    // nothing kept), then SetSampleRate(48000) and SetChannels(2).
    virtual int32_t Init();
    // 2, 4, 6 or 8 (0); other counts 5; 2 without memory.
    virtual int32_t SetChannels(int32_t channels);
    // Releases the state and delay memory.
    virtual void Free();

    // 0; 2 without memory; 3 unless 8000 <= rate <= 48000.
    int32_t SetSampleRate(int32_t rate);
    // id 0 accepts anything; 1 the whole record (every field in range, or
    // nothing is set); 2..15 one field; 16 the output level. Ranges are
    // inclusive and refuse NaN. 0, 2, 6, 7 or 8.
    int32_t SetProperties(int32_t id, const void* value);
    // id 1 the record, 2..15 one field, 16 the output level; 0 for id 0.
    // 6 null pointer, 7 unknown id.
    int32_t GetProperties(int32_t id, void* value) const;
    // Redesigns what property `id` affects. 0; 2 without memory; 3 no rate.
    int32_t Recompute(int32_t id);
    // Zeroes the delay memory and the filter memories.
    void Clear();

    void SetEnabled(bool on) { enabled_ = on ? 1 : 0; }
    bool IsEnabled() const { return enabled_ != 0; }
    int32_t Channels() const { return channels_; }
    const ReverbProperties& Properties() const { return properties_; }
    // True while a tap gain, tap delay, line gain or line length is still
    // moving toward its target.
    bool Smoothing() const;
    // True while the delay memory or a filter memory holds anything, that
    // is while silence processed from here on would still give a tail;
    // false once all of it has died away (or was cleared), when silence in
    // gives silence out for good. Reads the whole delay memory: for an
    // occasional check, not for every block.
    bool HoldsSound() const;

    // in, out: frames x Channels() int32 samples, may be the same buffer.
    // A channel count other than 2, 4, 6 or 8 writes nothing while enabled.
    void Process(const int32_t* in, int32_t* out, int32_t frames);

protected:
    ReverbState* state_ = nullptr;
    ReverbProperties properties_;
    int32_t channels_ = 0;
    int32_t enabled_ = 0;
    float outputLevel_ = 1.0f;
    int32_t outputGain_ = 4096; // Q12

private:
    template <int C> void ProcessFrames(const int32_t* in, int32_t* out, int32_t frames);
    void LoadEnvironment(uint32_t environment);
    void RescaleEnvironment();
};

// The reverb as the effect chain holds it: the core plus a small per-channel
// work area (96 words split evenly over the channels) that its Init
// allocates once.
class CReverb : public CReverbCore {
public:
    CReverb() = default;
    ~CReverb() override;
    // The core's Init, then the work area once (1 on failure).
    int32_t Init() override;
    int32_t SetChannels(int32_t channels) override;
    void Free() override;

private:
    int32_t* work_ = nullptr;
    int32_t sliceWords_ = 0;
};

} // namespace mrv
