// Sources on a fake host: the context's voice services recorded and
// scriptable to fail, and a fake engine cycle that consumes a scripted part
// of each chunk and keeps the bytes it consumed.
#pragma once

#include "mrv_oal/exports.h"
#include "audio/api/buffer.h"
#include "audio/api/device_manager.h"
#include "audio/api/os/host/host_control.h"
#include "audio/api/source/source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mrv::test {

class CFakeHost : public CSourceHost {
public:
    os::CRecursiveLock& ContextLock() noexcept override { return lock; }
    bool AttachVoice(CVoiceElement& v, bool want3D) noexcept override {
        ++attaches;
        lastWant3D = want3D;
        if (failAttach) return false;
        v.state = kVoiceStopped;
        return true;
    }
    bool DetachVoice(CVoiceElement& v) noexcept override {
        ++detaches;
        if (failDetach) return false;
        v.state = kVoiceDetached;
        return true;
    }
    bool PlayVoice(CVoiceElement& v) noexcept override {
        ++plays;
        if (failPlay) return false;
        v.state = kVoicePlaying;
        return true;
    }
    bool PauseVoice(CVoiceElement& v) noexcept override {
        ++pauses;
        v.inputBytes = 0;
        v.state = kVoiceStopped;
        return true;
    }
    void SetVoice3D(bool enable, CVoiceElement&) noexcept override { voice3DCalls.push_back(enable); }
    void Commit3D(CVoiceElement&) noexcept override { ++commits; }
    C3DListenerParams* ListenerBlock() noexcept override { return &block; }
    void MarkListenerDirty() noexcept override { ++listenerDirty; }
    int32_t OutputChannels() noexcept override { return channels; }

    os::CRecursiveLock lock;
    C3DListenerParams block;
    int attaches = 0, detaches = 0, plays = 0, pauses = 0, commits = 0, listenerDirty = 0;
    bool lastWant3D = false;
    std::vector<bool> voice3DCalls;
    bool failAttach = false, failDetach = false, failPlay = false;
    int32_t channels = 2;
};

// A registered buffer of 16-bit frames at `rate` whose bytes are a
// pseudo-random pattern of its own (seed), or a buffer without data.
inline ALuint makeBuffer(uint32_t bytes, uint32_t seed, ALenum format = AL_FORMAT_MONO16, int rate = 48000) {
    ALuint name = 0;
    alGenBuffers(1, &name);
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    alBufferData(name, format, data.data(), ALsizei(bytes), rate);
    return name;
}

inline ALuint makeEmptyBuffer() {
    ALuint name = 0;
    alGenBuffers(1, &name);
    return name;
}

// The bytes of a registered buffer.
inline std::vector<uint8_t> bufferBytes(ALuint name) {
    os::CLockHold registry(bufferRegistryLock());
    CBuffer* b = findBuffer(name);
    os::CLockHold hold(b->Lock());
    return std::vector<uint8_t>(b->Data(), b->Data() + b->Size());
}

inline CBuffer* bufferOf(ALuint name) {
    os::CLockHold registry(bufferRegistryLock());
    return findBuffer(name);
}

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        libraryDetach(false);
        os::host::reset();
        libraryAttach();
    }
    void TearDown() override {
        sources_.clear();
        libraryDetach(false);
        os::host::reset();
    }

    CSource& newSource() {
        sources_.push_back(std::make_unique<CSource>(host_));
        return *sources_.back();
    }
    void deleteSource(CSource& s) {
        for (auto it = sources_.begin(); it != sources_.end(); ++it)
            if (it->get() == &s) {
                sources_.erase(it);
                return;
            }
    }

    // One engine cycle: fill, consume `consume` bytes of what was handed over
    // (clamped; appended to `played`), account, and return the entries
    // finished in it.
    uint32_t cycle(CSource& s, uint32_t consume, std::vector<uint8_t>* played = nullptr) {
        s.FillVoice();
        CVoiceElement& v = *s.Voice();
        const uint32_t handed = v.inputBytes;
        if (s.State() == AL_PLAYING) {
            EXPECT_EQ(v.inputData != nullptr, true);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.inputData) % 16, 0u) << "the window is 16-byte aligned";
        }
        const uint32_t taken = consume < handed ? consume : handed;
        if (played != nullptr && taken > 0) {
            const auto* p = static_cast<const uint8_t*>(v.inputData);
            played->insert(played->end(), p, p + taken);
        }
        v.inputBytes = taken;
        s.AccountAfterRender();
        uint32_t finished;
        {
            CSourceHold hold(s);
            finished = s.Queue().Finished();
        }
        // Without an event the count waits; with one it is handed out.
        const os::EventPtr e = os::createEvent();
        s.SetEvent(e.get());
        s.SignalBufferEvents();
        s.SetEvent(nullptr);
        return finished;
    }

    CFakeHost host_;
    std::vector<std::unique_ptr<CSource>> sources_;
};

} // namespace mrv::test
