// Buffer entry points: alGenBuffers, alDeleteBuffers, alIsBuffer,
// alBufferData, alMrvBufferData, alMrvBufferDataStatic and the
// alBuffer*/alGetBuffer* property forms.
#include "mrv_oal/exports.h"
#include "audio/api/buffer.h"
#include "audio/api/context_base.h"
#include "audio/api/handles.h"
#include "audio/api/name_table.h"
#include "audio/engine/voice_element.h"

#include <cstring>
#include <new>
#include <vector>

namespace mrv {
namespace {

inline void report(ALenum error) {
    if (error != AL_NO_ERROR) setAlError(error);
}

// Every buffer entry point holds the registry lock from lookup to the end of
// its work, so the buffer it found cannot be deleted under it; errors are
// recorded after both locks are left (recording takes earlier locks).
struct RegistryHold {
    os::CLockHold hold{bufferRegistryLock()};
};

bool playableRate(uint32_t rate) { return rate >= uint32_t(kVoiceMinRate) && rate <= kBufferMaxRate; }

ALenum bufferData(ALuint name, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency) {
    RegistryHold registryHold;
    CBuffer* buffer = findBuffer(name);
    if (buffer == nullptr) return AL_INVALID_NAME;
    if (size < 0 || os::isBadReadPtr(data, std::size_t(size))) return AL_INVALID_VALUE;
    os::CLockHold hold(buffer->Lock());
    if (buffer->HasData() && (buffer->PendingCount() > 0 || buffer->QueueRefCount() > 0)) return AL_INVALID_OPERATION;
    // A rate no voice plays would leave the buffer silent and its source
    // never started (below 100 Hz, and 0, which has no chunk to feed).
    if (!playableRate(uint32_t(frequency))) return AL_INVALID_VALUE;
    uint16_t channels, bits;
    switch (format) {
    case AL_FORMAT_MONO8: channels = 1, bits = 8; break;
    case AL_FORMAT_MONO16: channels = 1, bits = 16; break;
    case AL_FORMAT_STEREO8: channels = 2, bits = 8; break;
    case AL_FORMAT_STEREO16: channels = 2, bits = 16; break;
    default: return AL_INVALID_VALUE;
    }
    uint16_t align = uint16_t(channels * bits / 8);
    if (uint32_t(size) % align != 0) return AL_INVALID_VALUE;
    WaveFormatExtensible f{};
    f.format.formatTag = kWaveFormatExtensible;
    f.format.channels = channels;
    f.format.samplesPerSec = uint32_t(frequency);
    f.format.avgBytesPerSec = uint32_t(frequency) * align;
    f.format.blockAlign = align;
    f.format.bitsPerSample = bits;
    f.format.cbSize = kExtensibleCbSize;
    f.validBitsPerSample = bits;
    f.channelMask = channels == 1 ? 4u : 3u;
    f.subFormat = kPcmSubtype;
    return buffer->Store(f, data, uint32_t(size)) ? AL_NO_ERROR : AL_OUT_OF_MEMORY;
}

// `inPlace`: the buffer plays the caller's memory instead of a copy.
ALenum mrvBufferData(ALuint name, const WaveFormatEx* format, const ALvoid* data, ALsizei size, bool inPlace) {
    RegistryHold registryHold;
    CBuffer* buffer = findBuffer(name);
    if (buffer == nullptr) return AL_INVALID_NAME;
    if (size < 0 || os::isBadReadPtr(data, std::size_t(size)) || format == nullptr ||
        os::isBadReadPtr(format, sizeof(WaveFormatEx)))
        return AL_INVALID_VALUE;
    // One copy of the caller's block, read once.
    WaveFormatExtensible f{};
    std::memcpy(&f.format, format, sizeof(WaveFormatEx));
    bool extensible = f.format.formatTag == kWaveFormatExtensible && f.format.cbSize == kExtensibleCbSize;
    if (extensible) {
        if (os::isBadReadPtr(format, sizeof(WaveFormatExtensible))) return AL_INVALID_VALUE;
        std::memcpy(&f, format, sizeof f);
    }
    os::CLockHold hold(buffer->Lock());
    if (buffer->GetState() != AL_UNUSED) return AL_INVALID_OPERATION;
    if (extensible && f.validBitsPerSample > f.format.bitsPerSample) return AL_INVALID_VALUE;
    // Only what a voice plays: a buffer that no source could start would wait
    // for ever. The extensible tag without its extension (taken as 18 bytes,
    // no sub-format) names no sample format and is refused here too.
    if (!isPlayableFormat(f.format) || !playableRate(f.format.samplesPerSec)) return AL_INVALID_VALUE;
    // Whole frames, as alBufferData takes them: a partial last frame is no
    // sample of the format, and a voice is fed whole frames.
    if (uint32_t(size) % f.format.blockAlign != 0) return AL_INVALID_VALUE;
    if (inPlace) {
        buffer->StoreInPlace(f, data, uint32_t(size));
        return AL_NO_ERROR;
    }
    return buffer->Store(f, data, uint32_t(size)) ? AL_NO_ERROR : AL_OUT_OF_MEMORY;
}

ALenum getBufferi(ALuint name, ALenum parameter, ALint* value) {
    RegistryHold registryHold;
    CBuffer* buffer = findBuffer(name);
    if (buffer == nullptr) return AL_INVALID_NAME;
    if (os::isBadWritePtr(value, sizeof(ALint))) return AL_INVALID_VALUE;
    os::CLockHold hold(buffer->Lock());
    // Without data every answer is 0, whatever format an earlier failed fill left.
    const WaveFormatEx& f = buffer->Format().format;
    bool has = buffer->HasData();
    switch (parameter) {
    case AL_FREQUENCY: *value = has ? ALint(f.samplesPerSec) : 0; break;
    case AL_BITS: *value = has ? ALint(f.bitsPerSample) : 0; break;
    case AL_CHANNELS: *value = has ? ALint(f.channels) : 0; break;
    case AL_SIZE: *value = has ? ALint(buffer->Size()) : 0; break;
    default: return AL_INVALID_ENUM;
    }
    return AL_NO_ERROR;
}

// The setters: no buffer property can be set.
ALenum setProperty(ALuint name) {
    RegistryHold registryHold;
    return findBuffer(name) != nullptr ? AL_INVALID_ENUM : AL_INVALID_NAME;
}

// The float and vector getters: no such property exists.
ALenum getUnknown(ALuint name, std::initializer_list<void*> outputs) {
    RegistryHold registryHold;
    if (findBuffer(name) == nullptr) return AL_INVALID_NAME;
    for (void* out : outputs)
        if (os::isBadWritePtr(out, 4)) return AL_INVALID_VALUE;
    return AL_INVALID_ENUM;
}

} // namespace
} // namespace mrv

using namespace mrv;

extern "C" void alGenBuffers(ALsizei n, ALuint* names) {
    if (n == 0) return;
    if (n < 0 || badWriteArray(names, n, sizeof(ALuint))) return report(AL_INVALID_VALUE);
    ALenum error = AL_NO_ERROR;
    try {
        std::vector<CBuffer*> made;
        std::vector<ALuint> given;
        made.reserve(std::size_t(n));
        given.reserve(std::size_t(n));
        for (ALsizei i = 0; i < n && error == AL_NO_ERROR; ++i) {
            auto* b = new (std::nothrow) CBuffer();
            if (b == nullptr)
                error = AL_OUT_OF_MEMORY;
            else
                made.push_back(b);
        }
        if (error == AL_NO_ERROR) {
            RegistryHold registryHold;
            for (CBuffer* b : made) {
                uint32_t name = 0;
                if (!bufferNames().Add(b, name)) {
                    error = AL_OUT_OF_MEMORY;
                    break;
                }
                given.push_back(name);
            }
            if (error != AL_NO_ERROR) {
                for (ALuint name : given) bufferNames().Remove(name);
            } else {
                for (std::size_t i = 0; i < given.size(); ++i) names[i] = given[i];
                made.clear();  // the registry owns them now
            }
        }
        for (CBuffer* b : made) delete b;
    } catch (...) {
        error = AL_OUT_OF_MEMORY;
    }
    report(error);
}

extern "C" void alDeleteBuffers(ALsizei n, const ALuint* names) {
    if (n == 0) return;
    if (n < 0 || badReadArray(names, n, sizeof(ALuint))) return report(AL_INVALID_VALUE);
    // Every context lock, so that no render pass reads a buffer while it goes.
    std::vector<CContextBase*> held;
    if (!lockAllContexts(held)) return report(AL_OUT_OF_MEMORY);
    ALenum error = AL_NO_ERROR;
    {
        RegistryHold registryHold;
        for (ALsizei i = 0; i < n && error == AL_NO_ERROR; ++i) {
            if (names[i] == 0) continue;
            CBuffer* b = findBuffer(names[i]);
            if (b == nullptr)
                error = AL_INVALID_NAME;
            else if (b->GetState() != AL_UNUSED)
                error = AL_INVALID_OPERATION;
        }
        if (error == AL_NO_ERROR) {
            // The caller's array is read again: a buffer that is in use by now
            // (the array changed under us) is never deleted.
            for (ALsizei i = 0; i < n; ++i) {
                CBuffer* b = findBuffer(names[i]);
                if (b != nullptr && b->GetState() == AL_UNUSED) delete bufferNames().Remove(names[i]);
            }
        }
    }
    unlockAllContexts(held);
    report(error);
}

extern "C" ALboolean alIsBuffer(ALuint name) {
    if (name == 0) return AL_TRUE;
    RegistryHold registryHold;
    return findBuffer(name) != nullptr ? AL_TRUE : AL_FALSE;
}

extern "C" void alBufferData(ALuint name, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency) {
    report(bufferData(name, format, data, size, frequency));
}

extern "C" void alMrvBufferData(ALuint name, const WaveFormatEx* format, const ALvoid* data, ALsizei size) {
    report(mrvBufferData(name, format, data, size, false));
}

extern "C" void alMrvBufferDataStatic(ALuint name, const WaveFormatEx* format, const ALvoid* data, ALsizei size) {
    report(mrvBufferData(name, format, data, size, true));
}

extern "C" void alBufferf(ALuint name, ALenum, ALfloat) { report(setProperty(name)); }
extern "C" void alBuffer3f(ALuint name, ALenum, ALfloat, ALfloat, ALfloat) { report(setProperty(name)); }
extern "C" void alBufferfv(ALuint name, ALenum, const ALfloat*) { report(setProperty(name)); }
extern "C" void alBufferi(ALuint name, ALenum, ALint) { report(setProperty(name)); }
extern "C" void alBuffer3i(ALuint name, ALenum, ALint, ALint, ALint) { report(setProperty(name)); }
extern "C" void alBufferiv(ALuint name, ALenum, const ALint*) { report(setProperty(name)); }

extern "C" void alGetBufferf(ALuint name, ALenum, ALfloat* value) { report(getUnknown(name, {value})); }
extern "C" void alGetBufferfv(ALuint name, ALenum, ALfloat* values) { report(getUnknown(name, {values})); }
extern "C" void alGetBuffer3f(ALuint name, ALenum, ALfloat* v1, ALfloat* v2, ALfloat* v3) {
    report(getUnknown(name, {v1, v2, v3}));
}
extern "C" void alGetBuffer3i(ALuint name, ALenum, ALint* v1, ALint* v2, ALint* v3) {
    report(getUnknown(name, {v1, v2, v3}));
}

extern "C" void alGetBufferi(ALuint name, ALenum parameter, ALint* value) {
    report(getBufferi(name, parameter, value));
}

extern "C" void alGetBufferiv(ALuint name, ALenum parameter, ALint* values) {
    bool known;
    {
        RegistryHold registryHold;
        known = findBuffer(name) != nullptr;
    }
    // Recorded with the registry lock left: recording takes the device-list
    // lock, which comes before it, and a thread deleting buffers holds that
    // order.
    if (!known) return report(AL_INVALID_NAME);
    if (parameter < AL_FREQUENCY || parameter > AL_SIZE) return report(AL_INVALID_ENUM);
    report(getBufferi(name, parameter, values));
}
