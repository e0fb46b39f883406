/*
 * CBuffer keeps one block of sample data with its format, plus a queue-reference count and a
 * pending count, all behind the buffer's own recursive lock. GetState derives the AL state from
 * those two counts. Store copies the caller's bytes into owned memory, while StoreInPlace only
 * points at them through view_; Data() returns view_ when it is set and the owned copy otherwise.
 * The process-wide registry pairs a recursive lock with the name table and is built on first use.
 */
#include "audio/api/buffer.h"

#include <cstring>

namespace mrv {

// ---- CBuffer -----------------------------------------------------------------

void CBuffer::AddQueueRef() noexcept {
    os::CLockHold hold(lock_);
    // A buffer without data takes no reference, so the count cannot grow before any data is
    // stored.
    if (hasData_) ++queueRefs_;
}

void CBuffer::ReleaseQueueRef() noexcept {
    os::CLockHold hold(lock_);
    if (hasData_ && queueRefs_ > 0) --queueRefs_;
}

void CBuffer::AddPending() noexcept {
    os::CLockHold hold(lock_);
    if (hasData_) ++pending_;
}

void CBuffer::ReleasePending() noexcept {
    os::CLockHold hold(lock_);
    if (hasData_ && pending_ > 0) --pending_;
}

bool CBuffer::GetFormat(WaveFormatExtensible& out) noexcept {
    os::CLockHold hold(lock_);
    if (!hasData_) return false;
    out = format_;
    return true;
}

ALenum CBuffer::GetState() noexcept {
    os::CLockHold hold(lock_);
    if (!hasData_) return AL_UNUSED;
    // Pending outranks queue references, so a buffer that is both queued and pending reports
    // AL_PENDING.
    if (pending_ > 0) return AL_PENDING;
    if (queueRefs_ > 0) return AL_PROCESSED;
    return AL_UNUSED;
}

bool CBuffer::Store(const WaveFormatExtensible& format, const void* data, uint32_t bytes) noexcept {
    os::CLockHold hold(lock_);
    format_ = format;
    // The old data is dropped before the allocation. If the allocation fails, the buffer is left
    // with hasData_ false and size 0, as the header promises.
    data_.reset();
    // Cleared so that Data() returns the new copy rather than earlier caller memory.
    view_ = nullptr;
    hasData_ = false;
    size_ = 0;
    // One byte at least, so that an empty block is still "data".
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (!copy) return false;
    if (bytes > 0) std::memcpy(copy.get(), data, bytes);
    data_ = std::move(copy);
    size_ = bytes;
    hasData_ = true;
    return true;
}

void CBuffer::StoreInPlace(const WaveFormatExtensible& format, const void* data, uint32_t bytes) noexcept {
    os::CLockHold hold(lock_);
    format_ = format;
    // Any owned copy is freed here; from now on Data() returns view_.
    data_.reset();
    // A null view means "own data": an empty block still needs an address.
    static const uint8_t kNothing = 0;
    view_ = bytes > 0 ? static_cast<const uint8_t*>(data) : &kNothing;
    size_ = bytes;
    hasData_ = true;
}

// ---- registry ------------------------------------------------------------------

namespace {
struct Registry {
    os::CRecursiveLock lock;
    CNameTable<CBuffer> names;
};

Registry& registry() {
    // A function-local static, built once on the first call from any of the functions below.
    static Registry r;
    return r;
}
} // namespace

CNameTable<CBuffer>& bufferNames() noexcept { return registry().names; }

os::CRecursiveLock& bufferRegistryLock() noexcept { return registry().lock; }

// Name 0 returns null without searching the table.
CBuffer* findBuffer(ALuint name) noexcept { return name == 0 ? nullptr : registry().names.Find(name); }

void deleteAllBuffers() noexcept {
    Registry& r = registry();
    os::CLockHold hold(r.lock);
    r.names.ForEach([](uint32_t, CBuffer* b) { delete b; });
    // Each entry was deleted just above, so the table is emptied to leave no dangling pointers
    // behind.
    r.names.Clear();
}

} // namespace mrv
