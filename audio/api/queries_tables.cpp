/*
 * Defines the tables of AL and ALC entry points and of enum names with their values, along with
 * the lookups that search them. Each table ends with a null-name entry, and every search loop
 * stops there. findProc and findEnum compare names exactly with strcmp and return the first match;
 * inList compares with ASCII case folding for extension names. The table entries are built from
 * the names declared in the exports header, so each table name is spelled exactly like its symbol.
 */
#include "mrv_oal/exports.h"
#include "audio/api/queries.h"

#include <cstring>

namespace mrv {

// #f stringises the argument, so an entry's name always equals the symbol whose address it holds.
#define MRV_PROC(f) {#f, reinterpret_cast<void*>(&f)}

// In the order applications have always found them.
const ProcEntry kAlProcTable[] = {
    MRV_PROC(alEnable),
    MRV_PROC(alDisable),
    MRV_PROC(alIsEnabled),
    MRV_PROC(alGetString),
    MRV_PROC(alGetBooleanv),
    MRV_PROC(alGetIntegerv),
    MRV_PROC(alGetFloatv),
    MRV_PROC(alGetDoublev),
    MRV_PROC(alGetBoolean),
    MRV_PROC(alGetInteger),
    MRV_PROC(alGetFloat),
    MRV_PROC(alGetDouble),
    MRV_PROC(alGetError),
    MRV_PROC(alIsExtensionPresent),
    MRV_PROC(alGetProcAddress),
    MRV_PROC(alGetEnumValue),
    MRV_PROC(alListenerf),
    MRV_PROC(alListener3f),
    MRV_PROC(alListenerfv),
    MRV_PROC(alListeneri),
    MRV_PROC(alListener3i),
    MRV_PROC(alListeneriv),
    MRV_PROC(alGetListenerf),
    MRV_PROC(alGetListener3f),
    MRV_PROC(alGetListenerfv),
    MRV_PROC(alGetListeneri),
    MRV_PROC(alGetListener3i),
    MRV_PROC(alGetListeneriv),
    MRV_PROC(alGenSources),
    MRV_PROC(alDeleteSources),
    MRV_PROC(alIsSource),
    MRV_PROC(alSourcef),
    MRV_PROC(alSource3f),
    MRV_PROC(alSourcefv),
    MRV_PROC(alSourcei),
    MRV_PROC(alSource3i),
    MRV_PROC(alSourceiv),
    MRV_PROC(alGetSourcef),
    MRV_PROC(alGetSource3f),
    MRV_PROC(alGetSourcefv),
    MRV_PROC(alGetSourcei),
    MRV_PROC(alGetSource3i),
    MRV_PROC(alGetSourceiv),
    MRV_PROC(alSourcePlayv),
    MRV_PROC(alSourceStopv),
    MRV_PROC(alSourceRewindv),
    MRV_PROC(alSourcePausev),
    MRV_PROC(alSourcePlay),
    MRV_PROC(alSourceStop),
    MRV_PROC(alSourceRewind),
    MRV_PROC(alSourcePause),
    MRV_PROC(alSourceQueueBuffers),
    MRV_PROC(alSourceUnqueueBuffers),
    MRV_PROC(alGenBuffers),
    MRV_PROC(alDeleteBuffers),
    MRV_PROC(alIsBuffer),
    MRV_PROC(alBufferData),
    MRV_PROC(alBufferf),
    MRV_PROC(alBuffer3f),
    MRV_PROC(alBufferfv),
    MRV_PROC(alBufferi),
    MRV_PROC(alBuffer3i),
    MRV_PROC(alBufferiv),
    MRV_PROC(alGetBufferf),
    MRV_PROC(alGetBuffer3f),
    MRV_PROC(alGetBufferfv),
    MRV_PROC(alGetBufferi),
    MRV_PROC(alGetBuffer3i),
    MRV_PROC(alGetBufferiv),
    MRV_PROC(alDopplerFactor),
    MRV_PROC(alDopplerVelocity),
    MRV_PROC(alSpeedOfSound),
    MRV_PROC(alDistanceModel),
    MRV_PROC(EAXGet),
    MRV_PROC(EAXSet),
    {nullptr, nullptr},
};

// The ALC entry points, searched by the same findProc as the AL table.
const ProcEntry kAlcProcTable[] = {
    MRV_PROC(alcCreateContext),
    MRV_PROC(alcMakeContextCurrent),
    MRV_PROC(alcProcessContext),
    MRV_PROC(alcSuspendContext),
    MRV_PROC(alcDestroyContext),
    MRV_PROC(alcGetCurrentContext),
    MRV_PROC(alcGetContextsDevice),
    MRV_PROC(alcOpenDevice),
    MRV_PROC(alcCloseDevice),
    MRV_PROC(alcGetError),
    MRV_PROC(alcIsExtensionPresent),
    MRV_PROC(alcGetProcAddress),
    MRV_PROC(alcGetEnumValue),
    MRV_PROC(alcGetString),
    MRV_PROC(alcGetIntegerv),
    MRV_PROC(alcCaptureOpenDevice),
    MRV_PROC(alcCaptureCloseDevice),
    MRV_PROC(alcCaptureStart),
    MRV_PROC(alcCaptureStop),
    MRV_PROC(alcCaptureSamples),
    {nullptr, nullptr},
};

#undef MRV_PROC
// The stringised name is paired with the constant's value from the included headers.
#define MRV_ENUM(e) {#e, e}

const EnumEntry kEnumTable[] = {
    {"AL_INVALID", -1},
    {"ALC_INVALID", 0},
    MRV_ENUM(AL_NONE),
    MRV_ENUM(AL_FALSE),
    MRV_ENUM(ALC_FALSE),
    MRV_ENUM(AL_TRUE),
    MRV_ENUM(ALC_TRUE),
    MRV_ENUM(AL_SOURCE_RELATIVE),
    MRV_ENUM(AL_CONE_INNER_ANGLE),
    MRV_ENUM(AL_CONE_OUTER_ANGLE),
    MRV_ENUM(AL_PITCH),
    MRV_ENUM(AL_POSITION),
    MRV_ENUM(AL_DIRECTION),
    MRV_ENUM(AL_VELOCITY),
    MRV_ENUM(AL_LOOPING),
    MRV_ENUM(AL_BUFFER),
    MRV_ENUM(AL_GAIN),
    MRV_ENUM(AL_MIN_GAIN),
    MRV_ENUM(AL_MAX_GAIN),
    MRV_ENUM(AL_ORIENTATION),
    MRV_ENUM(AL_REFERENCE_DISTANCE),
    MRV_ENUM(AL_ROLLOFF_FACTOR),
    MRV_ENUM(AL_CONE_OUTER_GAIN),
    MRV_ENUM(AL_MAX_DISTANCE),
    MRV_ENUM(AL_SEC_OFFSET),
    MRV_ENUM(AL_SAMPLE_OFFSET),
    MRV_ENUM(AL_BYTE_OFFSET),
    MRV_ENUM(AL_SOURCE_TYPE),
    MRV_ENUM(AL_STATIC),
    MRV_ENUM(AL_STREAMING),
    MRV_ENUM(AL_UNDETERMINED),
    MRV_ENUM(AL_SOURCE_STATE),
    MRV_ENUM(AL_INITIAL),
    MRV_ENUM(AL_PLAYING),
    MRV_ENUM(AL_PAUSED),
    MRV_ENUM(AL_STOPPED),
    MRV_ENUM(AL_BUFFERS_QUEUED),
    MRV_ENUM(AL_BUFFERS_PROCESSED),
    MRV_ENUM(AL_FORMAT_MONO8),
    MRV_ENUM(AL_FORMAT_MONO16),
    MRV_ENUM(AL_FORMAT_STEREO8),
    MRV_ENUM(AL_FORMAT_STEREO16),
    MRV_ENUM(AL_FREQUENCY),
    MRV_ENUM(AL_BITS),
    MRV_ENUM(AL_CHANNELS),
    MRV_ENUM(AL_SIZE),
    MRV_ENUM(AL_UNUSED),
    MRV_ENUM(AL_PENDING),
    MRV_ENUM(AL_PROCESSED),
    MRV_ENUM(ALC_MAJOR_VERSION),
    MRV_ENUM(ALC_MINOR_VERSION),
    MRV_ENUM(ALC_ATTRIBUTES_SIZE),
    MRV_ENUM(ALC_ALL_ATTRIBUTES),
    MRV_ENUM(ALC_DEFAULT_DEVICE_SPECIFIER),
    MRV_ENUM(ALC_DEVICE_SPECIFIER),
    MRV_ENUM(ALC_EXTENSIONS),
    MRV_ENUM(ALC_FREQUENCY),
    MRV_ENUM(ALC_REFRESH),
    MRV_ENUM(ALC_SYNC),
    MRV_ENUM(ALC_MONO_SOURCES),
    MRV_ENUM(ALC_STEREO_SOURCES),
    MRV_ENUM(ALC_CAPTURE_DEVICE_SPECIFIER),
    MRV_ENUM(ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER),
    MRV_ENUM(ALC_CAPTURE_SAMPLES),
    MRV_ENUM(AL_NO_ERROR),
    MRV_ENUM(AL_INVALID_NAME),
    MRV_ENUM(AL_INVALID_ENUM),
    MRV_ENUM(AL_INVALID_VALUE),
    MRV_ENUM(AL_INVALID_OPERATION),
    MRV_ENUM(AL_OUT_OF_MEMORY),
    MRV_ENUM(ALC_NO_ERROR),
    MRV_ENUM(ALC_INVALID_DEVICE),
    MRV_ENUM(ALC_INVALID_CONTEXT),
    MRV_ENUM(ALC_INVALID_ENUM),
    MRV_ENUM(ALC_INVALID_VALUE),
    MRV_ENUM(ALC_OUT_OF_MEMORY),
    MRV_ENUM(AL_VENDOR),
    MRV_ENUM(AL_VERSION),
    MRV_ENUM(AL_RENDERER),
    MRV_ENUM(AL_EXTENSIONS),
    MRV_ENUM(AL_DOPPLER_FACTOR),
    MRV_ENUM(AL_DOPPLER_VELOCITY),
    MRV_ENUM(AL_DISTANCE_MODEL),
    MRV_ENUM(AL_SPEED_OF_SOUND),
    MRV_ENUM(AL_INVERSE_DISTANCE),
    MRV_ENUM(AL_INVERSE_DISTANCE_CLAMPED),
    MRV_ENUM(AL_LINEAR_DISTANCE),
    MRV_ENUM(AL_LINEAR_DISTANCE_CLAMPED),
    MRV_ENUM(AL_EXPONENT_DISTANCE),
    MRV_ENUM(AL_EXPONENT_DISTANCE_CLAMPED),
    {nullptr, 0},
};

#undef MRV_ENUM

// Folds only 'A' to 'Z'; other bytes must match exactly. The loop ends true only when both strings
// end at the same point. Example: "AL_EXT_float32" and "al_ext_FLOAT32" are equal, while "AL_EXT"
// and "AL_EXT_X" differ at the terminator.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Returns true on the first name in `names` that matches; an empty list gives false.
bool inList(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (equalsIgnoringCase(name, n)) return true;
    return false;
}

void* findProc(const ProcEntry* table, const char* name) {
    // Stops at the null-name sentinel, so a name not in the table returns null.
    for (; table->name != nullptr; ++table)
        if (std::strcmp(table->name, name) == 0) return table->function;
    return nullptr;
}

// Searches only kEnumTable. An unknown name gives 0, which the caller cannot tell apart from an
// entry whose value is 0.
int findEnum(const char* name) {
    for (const EnumEntry* e = kEnumTable; e->name != nullptr; ++e)
        if (std::strcmp(e->name, name) == 0) return e->value;
    return 0;
}

} // namespace mrv
