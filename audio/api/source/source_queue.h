// A source's buffer queue and the cursor that walks it: which entry plays,
// how far into it, which entries hold a pending mark, and the per-cycle
// feeding (copy the next chunk for the voice) and accounting (take back what
// the engine did not consume).
//
// Contract:
// - Entries: an entry with a buffer holds one queue reference on it, taken by
//   the owner when the entry was queued. Such a buffer cannot be given new
//   data or deleted while referenced, so the entry keeps its data pointer and
//   size and reads them without the buffer lock. An entry without a buffer
//   (name 0, or a buffer that had no data when it was queued) is empty: it
//   plays as zero bytes and holds no counts.
// - Pending marks (the buffer's pending count) while the owner is active
//   (playing or paused): when looping every entry holds one; otherwise
//   exactly the entries at or after the index. While inactive no entry holds
//   one. Finish and Unfinish keep this true as the index moves; the owner
//   adds or releases marks itself when it changes state.
// - The cursor never passes the current entry's size; the index never passes
//   the queue length; the finished count never passes the queue length.
// - Offsets and totals are 64-bit byte counts.
// - Threading: none; the owner's source lock covers every call.
#pragma once

#include "mrv_oal/al.h"
#include "audio/api/buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mrv {

struct QueueEntry {
    ALuint name = 0;               // as queued (the buffer's name, or 0)
    CBuffer* buffer = nullptr;     // null for an empty entry
    const uint8_t* data = nullptr; // the buffer's samples
    uint32_t size = 0;             // the buffer's byte count
};

// What a chunk fill did.
struct FillResult {
    uint32_t supplied = 0;  // bytes placed at the start of the destination
    bool ranOut = false;    // the queue was already played out (not looping): the owner stops
};

class CSourceQueue {
public:
    // ---- layout ----
    std::size_t Length() const noexcept { return entries_.size(); }
    const QueueEntry& Entry(std::size_t i) const noexcept { return entries_[i]; }
    // True when some entry has at least one byte.
    bool HasData() const noexcept;
    // True when some entry holds a buffer (empty entries do not count).
    bool HoldsBuffers() const noexcept;
    // Room for `more` entries; false when it cannot be had (nothing changes).
    bool Reserve(std::size_t more) noexcept;
    // Appends (room reserved beforehand: never fails then).
    void Append(const QueueEntry& entry) noexcept;
    // Removes the first n entries into `names` (their names); the owner has
    // checked n <= Index(). Returns the removed entries' buffers through
    // `buffers` (null for empty ones) so the owner releases their references.
    void RemoveHead(std::size_t n, ALuint* names, CBuffer** buffers) noexcept;
    // Forgets every entry; index, cursor and finished count 0.
    void Clear() noexcept;

    // ---- cursor ----
    std::size_t Index() const noexcept { return index_; }
    uint32_t Cursor() const noexcept { return cursor_; }
    uint32_t Finished() const noexcept { return finished_; }
    // Returns the finished count and sets it to 0.
    uint32_t TakeFinished() noexcept;
    bool Looping() const noexcept { return looping_; }
    void SetLoopingFlag(bool on) noexcept { looping_ = on; }
    // index clamped to the length; cursor 0.
    void MoveTo(std::size_t index) noexcept;

    // ---- pending marks ----
    // AddPending / ReleasePending on the buffers of entries [first, end).
    void AddPending(std::size_t first, std::size_t end) noexcept;
    void ReleasePending(std::size_t first, std::size_t end) noexcept;
    // Passes the current entry: its mark goes unless looping; index + 1,
    // cursor 0, finished count + 1 (each capped).
    void Finish() noexcept;
    // Steps back into the previous entry: its mark returns unless looping;
    // index - 1, finished count - 1 (neither below 0); cursor at its end.
    void Unfinish() noexcept;

    // ---- offsets ----
    // Bytes of the entries before the index plus the cursor.
    uint64_t PlayedBytes() const noexcept;
    uint64_t TotalBytes() const noexcept;
    // Places the cursor `bytes` into the queue (bytes < TotalBytes()): the
    // entries passed are finished when `active`, else simply skipped. Starts
    // from the head with index and cursor 0.
    void Seek(uint64_t bytes, bool active) noexcept;

    // ---- feeding ----
    // Copies up to `chunk` bytes from the cursor into dst, finishing every
    // entry it exhausts (an entry that ends exactly at the end of the chunk
    // included) and wrapping to the head when looping over a queue with data.
    // Bytes it could not supply are not written.
    FillResult Fill(uint8_t* dst, uint32_t chunk) noexcept;
    // Moves the cursor back by `excess` bytes (handed over but not consumed),
    // un-finishing the entries it steps back into; wraps from the head to the
    // end when looping. Stops early at the head of a queue that does not loop.
    void StepBack(uint32_t excess) noexcept;
    // A hint: asks the processor for the bytes the next Fill of `chunk`
    // bytes copies from the current entry. Changes nothing.
    void PrefetchNext(uint32_t chunk) const noexcept;

private:
    static constexpr uint32_t kCacheLine = 64;

    std::vector<QueueEntry> entries_;
    std::size_t index_ = 0;
    uint32_t cursor_ = 0;
    uint32_t finished_ = 0;
    bool looping_ = false;
};

} // namespace mrv
