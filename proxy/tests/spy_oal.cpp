// A stand-in for the audio library (see spy_api.h). Built in three forms:
// with the EAX pair (SPY_WITH_EAX); without EAX, the source event and
// alcMrvSetInteger (SPY_PLAIN); without alMrvBufferData (SPY_NO_BUFFER_DATA).
#include "mrv_oal/al.h"
#include "proxy/tests/spy_api.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Recursive because calls re-enter it on the same thread while holding it: alGetSourcei calls
// spyPlay, spyPlay calls spyRender, and alSourceStop, alSourcePause and alSourcei render a pending
// pass first.
std::recursive_mutex g_lock;
// The record that tests read through spyState; spyReset replaces it wholesale.
spy::State g_state;
// Bytes copied by alMrvBufferData, keyed by buffer name; queued playback reads them through each
// source's queue.
std::map<uint32_t, std::vector<uint8_t>> g_buffers;
// Buffers that play the caller's memory in place.
struct InPlace {
    // The caller's memory, read at each render as it is at that moment, not copied.
    const uint8_t* data;
    size_t size;
    size_t align;
    // Computed as (rate / 100) × block alignment in whole frames: 44100 Hz mono 16-bit gives 441 ×
    // 2 = 882.
    size_t tenMs; // bytes of 10 ms
};
// alSourcei(AL_BUFFER) gives a source a single buffer only if its name is a key here; any other
// name leaves the source with 0.
std::map<uint32_t, InPlace> g_inPlace;
// Per source: alMrvSourcePlayed's count and alMrvSourceStopFlag's flag (maps:
// their words stay where they are).
std::map<uint32_t, ALuint> g_played;
// A nonzero word stops a playing or paused in-place source at the start of its next spyRender;
// alSourcePlay lowers it.
std::map<uint32_t, ALuint> g_stopFlags;
// Holds the first error raised since the last alGetError; later ones are dropped by fail.
ALenum g_error = AL_NO_ERROR;
// Names only grow and are not reset by spyReset, so a name is never handed out twice; sources
// start at 100 and buffers at 1000.
uint32_t g_nextSource = 100;
uint32_t g_nextBuffer = 1000;
// Only its address is used, as the device handle every alcOpenDevice returns.
int g_deviceCell;

// Counts the call in callsWithoutContext when no context exists, then finds the first non-deleted
// record with that name; deleted ones stay in the vector and are skipped.
spy::SourceState* find(ALuint name) {
    if (g_state.contexts == 0) ++g_state.callsWithoutContext;
    for (auto& s : g_state.sources)
        if (s.name == name && !s.deleted) return &s;
    return nullptr;
}

// Formats into 256 bytes, so longer log lines are cut off.
void log(const char* fmt, ...) {
    char text[256];
    va_list a;
    va_start(a, fmt);
    std::vsnprintf(text, sizeof text, fmt, a);
    va_end(a);
    g_state.log.push_back(text);
}

#define SPY extern "C" __declspec(dllexport)
#define GUARD std::lock_guard<std::recursive_mutex> guard(g_lock)

// Keeps the first error only: a second failure before alGetError leaves the first one reported.
void fail(ALenum e) {
    if (g_error == AL_NO_ERROR) g_error = e;
}

// The sub-formats libraryTakes accepts under the 0xFFFE tag: one picks floats, the other integers,
// and any other sub-format is refused.
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

#ifndef SPY_NO_BUFFER_DATA
// The audio library's rules for a format block given to alMrvBufferData:
// what its voices play (tag and sub-format, 8-, 16-, 24- or 32-bit integers
// or 32-bit floats, valid bits, block alignment, channels, 100..192000 Hz).
bool libraryTakes(const WAVEFORMATEX* f) {
    if (f == nullptr) return false;
    bool isFloat = f->wFormatTag == 3;
    // An extensible block must carry exactly 22 extra bytes; its sub-format decides float or
    // integer, and its valid bits may not exceed the container's bits.
    if (f->wFormatTag == 0xFFFE) {
        if (f->cbSize != 22) return false;
        auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        isFloat = IsEqualGUID(x->SubFormat, kSubtypeFloat);
        if (!isFloat && !IsEqualGUID(x->SubFormat, kSubtypePcm)) return false;
        if (x->Samples.wValidBitsPerSample > f->wBitsPerSample) return false;
    } else if (f->wFormatTag != 1 && f->wFormatTag != 3) {
        return false;
    }
    const WORD bits = f->wBitsPerSample;
    // Floats only as 32 bits; integers as 8, 16, 24 or 32. A 24-bit float block is refused, a
    // 24-bit integer one taken.
    if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
    // The block must be exactly one frame: stereo 16-bit needs 2 × 2 = 4.
    if (f->nBlockAlign != f->nChannels * (bits / 8)) return false;
    if (f->nSamplesPerSec < 100 || f->nSamplesPerSec > 192000) return false;
    // Only 1, 2, 4, 6 or 8 channels; 3, 5 or 7 are refused even with a valid rate and size.
    switch (f->nChannels) {
    case 1: case 2: case 4: case 6: case 8: return true;
    default: return false;
    }
}
#endif

} // namespace

// Takes the hold (under the spy's lock) and waits at it without the lock.
void waitAt(spy::Hold h) {
    // A hold with no `reached` event is not armed: the call goes on at once.
    if (h.reached == nullptr) return;
    SetEvent(h.reached);
    // Waits 10 s at most, so a test that never sets `release` delays the call but does not block
    // it for good.
    WaitForSingleObject(h.release, 10000);
}
void holdAt(spy::Hold& hold) {
    spy::Hold h;
    {
        GUARD;
        // Taking the hold under the lock and clearing it means only one call waits at it; the wait
        // itself is outside the lock so the test can use the spy meanwhile.
        h = std::exchange(hold, spy::Hold{});
    }
    waitAt(h);
}
// `which` picks the hold field of the source: onOffset or onStateQuery.
void holdSource(ALuint name, spy::Hold spy::SourceState::*which) {
    spy::Hold h;
    {
        GUARD;
        if (spy::SourceState* s = find(name)) h = std::exchange(s->*which, spy::Hold{});
    }
    waitAt(h);
}

SPY spy::State* spyState() { return &g_state; }

// Clears the record and all buffers; the name counters, the current context and the played and
// stop-flag words survive.
SPY void spyReset() {
    GUARD;
    g_state = spy::State{};
    g_buffers.clear();
    g_inPlace.clear();
    // The count and flag words are kept: a stream of the test before may
    // still read its count or raise its flag, and names are never reused.
    g_error = AL_NO_ERROR;
}


// Declared ahead so spyPlay can hand an in-place source to it.
SPY int spyRender(uint32_t source, size_t bytes);

SPY void spyPlay(uint32_t source, int n) {
    GUARD;
    spy::SourceState* s = find(source);
    if (s == nullptr) return;
    // An in-place source renders n × tenMs bytes in a single pass, so a pending first-pass limit
    // applies to the whole amount.
    if (s->buffer != 0) {
        spyRender(source, static_cast<size_t>(n) * g_inPlace[s->buffer].tenMs);
        return;
    }
    // Unlike spyRender this does not look at the state: each of the next n unplayed entries is
    // copied whole, the first from its partly rendered offset.
    for (int i = 0; i < n && s->processed < static_cast<int>(s->queue.size());) {
        const auto& data = g_buffers[s->queue[s->processed]];
        s->heard.insert(s->heard.end(), data.begin() + static_cast<std::ptrdiff_t>(s->offset), data.end());
        s->offset = 0;
        ++s->processed;
        ++i;
    }
    // The event is set even when nothing was played, e.g. n = 0 or an empty queue.
    if (s->processed == static_cast<int>(s->queue.size())) s->state = AL_STOPPED;
    if (s->event != nullptr) SetEvent(s->event);
}

SPY int spyRender(uint32_t source, size_t bytes) {
    GUARD;
    spy::SourceState* s = find(source);
    if (s == nullptr) return 0;
    int finished = 0;
    if (s->buffer != 0) {
        const InPlace& b = g_inPlace[s->buffer];
        // A stop flag raised since the last pass stops the source first.
        if (g_stopFlags[s->name] != 0) {
            g_stopFlags[s->name] = 0;
            // flagStops counts only flags that stopped a running source; a flag raised over a
            // stopped one is just cleared.
            if (s->state == AL_PLAYING || s->state == AL_PAUSED) {
                s->state = AL_STOPPED;
                s->leadLeft = s->tailLeft = 0;
                ++s->flagStops;
            }
        }
        // Only the first pass after a start is limited: with firstPass 441 and 2-byte frames the
        // limit is 882, so a 5292-byte pass gets 4410 bytes of leading silence, then 882 of the
        // buffer.
        if (s->state == AL_PLAYING && s->startPending) {
            s->startPending = false;
            const size_t limit = static_cast<size_t>(s->firstPass) * b.align;
            // A firstPass of 0 sets no lead: the whole pass takes the buffer.
            if (s->firstPass > 0 && bytes > limit) s->leadLeft = bytes - limit;
        }
        // Each round spends part of `bytes` on one thing, in this order: the tail, the lead's
        // silence, then the buffer; it ends when bytes run out or the source stops.
        while (bytes > 0 && s->state == AL_PLAYING) {
            if (s->tailLeft > 0 && s->looping == 1) {
                // Looping again during the tail: the buffer plays on at once.
                s->tailLeft = 0;
                s->cursor = 0;
            }
            if (s->tailLeft > 0) {
                // The tail: the voice's chain empties (nothing of the buffer).
                const size_t take = std::min(bytes, s->tailLeft);
                s->tailLeft -= take;
                bytes -= take;
                if (s->tailLeft == 0) s->state = AL_STOPPED;
                continue;
            }
            if (s->leadLeft > 0) {
                const size_t take = std::min(bytes, s->leadLeft);
                // Lead silence is recorded in `silences` at the current end of `heard` but adds no
                // bytes to `heard`.
                s->silences.push_back({s->heard.size(), take});
                s->leadLeft -= take;
                bytes -= take;
                continue;
            }
            // Takes up to the buffer's end; the rest of the pass goes to the next round after a
            // wrap, the tail or the stop.
            const size_t take = std::min(bytes, b.size - s->cursor);
            s->heard.insert(s->heard.end(), b.data + s->cursor, b.data + s->cursor + take);
            // The ALuint word wraps at 2^32 as the pass adds to it.
            g_played[s->name] += static_cast<ALuint>(take);
            s->cursor += take;
            bytes -= take;
            // At the end: looping wraps to 0, a one-shot with a tail enters it and stays
            // AL_PLAYING, anything else stops.
            if (s->cursor == b.size) {
                ++finished;
                if (s->looping == 1)
                    s->cursor = 0;
                else if (s->tail > 0)
                    s->tailLeft = s->tail;
                else
                    s->state = AL_STOPPED;
            }
        }
        // Whatever the pass could not place goes into `heard` as zeros, marked as a hole and
        // counted as starved, so played() can take it out again.
        if (bytes > 0) s->holes.push_back({s->heard.size(), bytes});
        s->heard.insert(s->heard.end(), bytes, 0);
        s->starved += bytes;
        // The event is set only when at least one buffer was finished in this pass.
        if (finished > 0 && s->event != nullptr) SetEvent(s->event);
        return finished;
    }
    // Queued playback: a pass may finish several entries and stops the source once every entry is
    // processed.
    while (bytes > 0 && s->state == AL_PLAYING) {
        if (s->processed == static_cast<int>(s->queue.size())) {
            s->state = AL_STOPPED;
            break;
        }
        const auto& data = g_buffers[s->queue[s->processed]];
        // Continues the head unplayed entry from `offset`, so a pass may end inside an entry.
        const size_t take = std::min(bytes, data.size() - s->offset);
        auto from = data.begin() + static_cast<std::ptrdiff_t>(s->offset);
        s->heard.insert(s->heard.end(), from, from + static_cast<std::ptrdiff_t>(take));
        s->offset += take;
        bytes -= take;
        if (s->offset == data.size()) {
            s->offset = 0;
            ++s->processed;
            ++finished;
        }
    }
    // A pass that ends exactly at the last entry's end stops the source here, since the loop ended
    // on bytes before seeing the empty queue.
    if (s->state == AL_PLAYING && s->processed == static_cast<int>(s->queue.size())) s->state = AL_STOPPED;
    if (bytes > 0) s->holes.push_back({s->heard.size(), bytes});
    s->heard.insert(s->heard.end(), bytes, 0);
    s->starved += bytes;
    if (finished > 0 && s->event != nullptr) SetEvent(s->event);
    return finished;
}

// Only for a playing in-place source; the cursor wraps modulo the buffer: cursor 0 moved by 2^30
// on 40000 bytes lands at 21824, and nothing goes to `heard`.
SPY void spySkip(uint32_t source, uint64_t bytes) {
    GUARD;
    spy::SourceState* s = find(source);
    if (s == nullptr || s->buffer == 0 || s->state != AL_PLAYING) return;
    const InPlace& b = g_inPlace[s->buffer];
    s->cursor = static_cast<size_t>((s->cursor + bytes) % b.size);
    g_played[s->name] += static_cast<ALuint>(bytes); // round at 2^32, as the library's word does
}

// Contexts and devices.
SPY ALCdevice* alcOpenDevice(const ALCchar* name) {
    GUARD;
    // A null name is recorded as an empty string.
    g_state.openedDevice = name != nullptr ? name : "";
    ++g_state.devicesOpen;
    return reinterpret_cast<ALCdevice*>(&g_deviceCell);
}
SPY ALCboolean alcCloseDevice(ALCdevice*) {
    GUARD;
    --g_state.devicesOpen;
    return 1;
}
// Each context gets its own heap cell, freed by alcDestroyContext; `contexts` counts the live
// ones.
SPY ALCcontext* alcCreateContext(ALCdevice*, const ALCint*) {
    GUARD;
    ++g_state.contexts;
    // A cell of its own, so that each context counts its own sources.
    return reinterpret_cast<ALCcontext*>(new int(0));
}
SPY void alcDestroyContext(ALCcontext* c) {
    GUARD;
    --g_state.contexts;
    delete reinterpret_cast<int*>(c);
}
ALCcontext* g_current = nullptr;
// Not under the lock; alGenSources tags new sources with this pointer.
SPY ALCboolean alcMakeContextCurrent(ALCcontext* c) {
    g_current = c;
    return 1;
}
SPY ALCcontext* alcGetCurrentContext() { return g_current; }
#ifndef SPY_PLAIN
// Only the two parameters are recorded; any other is ignored.
SPY void alcMrvSetInteger(ALCenum p, ALCint v) {
    GUARD;
    if (p == ALC_BUFFER_MS_MRV) g_state.setBufferMs = v;
    if (p == ALC_MIN_FILL_MS_MRV) g_state.setMinFillMs = v;
}
#endif
// Reading clears the error, so a second call returns AL_NO_ERROR.
SPY ALenum alGetError() {
    GUARD;
    ALenum e = g_error;
    g_error = AL_NO_ERROR;
    return e;
}
SPY ALboolean alIsExtensionPresent(const ALchar* name) {
#ifdef SPY_WITH_EAX
    // Only the exact name "EAX2.0" is reported present in this build.
    return name != nullptr && std::strcmp(name, "EAX2.0") == 0;
#else
    (void)name;
    return 0;
#endif
}

// Listener and global state.
SPY void alListenerfv(ALenum p, const ALfloat* v) {
    GUARD;
    // 12 bytes are three floats; orientation below copies six (24 bytes).
    if (p == AL_POSITION) std::memcpy(g_state.listenerPosition, v, 12), log("listener position %g %g %g", v[0], v[1], v[2]);
    if (p == AL_VELOCITY) std::memcpy(g_state.listenerVelocity, v, 12), log("listener velocity");
    if (p == AL_ORIENTATION) std::memcpy(g_state.listenerOrientation, v, 24), log("listener orientation");
}
SPY void alDopplerFactor(ALfloat f) {
    GUARD;
    g_state.dopplerFactor = f;
    log("doppler factor %g", f);
}
SPY void alDopplerVelocity(ALfloat f) {
    GUARD;
    g_state.dopplerVelocity = f;
    log("doppler velocity %g", f);
}

// Sources.
SPY void alGenSources(ALsizei n, ALuint* names) {
    // Counts live sources of the current context only; a request that would pass the cap, e.g. 3
    // with 64 live, makes none and raises AL_OUT_OF_MEMORY.
    GUARD;
    int live = 0;
    for (const auto& s : g_state.sources)
        if (!s.deleted && s.context == g_current) ++live;
    if (live + n > spy::kSourcesPerContext) {
        ++g_state.sourcesRefused;
        return fail(AL_OUT_OF_MEMORY);
    }
    for (ALsizei i = 0; i < n; ++i) {
        spy::SourceState s;
        s.name = g_nextSource++;
        s.context = g_current;
        g_state.sources.push_back(s);
        names[i] = s.name;
    }
}
// Deleting only marks the record, so find skips it and alGenSources stops counting it.
SPY void alDeleteSources(ALsizei n, const ALuint* names) {
    GUARD;
    for (ALsizei i = 0; i < n; ++i)
        if (auto* s = find(names[i])) s->deleted = true;
}
SPY void alSourcef(ALuint name, ALenum p, ALfloat v) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    // Parameters outside this list are ignored without an error.
    switch (p) {
    case AL_GAIN: s->gain = v; break;
    case AL_PITCH: s->pitch = v; break;
    case AL_ROLLOFF_FACTOR: s->rolloff = v; break;
    case AL_CONE_INNER_ANGLE: s->inner = v; break;
    case AL_CONE_OUTER_ANGLE: s->outer = v; break;
    case AL_CONE_OUTER_GAIN: s->outerGain = v; break;
    case AL_MAX_DISTANCE: s->maxDistance = v; break;
    case AL_REFERENCE_DISTANCE: s->refDistance = v; break;
    default: break;
    }
}
SPY void alSourcefv(ALuint name, ALenum p, const ALfloat* v) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    if (p == AL_POSITION) std::memcpy(s->position, v, 12), log("source position %g %g %g", v[0], v[1], v[2]);
    if (p == AL_VELOCITY) std::memcpy(s->velocity, v, 12);
    if (p == AL_DIRECTION) std::memcpy(s->direction, v, 12);
}
SPY void alSourcei(ALuint name, ALenum p, ALint v) {
    // The hold waits before the lock is taken, so the test acts between the proxy's call and its
    // effect.
    if (p == AL_SAMPLE_OFFSET)
        holdSource(name, &spy::SourceState::onOffset);
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    switch (p) {
    case AL_PAN_MRV: s->pan = v; break;
    case AL_2D_SOURCE_MRV: s->is2d = v; break;
    case AL_SOURCE_RELATIVE: s->relative = v; break;
    case AL_3D_DISABLED_MRV: s->disabled3d = v; break;
    case AL_LOOPING: s->looping = v; break;
    case AL_BUFFER:
        // A source that plays or is paused keeps its buffer and raises AL_INVALID_OPERATION.
        if (s->state == AL_PLAYING || s->state == AL_PAUSED) return fail(AL_INVALID_OPERATION);
        // Setting a buffer drops the queue, and an in-place buffer starts at byte 0.
        s->queue.clear(), s->processed = 0;
        s->buffer = g_inPlace.count(static_cast<uint32_t>(v)) ? static_cast<uint32_t>(v) : 0;
        s->cursor = 0;
        break;
    case AL_SAMPLE_OFFSET:
        // The offset is kept only for in-place sources; queued sources ignore it.
        if (s->buffer == 0) break;
        // The pending render runs before the move and only while playing, so the old place is
        // heard first.
        if (s->renderOnOffset > 0) {
            const size_t bytes = s->renderOnOffset;
            s->renderOnOffset = 0;
            if (s->state == AL_PLAYING) spyRender(name, bytes);
        }
        // The offset is in frames: 441 frames of 2 bytes put the cursor at byte 882.
        s->cursor = static_cast<size_t>(v) * g_inPlace[s->buffer].align;
        s->tailLeft = 0; // a source in its tail plays on from there
        // Set while stopped or initial, the offset makes the next alSourcePlay start there; set
        // while running it takes effect at once.
        s->offsetSet = s->state != AL_PLAYING && s->state != AL_PAUSED;
        // The played count restarts from 0 at the new place.
        g_played[s->name] = 0;
        break;
    case AL_FIRST_PASS_MRV: s->firstPass = v; break;
    default: break;
    }
}
SPY void alGetSourcei(ALuint name, ALenum p, ALint* v) {
    // The hold is taken before the lock, as for the offset.
    if (p == AL_SOURCE_STATE)
        holdSource(name, &spy::SourceState::onStateQuery);
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr || v == nullptr) return;
    // Each AL_BUFFERS_PROCESSED query counts one look.
    if (p == AL_BUFFERS_PROCESSED) *v = s->processed, ++s->queries;
    // The extra plays run before the state is read, so the state returned already reflects them.
    if (p == AL_SOURCE_STATE && s->playOnStateQuery > 0) {
        int n = s->playOnStateQuery;
        s->playOnStateQuery = 0;
        spyPlay(name, n);
    }
    if (p == AL_SOURCE_STATE) *v = s->state;
    if (p == AL_SOURCE_STATE && s->buffer != 0) ++s->queries; // a stream's look
    if (p == AL_SAMPLE_OFFSET && s->buffer != 0) {
        const InPlace& b = g_inPlace[s->buffer];
        // Stopped, the library stands past its buffer's end.
        *v = static_cast<ALint>((s->state == AL_STOPPED ? b.size : s->cursor) / b.align);
    }
    if (p == AL_BYTE_OFFSET) {
        // As the library counts it: the played entries still queued, and
        // what was taken of the current one.
        size_t bytes = 0;
        // Counts every processed entry still queued and the part taken of the next one; unqueued
        // entries drop out of the sum.
        for (int i = 0; i < s->processed; ++i) bytes += g_buffers[s->queue[static_cast<size_t>(i)]].size();
        *v = static_cast<ALint>(bytes + (s->processed < static_cast<int>(s->queue.size()) ? s->offset : 0));
    }
}
SPY void alSourcePlay(ALuint name) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    // Each refusal consumes one of refusePlays and leaves the source stopped with its stop flag
    // lowered.
    if (s->refusePlays > 0) {
        // As the library when it cannot start a source: stopped, and an error.
        --s->refusePlays;
        s->state = AL_STOPPED;
        g_stopFlags[s->name] = 0;
        return fail(AL_OUT_OF_MEMORY);
    }
    // Like OpenAL: playing a stopped source plays its whole queue again.
    if (s->state == AL_STOPPED) s->processed = 0;
    // A paused in-place source resumes where it stood; otherwise the cursor goes to 0 unless an
    // offset was set while stopped.
    if (s->buffer != 0 && s->state != AL_PAUSED) {
        // From the start, or from the offset set meanwhile, after its lead-in.
        if (s->state == AL_PLAYING || !s->offsetSet) s->cursor = 0;
        // A start from a non-playing state arms the first-pass limit and restarts the played
        // count; a Play while playing only rewinds.
        if (s->state != AL_PLAYING) s->startPending = true, s->leadLeft = 0, g_played[s->name] = 0;
        s->offsetSet = false;
        s->tailLeft = 0;
    }
    g_stopFlags[s->name] = 0; // a stop asked for before is overtaken
    s->state = AL_PLAYING;
    ++s->plays;
}
SPY void alSourceStop(ALuint name) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    // Renders what was pending first, only if the source still plays, so that render counts before
    // the stop.
    if (s->renderOnStop > 0) {
        const size_t bytes = s->renderOnStop;
        s->renderOnStop = 0;
        if (s->state == AL_PLAYING) spyRender(name, bytes);
    }
    s->state = AL_STOPPED;
    // All queued entries count as processed, so the proxy can unqueue every one.
    s->processed = static_cast<int>(s->queue.size());
    s->offset = 0;
    s->leadLeft = 0;
    s->tailLeft = 0;
    s->offsetSet = false;
}
SPY void alSourcePause(ALuint name) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    // As for the stop: the pending render runs first and only while playing.
    if (s->renderOnPause > 0) {
        const size_t bytes = s->renderOnPause;
        s->renderOnPause = 0;
        if (s->state == AL_PLAYING) spyRender(name, bytes);
    }
    // Only a playing source becomes paused; other states stay as they are.
    if (s->state == AL_PLAYING) s->state = AL_PAUSED;
}
SPY void alSourceStopv(ALsizei n, const ALuint* names) {
    for (ALsizei i = 0; i < n; ++i) alSourceStop(names[i]);
}
SPY void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers) {
    // The hold comes before the lock and is shared by all sources: the first queue call after
    // arming it waits.
    holdAt(g_state.onQueue);
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    for (ALsizei i = 0; i < n; ++i) s->queue.push_back(buffers[i]);
}
SPY void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return;
    // Unqueues from the head, at most the processed entries; slots of `buffers` past them are left
    // untouched.
    for (ALsizei i = 0; i < n && s->processed > 0; ++i) {
        buffers[i] = s->queue.front();
        s->queue.erase(s->queue.begin());
        --s->processed;
    }
}
SPY const volatile ALuint* alMrvSourcePlayed(ALuint name) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return nullptr;
    // Creates the word on first ask; std::map nodes do not move, so the pointer stays valid while
    // other words are added.
    return &g_played[name];
}
SPY volatile ALuint* alMrvSourceStopFlag(ALuint name) {
    GUARD;
    spy::SourceState* s = find(name);
    if (s == nullptr) return nullptr;
    return &g_stopFlags[name];
}
#ifndef SPY_PLAIN
SPY void alMrvSourceEvent(ALuint name, void* event) {
    GUARD;
    // Stores the handle only; the spy sets it and never closes it.
    if (spy::SourceState* s = find(name)) s->event = static_cast<HANDLE>(event);
}
#endif

// Buffers.
SPY void alGenBuffers(ALsizei n, ALuint* names) {
    GUARD;
    // Names only: a buffer has no bytes until alMrvBufferData or alMrvBufferDataStatic.
    for (ALsizei i = 0; i < n; ++i) names[i] = g_nextBuffer++;
}
SPY void alDeleteBuffers(ALsizei n, const ALuint* names) {
    GUARD;
    // Counted like source calls when no context exists.
    if (g_state.contexts == 0) ++g_state.callsWithoutContext;
    // Erases the name from both maps, so a source still pointing at it finds no in-place entry.
    for (ALsizei i = 0; i < n; ++i) g_buffers.erase(names[i]), g_inPlace.erase(names[i]);
}
#ifndef SPY_NO_BUFFER_DATA
SPY void alMrvBufferData(ALuint name, const void* format, const ALvoid* data, ALsizei size) {
    GUARD;
    // A rejected format stores nothing and does not count an upload.
    if (!libraryTakes(static_cast<const WAVEFORMATEX*>(format))) return fail(AL_INVALID_VALUE);
    auto* p = static_cast<const uint8_t*>(data);
    // Copies `size` bytes, replacing any earlier bytes of that buffer.
    g_buffers[name].assign(p, p + size);
    ++g_state.uploads;
}
SPY void alMrvBufferDataStatic(ALuint name, const void* format, const ALvoid* data, ALsizei size) {
    GUARD;
    const auto* f = static_cast<const WAVEFORMATEX*>(format);
    if (!libraryTakes(f)) return fail(AL_INVALID_VALUE);
    // The memory is kept by pointer; tenMs uses the integer rate / 100, so 22050 Hz 16-bit mono
    // gives 220 × 2 = 440.
    g_inPlace[name] = {static_cast<const uint8_t*>(data), static_cast<size_t>(size), f->nBlockAlign,
                       static_cast<size_t>(f->nSamplesPerSec / 100) * f->nBlockAlign};
    ++g_state.uploads;
}
#endif

#ifdef SPY_WITH_EAX
SPY ALenum EAXSet(const GUID* set, ALuint id, ALuint source, ALvoid*, ALuint size) {
    GUARD;
    // Records the call; the payload itself is neither read nor written, and every call returns
    // eaxResult.
    g_state.eax.push_back({true, *set, id, source, size});
    return g_state.eaxResult;
}
SPY ALenum EAXGet(const GUID* set, ALuint id, ALuint source, ALvoid*, ALuint size) {
    GUARD;
    g_state.eax.push_back({false, *set, id, source, size});
    return g_state.eaxResult;
}
#endif

// Required names the proxy resolves but never calls.
#define SPY_UNUSED(name) SPY void name() {}
// Each of these exports takes no arguments and does nothing.
SPY_UNUSED(alcProcessContext)
SPY_UNUSED(alcSuspendContext)
SPY_UNUSED(alcGetContextsDevice)
SPY_UNUSED(alcGetError)
SPY_UNUSED(alcIsExtensionPresent)
SPY_UNUSED(alcGetProcAddress)
SPY_UNUSED(alcGetEnumValue)
SPY_UNUSED(alcGetString)
SPY_UNUSED(alcGetIntegerv)
SPY_UNUSED(alEnable)
SPY_UNUSED(alDisable)
SPY_UNUSED(alIsEnabled)
SPY_UNUSED(alGetString)
SPY_UNUSED(alGetBooleanv)
SPY_UNUSED(alGetIntegerv)
SPY_UNUSED(alGetFloatv)
SPY_UNUSED(alGetDoublev)
SPY_UNUSED(alGetBoolean)
SPY_UNUSED(alGetInteger)
SPY_UNUSED(alGetFloat)
SPY_UNUSED(alGetDouble)
SPY_UNUSED(alGetProcAddress)
SPY_UNUSED(alGetEnumValue)
SPY_UNUSED(alListenerf)
SPY_UNUSED(alListener3f)
SPY_UNUSED(alListeneri)
SPY_UNUSED(alGetListenerf)
SPY_UNUSED(alGetListener3f)
SPY_UNUSED(alGetListenerfv)
SPY_UNUSED(alGetListeneri)
SPY_UNUSED(alIsSource)
SPY_UNUSED(alSource3f)
SPY_UNUSED(alGetSourcef)
SPY_UNUSED(alGetSource3f)
SPY_UNUSED(alGetSourcefv)
SPY_UNUSED(alSourcePlayv)
SPY_UNUSED(alSourceRewindv)
SPY_UNUSED(alSourcePausev)
SPY_UNUSED(alSourceRewind)
SPY_UNUSED(alIsBuffer)
SPY_UNUSED(alBufferData)
SPY_UNUSED(alGetBufferf)
SPY_UNUSED(alGetBufferi)
SPY_UNUSED(alDistanceModel)
