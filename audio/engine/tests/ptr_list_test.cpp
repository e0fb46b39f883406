/*
 * Tests a list of untyped pointers whose nodes come from a pool that several lists can share. The
 * tests check that order is kept through removals at the head, middle and tail, and that moving
 * items between lists reuses nodes and allocates nothing new. They also check that a push fails
 * without changing the list when the heap hook returns null.
 */
#include "audio/engine/ptr_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace mrv {
namespace {

// Collects the stored pointers in list order through ForEach, so whole contents can be compared as
// one vector.
std::vector<int*> items(const CPtrList& list) {
    std::vector<int*> out;
    list.ForEach<int>([&](int* p) { out.push_back(p); });
    return out;
}

TEST(PtrList, KeepsOrderThroughRemovalsAtEveryPosition) {
    CListNodePool pool;
    CPtrList list(&pool);
    int v[5] = {};
    for (int& x : v) ASSERT_TRUE(list.PushBack(&x));
    EXPECT_TRUE(list.Remove(&v[0]));  // head
    EXPECT_TRUE(list.Remove(&v[2]));  // middle
    EXPECT_TRUE(list.Remove(&v[4]));  // tail
    // Removing a pointer that is no longer present reports false and leaves the list as it was.
    EXPECT_FALSE(list.Remove(&v[4])); // gone
    EXPECT_EQ(items(list), (std::vector<int*>{&v[1], &v[3]}));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.Contains(&v[3]));
    EXPECT_FALSE(list.Contains(&v[0]));
    EXPECT_EQ(list.PopFront(), &v[1]);
    EXPECT_EQ(list.PopFront(), &v[3]);
    EXPECT_EQ(list.PopFront(), nullptr);
    EXPECT_TRUE(list.Empty());
    // Appending after emptying links head and tail again.
    ASSERT_TRUE(list.PushBack(&v[2]));
    ASSERT_TRUE(list.PushBack(&v[1]));
    EXPECT_EQ(items(list), (std::vector<int*>{&v[2], &v[1]}));
}

TEST(PtrList, NodesAreReusedSoTheSteadyStateAllocatesNothing) {
    CListNodePool pool;
    CPtrList a(&pool), b(&pool);
    int v[8] = {};
    for (int& x : v) ASSERT_TRUE(a.PushBack(&x));
    // Eight pushes into an empty pool take eight nodes from the heap.
    EXPECT_EQ(pool.Allocated(), 8);
    // Moving items between lists that share the pool reuses the nodes.
    for (int round = 0; round < 3; ++round) {
        while (void* p = a.PopFront()) ASSERT_TRUE(b.PushBack(p));
        while (void* p = b.PopFront()) ASSERT_TRUE(a.PushBack(p));
    }
    EXPECT_EQ(pool.Allocated(), 8);
    // Clear hands all eight nodes back to the shared pool, which FreeCount then reports.
    a.Clear();
    EXPECT_EQ(pool.FreeCount(), 8);
}

// Refuses every request, so a push can only succeed with a node the pool already holds.
void* failingHeap(std::size_t, std::size_t) { return nullptr; }

TEST(PtrList, PushFailsCleanlyWhenNoNodeCanBeHad) {
    CListNodePool pool;
    CPtrList list(&pool);
    int v[2] = {};
    ASSERT_TRUE(list.PushBack(&v[0]));
    mrvSetHeapHook(failingHeap);
    // The refused push leaves the earlier item as the only entry.
    EXPECT_FALSE(list.PushBack(&v[1]));
    mrvSetHeapHook(nullptr);
    EXPECT_EQ(items(list), (std::vector<int*>{&v[0]}));
    // A node given back serves the next push even while the heap is empty.
    list.Clear();
    mrvSetHeapHook(failingHeap);
    EXPECT_TRUE(list.PushBack(&v[1]));
    mrvSetHeapHook(nullptr);
}

} // namespace
} // namespace mrv
