#include "audio/convert/src_input_buffer.h"

#include <cstring>

namespace mrv {

ISrcInputBuffer::~ISrcInputBuffer() = default;

CSrcInputBuffer::CSrcInputBuffer(void* rawArea) : m_raw(rawArea) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(rawArea);
    m_base = rawArea ? reinterpret_cast<uint8_t*>((a + kSrcAreaAlign - 1) & ~uintptr_t(kSrcAreaAlign - 1)) : nullptr;
}

int CSrcInputBuffer::Init(int32_t historyBytes, int32_t channels) {
    if (m_raw == nullptr) return 8;
    std::memset(m_base, 0, kSrcAreaBytes);
    m_historyBytes = historyBytes;
    m_channels = channels;
    m_start = m_base + kSrcHistoryLeadBytes;
    m_write = m_start;
    m_read = m_start;
    m_end = m_base + kSrcAreaBytes;
    m_capacity = kSrcCapacityBytes;
    return 0;
}

void CSrcInputBuffer::RestoreHistory(const void* src, uint32_t bytes) {
    if (bytes == 0) return;
    std::memcpy(m_read - bytes, src, bytes);
}

void CSrcInputBuffer::SaveHistory(void* dst, uint32_t bytes) {
    if (bytes == 0) return;
    std::memcpy(dst, m_read - bytes, bytes);
}

uint32_t CSrcInputBuffer::FramesConsumed() {
    if (m_channels <= 0) return 0;
    return uint32_t(m_read - m_start) / 4u / uint32_t(m_channels);
}

void CSrcInputBuffer::Rewind() {
    if (m_base == nullptr || m_start == nullptr) return;
    uint8_t* clearEnd = m_write + 256;
    if (clearEnd > m_end) clearEnd = m_end;
    std::memset(m_base, 0, size_t(clearEnd - m_base));
    m_write = m_start;
    m_read = m_start;
}

uint32_t CSrcInputBuffer::CommitWritten(uint32_t frames) {
    const uint32_t bytes = frames * uint32_t(m_channels) * 4u;
    m_write += bytes;
    return bytes;
}

uint32_t CSrcInputBuffer::CommittedFrames() const {
    if (m_channels <= 0 || m_write <= m_read) return 0;
    return uint32_t(m_write - m_read) / (4u * uint32_t(m_channels));
}

} // namespace mrv
