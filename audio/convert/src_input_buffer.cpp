/*
 * Implements the staging FIFO on the caller's area. The constructor rounds the raw address up to
 * 32 bytes. Init clears the area and places both pointers after the history lead. Producers
 * advance the write pointer with CommitWritten, and the converter moves the read pointer. Rewind
 * clears the used part and resets both pointers for the next cycle. History is copied in and out
 * of the bytes just below the read pointer.
 */
#include "audio/convert/src_input_buffer.h"

#include <cstring>

namespace mrv {

ISrcInputBuffer::~ISrcInputBuffer() = default;

CSrcInputBuffer::CSrcInputBuffer(void* rawArea) : raw_(rawArea) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(rawArea);
    // Example: raw address 1000 becomes (1000 + 31) & ~31 = 1024. A null area leaves base_ null,
    // and Init then returns 8.
    base_ = rawArea ? reinterpret_cast<uint8_t*>((a + kSrcAreaAlign - 1) & ~uintptr_t(kSrcAreaAlign - 1)) : nullptr;
}

int CSrcInputBuffer::Init(int32_t historyBytes, int32_t channels) {
    if (raw_ == nullptr) return 8;
    std::memset(base_, 0, kSrcAreaBytes);
    historyBytes_ = historyBytes;
    channels_ = channels;
    start_ = base_ + kSrcHistoryLeadBytes;
    write_ = start_;
    read_ = start_;
    end_ = base_ + kSrcAreaBytes;
    capacity_ = kSrcCapacityBytes;
    return 0;
}

void CSrcInputBuffer::RestoreHistory(const void* src, uint32_t bytes) {
    if (bytes == 0) return;
    // The read pointer must sit at least `bytes` above the base; right after Init it sits
    // kSrcHistoryLeadBytes above.
    std::memcpy(read_ - bytes, src, bytes);
}

void CSrcInputBuffer::SaveHistory(void* dst, uint32_t bytes) {
    if (bytes == 0) return;
    std::memcpy(dst, read_ - bytes, bytes);
}

uint32_t CSrcInputBuffer::FramesConsumed() {
    if (channels_ <= 0) return 0;
    // Example: stereo with the read pointer 80 bytes past the start gives 80 / 4 / 2 = 10 frames.
    return uint32_t(read_ - start_) / 4u / uint32_t(channels_);
}

void CSrcInputBuffer::Rewind() {
    if (base_ == nullptr || start_ == nullptr) return;
    uint8_t* clearEnd = write_ + 256;
    if (clearEnd > end_) clearEnd = end_;
    // Clearing from the base also zeros the history lead, so history has to be restored again
    // before the next Process.
    std::memset(base_, 0, size_t(clearEnd - base_));
    write_ = start_;
    read_ = start_;
}

uint32_t CSrcInputBuffer::CommitWritten(uint32_t frames) {
    // Example: 240 frames of 8 channels come to 7680 bytes, exactly kSrcCapacityBytes.
    const uint32_t bytes = frames * uint32_t(channels_) * 4u;
    write_ += bytes;
    return bytes;
}

uint32_t CSrcInputBuffer::CommittedFrames() const {
    // A write pointer at or below the read pointer yields 0 instead of a wrapped difference.
    if (channels_ <= 0 || write_ <= read_) return 0;
    return uint32_t(write_ - read_) / (4u * uint32_t(channels_));
}

} // namespace mrv
