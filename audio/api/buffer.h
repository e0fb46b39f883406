// Buffers: one block of sample data and its format each, owned by the
// process and named in a process-wide registry.
//
// Contract:
// - The registry is searched and changed only under bufferRegistryLock(); a
//   buffer found there lives while that lock is held. Sources keep CBuffer
//   pointers in their queues: a buffer with queue references cannot be
//   deleted (deletion needs AL_UNUSED) and deletion holds every context lock,
//   so no render pass reads a buffer while it goes.
// - A buffer's data, format and counts are read and changed only under its
//   Lock(). Only an AL_UNUSED buffer is given new data.
// - Lock order: context lock, source lock, buffer-registry lock, buffer lock.
#pragma once

#include "mrv_oal/al.h"
#include "audio/api/name_table.h"
#include "audio/api/os/os.h"
#include "audio/primitives/wave_format.h"

#include <cstdint>
#include <memory>

namespace mrv {

// The highest rate a buffer's format may have (the least is a voice's,
// kVoiceMinRate; voices reach up to kVoiceMaxRate by pitch, voice_element.h).
inline constexpr uint32_t kBufferMaxRate = 192000;

class CBuffer {
public:
    CBuffer() noexcept = default;
    virtual ~CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    os::CRecursiveLock& Lock() noexcept { return lock_; }

    // Each under the buffer lock; the counts change only while the buffer has
    // data and never go below 0.
    void AddQueueRef() noexcept;
    void ReleaseQueueRef() noexcept;
    void AddPending() noexcept;
    void ReleasePending() noexcept;
    // The 40-byte format; false without data.
    bool GetFormat(WaveFormatExtensible& out) noexcept;
    // AL_UNUSED, AL_PENDING or AL_PROCESSED.
    ALenum GetState() noexcept;

    // Under Lock(): the samples and their byte count (null and 0 without data).
    bool HasData() const noexcept { return hasData_; }
    const uint8_t* Data() const noexcept { return view_ != nullptr ? view_ : data_.get(); }
    uint32_t Size() const noexcept { return size_; }
    const WaveFormatExtensible& Format() const noexcept { return format_; }
    uint32_t PendingCount() const noexcept { return pending_; }
    uint32_t QueueRefCount() const noexcept { return queueRefs_; }

    // Under Lock(): replaces format and data with a private copy of `bytes`
    // bytes. False on allocation failure, leaving the buffer without data.
    bool Store(const WaveFormatExtensible& format, const void* data, uint32_t bytes) noexcept;
    // Under Lock(): replaces format and data with the caller's `bytes` bytes
    // in place, which the caller keeps valid while the buffer holds them.
    void StoreInPlace(const WaveFormatExtensible& format, const void* data, uint32_t bytes) noexcept;

private:
    os::CRecursiveLock lock_;
    uint32_t pending_ = 0;
    uint32_t queueRefs_ = 0;
    WaveFormatExtensible format_{};
    bool hasData_ = false;
    std::unique_ptr<uint8_t[]> data_;
    const uint8_t* view_ = nullptr; // the caller's memory, in place of data_
    uint32_t size_ = 0;
};

os::CRecursiveLock& bufferRegistryLock() noexcept;
// Under the registry lock: the registered buffers by name.
CNameTable<CBuffer>& bufferNames() noexcept;
// Under the registry lock: the buffer of `name`, or null (0 is never a name).
CBuffer* findBuffer(ALuint name) noexcept;
// Deletes every registered buffer (library unload).
void deleteAllBuffers() noexcept;

} // namespace mrv
