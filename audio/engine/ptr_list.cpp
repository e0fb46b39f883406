/*
 * Lists take nodes from the pool and hand them back through Unlink, the only removal path; the
 * pool keeps returned nodes on a chain linked through next and frees them only when it is
 * destroyed. Take reuses the chain's head before it allocates.
 */
#include "audio/engine/ptr_list.h"

namespace mrv {

CListNodePool::~CListNodePool() {
    // Only nodes waiting on the free chain are deleted here; nodes still linked into lists are
    // not.
    while (free_ != nullptr) {
        CListNode* next = free_->next;
        delete free_;
        free_ = next;
    }
}

CListNode* CListNodePool::Take() {
    CListNode* node = free_;
    if (node != nullptr) {
        free_ = node->next;
        --freeCount_;
    } else {
        node = new (0, mrvTag("X001")) CListNode;
        if (node == nullptr) return nullptr;
        // Counted only after allocation succeeded, so a failed Take leaves allocated_ unchanged.
        ++allocated_;
    }
    node->prev = node->next = nullptr;
    node->item = nullptr;
    return node;
}

void CListNodePool::Give(CListNode* node) {
    if (node == nullptr) return;
    node->item = nullptr;
    node->prev = nullptr;
    // The free chain reuses the node's next link, pushing the node on its front.
    node->next = free_;
    free_ = node;
    ++freeCount_;
}

CPtrList::~CPtrList() { Clear(); }

bool CPtrList::PushBack(void* item) {
    CListNode* node = pool_ != nullptr ? pool_->Take() : nullptr;
    if (node == nullptr) return false;
    node->item = item;
    node->prev = tail_;
    if (tail_ != nullptr) tail_->next = node;
    else head_ = node;
    tail_ = node;
    ++count_;
    return true;
}

void CPtrList::Unlink(CListNode* node) {
    if (node->prev != nullptr) node->prev->next = node->next;
    else head_ = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    else tail_ = node->prev;
    --count_;
    // Every listed node came from pool_ in PushBack, so pool_ is non-null whenever a node reaches
    // here.
    pool_->Give(node);
}

bool CPtrList::Remove(void* item) {
    for (CListNode* n = head_; n != nullptr; n = n->next) {
        // Only the first match goes: an item pushed twice stays listed once.
        if (n->item == item) {
            Unlink(n);
            return true;
        }
    }
    return false;
}

void* CPtrList::PopFront() {
    if (head_ == nullptr) return nullptr;
    void* item = head_->item;
    Unlink(head_);
    return item;
}

bool CPtrList::Contains(const void* item) const {
    for (CListNode* n = head_; n != nullptr; n = n->next)
        if (n->item == item) return true;
    return false;
}

void CPtrList::Clear() {
    while (head_ != nullptr) Unlink(head_);
}

CPtrList* createPtrList(CListNodePool* pool) { return new (0, mrvTag("X003")) CPtrList(pool); }

} // namespace mrv
