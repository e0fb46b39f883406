/*
 * Tests the aligned allocators through a heap hook. Each test installs HeapSpy, which hands out
 * calloc blocks, records every raw block and can refuse the request at a chosen index, and the
 * hook is removed afterwards. The cases check where the aligned address lands relative to the raw
 * block and that the raw address is kept in the word below it. They also check that failures give
 * null and leave nothing allocated, that every release accepts null, and how two-dimensional and
 * per-row buffers are laid out and padded.
 */
#include "audio/primitives/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mrv {
namespace {

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Heap hook that records every raw block and can fail the Nth request.
struct HeapSpy {
    // Raw blocks in request order. Tests clear the list right before the allocation they inspect.
    static inline std::vector<void*> raws;
    static inline int failAt = -1; // index of the request to refuse
    static inline int calls = 0;
    static void* hook(std::size_t count, std::size_t size) {
        // calls counts every request, refused ones included, so failAt names a position in the
        // sequence; 0 refuses the first request.
        if (calls++ == failAt) return nullptr;
        void* p = std::calloc(count, size);
        raws.push_back(p);
        return p;
    }
};

class AllocTest : public ::testing::Test {
protected:
    // Resets the spy so no test inherits counts or blocks from another, then routes the
    // allocator's heap requests to it.
    void SetUp() override {
        HeapSpy::raws.clear();
        HeapSpy::failAt = -1;
        HeapSpy::calls = 0;
        mrvSetHeapHook(&HeapSpy::hook);
    }
    void TearDown() override { mrvSetHeapHook(nullptr); }
};

// Inheriting alignAllocator gives Probe the tagged operator new and delete used below.
struct Probe : alignAllocator {
    unsigned char bytes[100];
};

TEST(AllocTags, FourCharactersFirstIsMostSignificant) {
    // The first character lands in the most significant byte: 'X' is 0x58 and fills the top byte.
    EXPECT_EQ(mrvTag("X003"), 0x58303033u);
    EXPECT_EQ(mrvTag("VOLC"), 0x564F4C43u);
    EXPECT_EQ(mrvTag("OPAL"), 0x4F50414Cu);
}

TEST_F(AllocTest, AlignedKindsPlaceAddressOneStepAboveRoundedRawAndKeepBackPointer) {
    struct Case { const char* kind; std::size_t boundary; void* (*alloc)(std::size_t); };
    const Case cases[] = {
        {"object", 32, [](std::size_t n) { return alignAllocator::operator new(n, 0, mrvTag("X003")); }},
        {"object16", 16, [](std::size_t n) { return mrvAllocObjectAligned(n, 0, mrvTag("BBE0"), 16); }},
        {"object128", 128, [](std::size_t n) { return mrvAllocObjectAligned(n, 0, mrvTag("BBE0"), 128); }},
        {"buffer", 64, [](std::size_t n) { return mrvAllocAligned(n); }},
        {"bufferTagged", 64, [](std::size_t n) { return mrvAllocAlignedTagged(n, 3, mrvTag("EAX2")); }},
    };
    for (const Case& c : cases) {
        // Size 0 is included, and it still yields a block with a back pointer.
        for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(37), std::size_t(4096)}) {
            HeapSpy::raws.clear();
            void* p = c.alloc(size);
            ASSERT_NE(p, nullptr) << c.kind;
            ASSERT_EQ(HeapSpy::raws.size(), 1u) << c.kind;
            const std::uintptr_t raw = addr(HeapSpy::raws[0]);
            EXPECT_EQ(addr(p) % c.boundary, 0u) << c.kind;
            // The aligned address is the raw address rounded down to the boundary plus one full
            // boundary. It is therefore always strictly above raw and leaves room for the back
            // pointer: raw 0x1008 with boundary 32 gives 0x1020.
            EXPECT_EQ(addr(p), raw - raw % c.boundary + c.boundary) << c.kind;
            // The word just below the aligned address holds the raw block's address.
            EXPECT_EQ(static_cast<void**>(p)[-1], HeapSpy::raws[0]) << c.kind;
            EXPECT_TRUE(allZero(p, size)) << c.kind;
            mrvFreeAligned(p);
        }
    }
}

// A heap that hands out blocks already on a 64-byte boundary.
void* alignedHeap(std::size_t count, std::size_t size) {
#ifdef _WIN32
    // The Windows runtime cannot free() an over-aligned block: ask until the
    // heap happens to return one on the boundary and give back the rest.
    std::vector<void*> misses;
    void* hit = nullptr;
    for (int i = 0; i < 1000 && hit == nullptr; ++i) {
        void* p = std::calloc(count, size);
        if (reinterpret_cast<std::uintptr_t>(p) % 64 == 0) hit = p;
        else misses.push_back(p);
    }
    for (void* p : misses) std::free(p);
#else
    void* hit = nullptr;
    if (posix_memalign(&hit, 64, count * size) != 0) return nullptr;
    std::memset(hit, 0, count * size);
#endif
    HeapSpy::raws.push_back(hit);
    return hit;
}

TEST_F(AllocTest, RawBlockAlreadyOnBoundaryYieldsAFullStepAbove) {
    // Replaces the spy's hook for this test only; TearDown still clears it.
    mrvSetHeapHook(&alignedHeap);
    for (std::size_t boundary : {32u, 64u}) {
        HeapSpy::raws.clear();
        void* p = boundary == 32 ? alignAllocator::operator new(24, 0, 0) : mrvAllocAligned(24);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(HeapSpy::raws.size(), 1u);
        ASSERT_NE(HeapSpy::raws[0], nullptr);
        // A raw block already on the boundary still gets a full step above it, never zero, because
        // the back pointer needs the space below the aligned address.
        EXPECT_EQ(addr(p), addr(HeapSpy::raws[0]) + boundary);
        mrvFreeAligned(p);
    }
}

TEST_F(AllocTest, ObjectsReadZeroBeforeConstructionAndReleaseThroughEitherPath) {
    void* raw = Probe::operator new(sizeof(Probe), 1, mrvTag("OPAL"));
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(allZero(raw, sizeof(Probe)));
    Probe::operator delete(raw);

    // The new-expression passes its two arguments after the size to the class's operator new, the
    // same call made directly just above.
    Probe* probe = new (0, mrvTag("X017")) Probe;
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(addr(probe) % 32, 0u);
    delete probe;

    void* buffer = mrvAllocAligned(64);
    // A buffer from mrvAllocAligned is released through the object path.
    alignAllocator::operator delete(buffer); // same operation as mrvFreeAligned
}

TEST_F(AllocTest, ExhaustedHeapGivesNullAndNoObject) {
    // Each allocation below makes one heap request, so the refused index moves up by one per step.
    HeapSpy::failAt = 0;
    Probe* probe = new (0, mrvTag("X003")) Probe;
    // The new-expression gives null here and no Probe is constructed.
    EXPECT_EQ(probe, nullptr);
    HeapSpy::failAt = 1;
    EXPECT_EQ(mrvAllocAligned(10), nullptr);
    HeapSpy::failAt = 2;
    EXPECT_EQ(mrvCallocTagged(1, 10, 0, mrvTag("NOG0")), nullptr);
}

TEST_F(AllocTest, BadAlignmentAndOverflowingSizesAreRefused) {
    // 3 is not a power of two.
    EXPECT_EQ(mrvAllocObjectAligned(8, 0, 0, 3), nullptr);
    EXPECT_EQ(mrvAllocObjectAligned(8, 0, 0, 2), nullptr); // below the pointer size
    // Adding the header to a size this close to SIZE_MAX would overflow.
    EXPECT_EQ(mrvAllocAligned(SIZE_MAX - 10), nullptr);
}

TEST_F(AllocTest, NullReleasesDoNothing) {
    alignAllocator::operator delete(nullptr);
    mrvFreeAligned(nullptr);
    mrvFree(nullptr);
    float* buffer = nullptr;
    // The release functions that take a pointer's address set it to null.
    mrvFreeBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    float** rows = nullptr;
    mrvFree2D(&rows);
    mrvFreeRows(&rows, 4);
    EXPECT_EQ(rows, nullptr);
}

TEST_F(AllocTest, TwoDimensionalRowsArePaddedToWhole64Bytes) {
    struct Case { uint32_t elements; bool complex; std::size_t strideBytes; };
    // Strides round a row's bytes up to a whole multiple of 64. 17 floats are 68 bytes, padded to
    // 128, which is 32 floats. 9 complex values of 8 bytes are 72 bytes, also padded to 128.
    const Case cases[] = {
        {1, false, 16 * 4}, {16, false, 16 * 4}, {17, false, 32 * 4},
        {1, true, 8 * 8},   {8, true, 8 * 8},    {9, true, 16 * 8},
    };
    for (const Case& c : cases) {
        const uint32_t rowCount = 3;
        void** rows = nullptr;
        bool ok = c.complex ? mrvAlloc2D_32fc(&rows, rowCount, c.elements)
                            : mrvAlloc2D_32f(reinterpret_cast<float***>(&rows), rowCount, c.elements);
        ASSERT_TRUE(ok);
        for (uint32_t i = 0; i < rowCount; ++i) {
            EXPECT_EQ(addr(rows[i]) % 64, 0u);
            // The rows lie one after another in a single block at the padded stride.
            EXPECT_EQ(addr(rows[i]) - addr(rows[0]), i * c.strideBytes) << c.elements;
        }
        EXPECT_TRUE(allZero(rows[0], rowCount * c.strideBytes));
        mrvFree2D(&rows);
        EXPECT_EQ(rows, nullptr);
    }
    // Preset to a non-null value to show that a refused call writes null; zero rows is refused.
    float** none = reinterpret_cast<float**>(8);
    EXPECT_FALSE(mrvAlloc2D_32f(&none, 0, 4));
    EXPECT_EQ(none, nullptr);
}

TEST_F(AllocTest, TwoDimensionalFailureLeavesNothingAllocated) {
    for (int failAt : {0, 1}) { // the row table, then the rows' block
        // Reset so failAt counts from this call's first request.
        HeapSpy::calls = 0;
        HeapSpy::failAt = failAt;
        float** rows = reinterpret_cast<float**>(8);
        EXPECT_FALSE(mrvAlloc2D_32f(&rows, 4, 100));
        EXPECT_EQ(rows, nullptr);
    }
    // Any block the failed calls took must have been freed: the leak checker
    // of the sanitizer build reports it otherwise.
}

TEST_F(AllocTest, RowTableGivesSeparateExactRowsAndUnwindsOnFailure) {
    float** rows = nullptr;
    ASSERT_TRUE(mrvAllocRows_32f(&rows, 4, 5, 2, mrvTag("FDR1")));
    // Separate rows mean one heap request per row plus one for the table.
    ASSERT_EQ(HeapSpy::raws.size(), 5u); // the table and four rows
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(addr(rows[i]) % 64, 0u);
        EXPECT_TRUE(allZero(rows[i], 5 * sizeof(float)));
        // The fifth element is written to show that each row holds the full element count.
        rows[i][4] = 1.0f; // the exact element count is usable
    }
    mrvFreeRows(&rows, 4);
    EXPECT_EQ(rows, nullptr);

    HeapSpy::calls = 0;
    HeapSpy::failAt = 3; // table, row 0, row 1, then row 2 fails
    rows = reinterpret_cast<float**>(8);
    EXPECT_FALSE(mrvAllocRows_32f(&rows, 4, 5, 2, mrvTag("FDR1")));
    // The rows taken before the refused request are released and the pointer is set to null.
    EXPECT_EQ(rows, nullptr);
}

TEST_F(AllocTest, TypedBuffersAreAlignedZeroedAndReportFailure) {
    void* c = nullptr;
    float* f = nullptr;
    int16_t* s = nullptr;
    uint8_t* b = nullptr;
    ASSERT_TRUE(mrvAllocBuffer_32fc(&c, 9));
    ASSERT_TRUE(mrvAllocBuffer_32f(&f, 9));
    ASSERT_TRUE(mrvAllocBuffer_16s(&s, 9));
    ASSERT_TRUE(mrvAllocBuffer_8u(&b, 9));
    // The byte counts are nine elements times 8, 4, 2 and 1 bytes.
    EXPECT_TRUE(allZero(c, 72) && allZero(f, 36) && allZero(s, 18) && allZero(b, 9));
    for (void* p : {c, static_cast<void*>(f), static_cast<void*>(s), static_cast<void*>(b)})
        EXPECT_EQ(addr(p) % 64, 0u);
    mrvFreeBuffer(&c);
    mrvFreeBuffer(&f);
    mrvFreeBuffer(&s);
    mrvFreeBuffer(&b);
    EXPECT_TRUE(c == nullptr && f == nullptr && s == nullptr && b == nullptr);

    HeapSpy::calls = 0;
    HeapSpy::failAt = 0;
    EXPECT_FALSE(mrvAllocBuffer_32f(&f, 16));
    EXPECT_EQ(f, nullptr);
}

} // namespace
} // namespace mrv
