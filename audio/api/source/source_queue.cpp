/*
 * Keeps a source's ordered list of queued entries, a current entry index_, a byte cursor_ into it,
 * and finished_, the count of entries passed since TakeFinished was last called. Fill copies bytes
 * forward and calls Finish at each entry's end. Finish drops the entry's buffer pending reference
 * unless looping, and Unfinish and StepBack walk back, restoring that reference. Reserve must
 * precede Append so that appending does not allocate.
 */
#include "audio/api/source/source_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mrv {

bool CSourceQueue::HasData() const noexcept {
    for (const QueueEntry& e : entries_)
        if (e.size > 0) return true;
    return false;
}

bool CSourceQueue::HoldsBuffers() const noexcept {
    for (const QueueEntry& e : entries_)
        if (e.buffer != nullptr) return true;
    return false;
}

bool CSourceQueue::Reserve(std::size_t more) noexcept {
    try {
        // A failed reserve throws; it is caught here and reported as false.
        entries_.reserve(entries_.size() + more);
    } catch (...) {
        return false;
    }
    return true;
}

void CSourceQueue::Append(const QueueEntry& entry) noexcept {
    // Room was reserved, so this cannot throw.
    entries_.push_back(entry);
}

void CSourceQueue::RemoveHead(std::size_t n, ALuint* names, CBuffer** buffers) noexcept {
    n = std::min(n, entries_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (names != nullptr) names[i] = entries_[i].name;
        if (buffers != nullptr) buffers[i] = entries_[i].buffer;
    }
    entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(n));
    // The current index shifts down by the count removed. For example, index 3 with 2 removed
    // becomes 1, and index 1 with 2 removed becomes 0.
    index_ = index_ >= n ? index_ - n : 0;
    if (index_ >= entries_.size()) cursor_ = 0;
    // finished_ never exceeds the entries that remain.
    finished_ = std::min<uint32_t>(finished_, uint32_t(entries_.size()));
}

void CSourceQueue::Clear() noexcept {
    entries_.clear();
    index_ = 0;
    cursor_ = 0;
    finished_ = 0;
}

uint32_t CSourceQueue::TakeFinished() noexcept {
    uint32_t n = finished_;
    finished_ = 0;
    return n;
}

void CSourceQueue::MoveTo(std::size_t index) noexcept {
    index_ = std::min(index, entries_.size());
    cursor_ = 0;
}

void CSourceQueue::AddPending(std::size_t first, std::size_t end) noexcept {
    end = std::min(end, entries_.size());
    for (std::size_t i = first; i < end; ++i)
        if (entries_[i].buffer != nullptr) entries_[i].buffer->AddPending();
}

void CSourceQueue::ReleasePending(std::size_t first, std::size_t end) noexcept {
    end = std::min(end, entries_.size());
    for (std::size_t i = first; i < end; ++i)
        if (entries_[i].buffer != nullptr) entries_[i].buffer->ReleasePending();
}

void CSourceQueue::Finish() noexcept {
    if (index_ >= entries_.size()) return;
    // While looping, the entry will play again, so its buffer keeps its pending reference.
    if (!looping_ && entries_[index_].buffer != nullptr) entries_[index_].buffer->ReleasePending();
    ++index_;
    cursor_ = 0;
    // Capped at the entry count, so many loop passes never report more finished entries than the
    // queue holds.
    if (finished_ < entries_.size()) ++finished_;
}

void CSourceQueue::Unfinish() noexcept {
    if (index_ == 0) return;
    --index_;
    if (!looping_ && entries_[index_].buffer != nullptr) entries_[index_].buffer->AddPending();
    if (finished_ > 0) --finished_;
    // The cursor is put at the entry's end, so StepBack can then move back byte by byte within it.
    cursor_ = entries_[index_].size;
}

uint64_t CSourceQueue::PlayedBytes() const noexcept {
    uint64_t bytes = 0;
    for (std::size_t i = 0; i < index_ && i < entries_.size(); ++i) bytes += entries_[i].size;
    // For example, sizes 100 and 200 with index 1 and cursor 50 give 150.
    return bytes + (index_ < entries_.size() ? cursor_ : 0);
}

uint64_t CSourceQueue::TotalBytes() const noexcept {
    uint64_t bytes = 0;
    for (const QueueEntry& e : entries_) bytes += e.size;
    return bytes;
}

void CSourceQueue::Seek(uint64_t bytes, bool active) noexcept {
    index_ = 0;
    cursor_ = 0;
    while (index_ < entries_.size()) {
        const uint32_t size = entries_[index_].size;
        // For example, sizes 100 and 200 with a seek to 150: the first entry is passed, leaving 50
        // bytes, and the second entry's cursor is set to 50.
        if (size > bytes) {
            cursor_ = uint32_t(bytes);
            return;
        }
        bytes -= size;
        // An active queue passes entries through Finish, so their pending references are released
        // and they count as finished.
        if (active)
            Finish();
        else
            ++index_;
    }
}

FillResult CSourceQueue::Fill(uint8_t* dst, uint32_t chunk) noexcept {
    FillResult r;
    if (index_ >= entries_.size() && !looping_) {
        r.ranOut = true;
        return r;
    }
    // Wrapping needs at least one entry with data; otherwise the loop would cycle through empty
    // entries forever.
    const bool canWrap = looping_ && HasData();
    uint32_t need = chunk;
    while (need > 0) {
        if (index_ >= entries_.size()) {
            // Stopping here leaves supplied below chunk, and the rest of dst is not written.
            if (!canWrap) break;
            index_ = 0;
            cursor_ = 0;
        }
        const QueueEntry& e = entries_[index_];
        const uint32_t at = std::min(cursor_, e.size);
        const uint32_t n = std::min(need, e.size - at);
        if (n > 0) std::memcpy(dst + r.supplied, e.data + at, n);
        cursor_ = at + n;
        r.supplied += n;
        need -= n;
        // An exhausted entry is passed at once, so the next chunk starts in
        // the next entry at its first byte.
        if (cursor_ >= e.size) Finish();
    }
    return r;
}

void CSourceQueue::PrefetchNext(uint32_t chunk) const noexcept {
    // A source's samples are read one chunk per cycle and not again until
    // the queue comes round, so each chunk comes from memory.
    if (index_ >= entries_.size()) return;
    const QueueEntry& e = entries_[index_];
    if (e.data == nullptr || cursor_ >= e.size) return;
    const uint32_t n = std::min(chunk, e.size - cursor_);
    for (uint32_t at = 0; at < n; at += kCacheLine) __builtin_prefetch(e.data + cursor_ + at, 0, 3);
}

void CSourceQueue::StepBack(uint32_t excess) noexcept {
    while (excess > 0) {
        if (index_ < entries_.size() && cursor_ > 0) {
            const uint32_t m = std::min(cursor_, excess);
            cursor_ -= m;
            excess -= m;
            continue;
        }
        if (index_ == 0) {
            if (!looping_ || !HasData()) return;
            // Wrapping moves to one past the end, so Unfinish steps into the last entry.
            index_ = entries_.size();
            cursor_ = 0;
        }
        Unfinish();
    }
}

} // namespace mrv
