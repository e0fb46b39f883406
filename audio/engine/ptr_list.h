// Doubly linked lists of object pointers whose nodes come from a pool.
//
// Contract:
// - A CListNodePool hands out nodes; a node taken from an empty pool is
//   allocated (tag "X001"), a node given back stays in the pool until the
//   pool is destroyed. So a list operation allocates only while the pool has
//   never held that many nodes; render-time code relies on this.
// - A CPtrList holds items (non-null pointers, not owned) in insertion order.
//   Several lists may share one pool; the pool must outlive its lists.
// - Nothing here locks: the engine's caller serialises every operation.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct CListNode : public alignAllocator {
    CListNode* prev = nullptr;
    CListNode* next = nullptr;
    void* item = nullptr;
};

class CListNodePool {
public:
    CListNodePool() = default;
    ~CListNodePool();
    CListNodePool(const CListNodePool&) = delete;
    CListNodePool& operator=(const CListNodePool&) = delete;

    // A cleared node, or null when none is free and allocation fails.
    CListNode* Take();
    // Returns a node to the pool; null is ignored.
    void Give(CListNode* node);
    // Nodes ever allocated / nodes waiting in the pool.
    int32_t Allocated() const { return allocated_; }
    int32_t FreeCount() const { return freeCount_; }

private:
    CListNode* free_ = nullptr;
    int32_t allocated_ = 0;
    int32_t freeCount_ = 0;
};

class CPtrList : public alignAllocator {
public:
    explicit CPtrList(CListNodePool* pool) : pool_(pool) {}
    ~CPtrList();
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    // Appends item; false when no node can be had (the list is unchanged).
    bool PushBack(void* item);
    // Removes the first node holding item; false when item is not listed.
    bool Remove(void* item);
    // Removes and returns the first item; null when empty.
    void* PopFront();
    bool Contains(const void* item) const;
    // Removes every node (back to the pool).
    void Clear();

    int32_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    CListNode* First() const { return head_; }
    static CListNode* Next(const CListNode* node) { return node->next; }
    CListNodePool* Pool() const { return pool_; }

    // Visits every item as T*. The visitor must not change this list.
    template <class T, class F> void ForEach(F&& visit) const {
        for (CListNode* n = head_; n != nullptr; n = n->next) visit(static_cast<T*>(n->item));
    }

private:
    void Unlink(CListNode* node);

    CListNodePool* pool_;
    CListNode* head_ = nullptr;
    CListNode* tail_ = nullptr;
    int32_t count_ = 0;
};

// Creates a list drawing nodes from pool (tag "X003"); null on failure.
CPtrList* createPtrList(CListNodePool* pool);

} // namespace mrv
