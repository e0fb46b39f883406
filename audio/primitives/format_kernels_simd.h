// Loop shape shared by the MMX and SSE2 forms of the format kernels: whole
// vector blocks from the start of the buffers, then the leftover samples one
// at a time through the generic per-sample arithmetic, so an odd count is
// converted in full and nothing beyond the count is touched.
#pragma once

namespace mrv::fk {

// Internal linkage: every file keeps the copy built with its own
// instruction set, so the linker can never hand one file's copy to another.
namespace {

template <int kStep, class Block, class One>
inline void blocksThenTail(int n, Block block, One one) {
    int i = 0;
    for (; i + kStep <= n; i += kStep) block(i);
    for (; i < n; ++i) one(i);
}

} // namespace

} // namespace mrv::fk
