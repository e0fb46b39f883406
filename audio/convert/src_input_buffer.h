// The staging buffer every sample-rate converter reads its input from: a FIFO
// window on a staging area that belongs to the caller.
//
// Contract:
// - The area is the caller's. It must hold kSrcAreaBytes after its address is
//   rounded up to 32 bytes (kSrcAreaRawBytes raw bytes always suffice) and it
//   outlives every buffer built on it. The buffer never frees it.
// - Layout from the 32-byte aligned base: a history lead of kSrcHistoryLeadBytes
//   (48 frames of 8 channels), then kSrcCapacityBytes of frames (240 frames of
//   8 channels). Samples are 32-bit (int32 or float), interleaved; a frame is
//   channels x 4 bytes.
// - Producers add samples at WritePointer() into memory that is zero, then call
//   CommitWritten. The converter reads whole frames between ReadPointer() and
//   WritePointer() and moves the read pointer itself. Rewind makes the used
//   part zero again for the next producer.
// - One converter uses an area at a time; several buffers may share an area
//   (each converter builds its own on the bus's one area). No locks.
#pragma once

#include "audio/primitives/alloc.h"

#include <cstddef>
#include <cstdint>

namespace mrv {

inline constexpr uint32_t kSrcAreaAlign = 32;
inline constexpr uint32_t kSrcHistoryLeadBytes = 1536;
inline constexpr uint32_t kSrcCapacityBytes = 7680;
inline constexpr uint32_t kSrcAreaBytes = kSrcHistoryLeadBytes + kSrcCapacityBytes; // 9216
inline constexpr uint32_t kSrcAreaRawBytes = kSrcAreaBytes + kSrcAreaAlign - 1;      // 9247

// The operations converters and producers use, in their fixed order.
class ISrcInputBuffer {
public:
    // 8 when the raw area is null; else clears the whole area, stores both
    // values, puts the read and write pointers at the start (after the lead)
    // and returns 0. historyBytes is stored and not otherwise used.
    virtual int Init(int32_t historyBytes, int32_t channels) = 0;
    // Copies `bytes` from src to the bytes just below the read pointer
    // (bytes <= kSrcHistoryLeadBytes).
    virtual void RestoreHistory(const void* src, uint32_t bytes) = 0;
    // Copies the `bytes` just below the read pointer to dst.
    virtual void SaveHistory(void* dst, uint32_t bytes) = 0;
    // Frames between the start and the read pointer.
    virtual uint32_t FramesConsumed() = 0;
    // Read and write pointers back to the start; clears the area from its base
    // up to the old write pointer + 256 bytes (or the end, when nearer).
    virtual void Rewind() = 0;
    // Advances the write pointer by frames x channels x 4 bytes; returns those bytes.
    virtual uint32_t CommitWritten(uint32_t frames) = 0;
    virtual ~ISrcInputBuffer();
};

class CSrcInputBuffer final : public ISrcInputBuffer, public alignAllocator {
public:
    explicit CSrcInputBuffer(void* rawArea);

    int Init(int32_t historyBytes, int32_t channels) override;
    void RestoreHistory(const void* src, uint32_t bytes) override;
    void SaveHistory(void* dst, uint32_t bytes) override;
    uint32_t FramesConsumed() override;
    void Rewind() override;
    uint32_t CommitWritten(uint32_t frames) override;

    // Where producers add the next frame.
    uint8_t* WritePointer() const { return write_; }
    // The next frame the converter reads.
    uint8_t* ReadPointer() const { return read_; }
    // The converter moves the read pointer over what it consumed (never past
    // the write pointer, never below the start of the history lead).
    void SetReadPointer(uint8_t* p) { read_ = p; }
    uint8_t* Start() const { return start_; }
    uint8_t* AreaBase() const { return base_; }
    uint8_t* End() const { return end_; }
    int32_t Channels() const { return channels_; }
    int32_t HistoryBytes() const { return historyBytes_; }
    uint32_t Capacity() const { return capacity_; }
    // Whole committed frames between the read and write pointers.
    uint32_t CommittedFrames() const;

private:
    void* raw_;
    uint8_t* base_;
    int32_t historyBytes_ = 0;
    int32_t channels_ = 0;
    uint8_t* start_ = nullptr;
    uint8_t* write_ = nullptr;
    uint8_t* read_ = nullptr;
    uint8_t* end_ = nullptr;
    uint32_t capacity_ = 0;
};

} // namespace mrv
