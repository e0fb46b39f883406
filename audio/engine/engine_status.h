// Status codes of the render engine: buses, voices and the mixer engine
// return one of these from every operation that can fail.
#pragma once

#include <cstdint>

namespace mrv {

inline constexpr int32_t kEngineOk = 0;
inline constexpr int32_t kEngineInvalidArg = 2;
inline constexpr int32_t kEngineUnsupported = 3;
inline constexpr int32_t kEngineNoMemory = 4;
inline constexpr int32_t kEngineNullVoice = 5;
inline constexpr int32_t kEngineInvalidState = 6;
inline constexpr int32_t kEngineVoiceLimit = 7;
inline constexpr int32_t kEngineFailure = 8;
inline constexpr int32_t kEngineOutOfRange = 10;
inline constexpr int32_t kEngineNoEnhancer = int32_t(0xC000009A);

// Voice states.
inline constexpr int32_t kVoiceDetached = 0;
inline constexpr int32_t kVoiceStopped = 1;
inline constexpr int32_t kVoicePlaying = 2;

// 3D modes of a voice.
inline constexpr int32_t kVoice3DAbsolute = 0;
inline constexpr int32_t kVoice3DRelative = 1;
inline constexpr int32_t kVoice3DOff = 2;

} // namespace mrv
