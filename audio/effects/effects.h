// The effect modules the engine builds: one header for their declarations and
// factories, so the engine depends on the effects folder, not on its layout.
//
// Every module keeps one lifecycle:
// - creation (a factory through the tagged allocator, or Init / SetSampleRate /
//   SetFormat) allocates and may fail; it reports failure by its status code or
//   a null object and leaves the module unchanged;
// - Reset clears the signal state (delay lines, filter memories, envelopes)
//   and keeps the settings;
// - Process never allocates, locks or calls the operating system, so the
//   engine may call it inside a render pass.
// No module takes a lock: the engine's caller serialises every call on one
// module. Tables shared by all instances are built once and read-only after.
//
// Subfolders: chain/ the two effect chains, reverb/ the environmental reverb
// the chains carry, voice/ the per-voice obstruction and occlusion filters,
// output/ the engine's output stages; further folders hold the building
// blocks and the modules of the other engine modes.
#pragma once

#include "audio/effects/chain/effect_chain.h"
#include "audio/effects/output/dynamic_range_control.h"
#include "audio/effects/output/enhancer.h"
#include "audio/effects/output/equaliser.h"
#include "audio/effects/output/noise_generator.h"
#include "audio/effects/output/stereo_high_pass.h"
#include "audio/effects/voice/obstruction_filter.h"
