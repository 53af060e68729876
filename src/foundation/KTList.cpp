/*
 * Three pointer containers that differ in what they own. The object list wraps each raw pointer in
 * a node it allocates and frees, leaving the pointed-to object alone; the link list threads the
 * caller's own objects through their prev and next fields and deletes them on removal; the array
 * keeps bare pointers in one calloc block. In both lists head, tail and count must change
 * together, so removal goes through two shared templates. List positions are plain node pointers
 * and die with their node.
 */
#include "foundation/KTList.h"

#include "foundation/Debug.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The two lists share their chain handling: nodes with prev and next, a head, a tail, a count.
template <typename Node>
void UnlinkNode(Node* n, Node*& head, Node*& tail, int& count)
{
    // A missing neighbour means the node is at that end, so the head or tail moves instead.
    // Membership is not checked here: a node with null links would empty the list's head and tail,
    // so callers must pass a node of this very list.
    if (n->prev)
        n->prev->next = n->next;
    else
        head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        tail = n->prev;
    n->prev = n->next = nullptr;
    --count;
}

template <typename Node>
void DeleteChain(Node*& head, Node*& tail, int& count)
{
    Node* n = head;
    while (n) {
        // The successor is read before the delete, because the node's own link is gone afterwards.
        Node* next = n->next;
        delete n;
        n = next;
    }
    // Resetting all three leaves an empty list that can be filled again.
    head = tail = nullptr;
    count = 0;
}

} // namespace

ObListNode::ObListNode(ObListNode* nextNode, ObListNode* prevNode, void* d)
    : prev(prevNode), next(nextNode), data(d)
{
    // Only the neighbours are hooked up; the head, tail and count of a list holding them are not
    // touched.
    if (prevNode)
        prevNode->next = this;
    if (nextNode)
        nextNode->prev = this;
}

// ---------------------------------------------------------------------------------------
// CKTObList

CKTObList::~CKTObList()
{
    RemoveAll();
}

int CKTObList::IsEmpty() const
{
    return m_head == nullptr;
}

int CKTObList::GetCount() const
{
    return m_count;
}

// Null means an empty list or a stored null pointer; GetCount tells them apart.
void* CKTObList::GetHead() const
{
    return m_head ? m_head->data : nullptr;
}

void* CKTObList::GetTail() const
{
    return m_tail ? m_tail->data : nullptr;
}

KTPosition CKTObList::GetHeadPosition() const
{
    return m_head;
}

KTPosition CKTObList::GetTailPosition() const
{
    return m_tail;
}

void* CKTObList::GetAt(KTPosition pos) const
{
    return pos ? pos->data : nullptr;
}

void* CKTObList::GetNext(KTPosition& pos) const
{
    if (!pos) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    // The position moves on before the data is returned, so a caller that kept the old position
    // may remove that node and continue. After the last node pos is null, which ends the loop.
    void* d = pos->data;
    pos = pos->next;
    return d;
}

void* CKTObList::GetPrev(KTPosition& pos) const
{
    if (!pos) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    void* d = pos->data;
    pos = pos->prev;
    return d;
}

KTPosition CKTObList::Find(void* p) const
{
    for (ObListNode* n = m_head; n; n = n->next)
        if (n->data == p)
            return n;
    return nullptr;
}

KTPosition CKTObList::FindIndex(int i) const
{
    // Walks from the nearer end. With 5 nodes, index 1 is below 5 / 2 = 2 and takes one step from
    // the head; index 3 takes 5 - 1 - 3 = 1 step back from the tail.
    int n = m_count;
    if (i < n / 2) {
        ObListNode* node = m_head;
        for (int k = 0; k < i && node; ++k)
            node = node->next;
        return node;
    }
    if (i >= n)
        return nullptr;
    ObListNode* node = m_tail;
    for (int k = 0; k < n - 1 - i && node; ++k)
        node = node->prev;
    return node;
}

void CKTObList::LinkAfter(ObListNode* after, ObListNode* n)
{
    // A null 'after' means the front. The successor must be taken from after->next or m_head
    // before either is overwritten below. In an empty list both else branches run, making n head
    // and tail at once.
    n->prev = after;
    n->next = after ? after->next : m_head;
    if (n->next)
        n->next->prev = n;
    else
        m_tail = n;
    if (after)
        after->next = n;
    else
        m_head = n;
    ++m_count;
}

void CKTObList::Unlink(ObListNode* n)
{
    UnlinkNode(n, m_head, m_tail, m_count);
}

void CKTObList::AddHead(void* p)
{
    LinkAfter(nullptr, new ObListNode(p));
}

void CKTObList::AddTail(void* p)
{
    if (!p)
        return;
    // In an empty list m_tail is null, which LinkAfter reads as the front, the same place.
    LinkAfter(m_tail, new ObListNode(p));
}

void CKTObList::Add(void* p)
{
    AddTail(p);
}

void CKTObList::InsertBefore(KTPosition pos, void* p)
{
    if (!pos) {
        AddTail(p);
        return;
    }
    // For the head node pos->prev is null, so the new node becomes the head. A null p is stored
    // here, whereas the AddTail path above drops it.
    LinkAfter(pos->prev, new ObListNode(p));
}

void CKTObList::InsertListAfter(const CKTObList& other, void* p)
{
    // Take the other's pointers first: the other list may be this one.
    std::vector<void*> items;
    items.reserve(static_cast<size_t>(other.m_count));
    for (ObListNode* n = other.m_head; n; n = n->next)
        items.push_back(n->data);
    // Only the first occurrence of p counts; without one the items go to the end, where AddTail
    // skips nulls.
    ObListNode* after = Find(p);
    if (after) {
        for (void* d : items) {
            ObListNode* n = new ObListNode(d);
            LinkAfter(after, n);
            // Stepping forward keeps the order: X, Y inserted after B in A, B, C gives A, B, X, Y,
            // C.
            after = n;
        }
    } else {
        for (void* d : items)
            AddTail(d);
    }
}

int CKTObList::Contains(void* p) const
{
    return Find(p) != nullptr;
}

void CKTObList::Remove(void* p)
{
    // Removes the first match only; later duplicates stay.
    ObListNode* n = Find(p);
    if (n) {
        Unlink(n);
        delete n;
    }
}

void* CKTObList::RemoveHead()
{
    if (!m_head)
        return nullptr;
    ObListNode* n = m_head;
    void* d = n->data;
    Unlink(n);
    delete n;
    return d;
}

void* CKTObList::RemoveTail()
{
    if (!m_tail)
        return nullptr;
    ObListNode* n = m_tail;
    void* d = n->data;
    Unlink(n);
    delete n;
    return d;
}

void CKTObList::RemoveAt(KTPosition pos)
{
    if (!pos)
        return;
    // The position must belong to this list and is invalid afterwards.
    Unlink(pos);
    delete pos;
}

void CKTObList::RemoveAll()
{
    DeleteChain(m_head, m_tail, m_count);
}

CKTObList* CKTObList::CloneHeader() const
{
    // Sharing the chain would make two lists free the same nodes; the clone gets its own.
    CKTObList* copy = new CKTObList;
    // LinkAfter is used rather than AddTail so that stored nulls are copied too. Both lists then
    // point to the same objects.
    for (ObListNode* n = m_head; n; n = n->next)
        copy->LinkAfter(copy->m_tail, n->Clone());
    return copy;
}

// ---------------------------------------------------------------------------------------
// CKTLinkList

CKTLinkList::~CKTLinkList()
{
    RemoveAll();
}

// The list owns the node from here on. It must not be linked in a list already, since its links
// are overwritten.
void CKTLinkList::AddTail(CKTNode* n)
{
    if (!n)
        return;
    if (!m_head) {
        if (m_tail)
            KT_ASSERT_FAILED();
        n->prev = n->next = nullptr;  // stale links of a reused node must not leak in
        m_head = m_tail = n;
        m_count = 1;
        return;
    }
    n->prev = m_tail;
    n->next = nullptr;
    m_tail->next = n;
    m_tail = n;
    ++m_count;
}

void CKTLinkList::AddHead(CKTNode* n)
{
    if (!n)
        return;
    if (!m_head) {
        AddTail(n);
        return;
    }
    n->prev = nullptr;
    n->next = m_head;
    m_head->prev = n;
    m_head = n;
    ++m_count;
}

void CKTLinkList::InsertAt(int i, CKTNode* n)
{
    if (!n)
        return;
    if (m_head && i < 1) {
        AddHead(n);
        return;
    }
    // Here 1 <= i < m_count, so the node found has a predecessor and at->prev needs no null test.
    // Indexes below 1 go to the head, those past the end to the tail.
    if (m_head && i < m_count) {
        CKTNode* at = GetAt(i);
        n->prev = at->prev;
        n->next = at;
        at->prev->next = n;
        at->prev = n;
        ++m_count;
        return;
    }
    AddTail(n);
}

CKTNode* CKTLinkList::GetAt(int i) const
{
    if (i < 0 || i >= m_count)
        return nullptr;
    // Takes the shorter way: of 6 nodes, index 4 is one step back from the tail.
    if (i <= m_count / 2) {
        CKTNode* n = m_head;
        for (int k = 0; k < i && n; ++k)
            n = n->next;
        return n;
    }
    CKTNode* n = m_tail;
    for (int k = m_count - 1; k > i && n; --k)
        n = n->prev;
    return n;
}

int CKTLinkList::IndexOf(const CKTNode* n) const
{
    int i = 0;
    for (CKTNode* p = m_head; p; p = p->next, ++i)
        if (p == n)
            return i;
    return -1;
}

// Exchanges the places of two nodes by relinking them; both must be in this list, as only its head
// and tail are corrected.
void CKTLinkList::Swap(CKTNode* a, CKTNode* b)
{
    if (!a || !b || a == b)
        return;
    if (b->next == a) {  // keep the adjacent case as "a directly before b"
        CKTNode* t = a;
        a = b;
        b = t;
    }
    CKTNode* aPrev = a->prev;
    CKTNode* aNext = a->next;
    CKTNode* bPrev = b->prev;
    CKTNode* bNext = b->next;
    // Neighbours need their own case: b->prev is a itself, so the general branch would link a to
    // itself.
    if (aNext == b) {
        a->prev = b;
        a->next = bNext;
        b->prev = aPrev;
        b->next = a;
        if (bNext)
            bNext->prev = a;
        if (aPrev)
            aPrev->next = b;
    } else {
        a->prev = bPrev;
        a->next = bNext;
        b->prev = aPrev;
        b->next = aNext;
        if (aPrev)
            aPrev->next = b;
        if (aNext)
            aNext->prev = b;
        if (bPrev)
            bPrev->next = a;
        if (bNext)
            bNext->prev = a;
    }
    // The else matters: a second plain test would see the new head and swap it back.
    if (m_head == a)
        m_head = b;
    else if (m_head == b)
        m_head = a;
    if (m_tail == a)
        m_tail = b;
    else if (m_tail == b)
        m_tail = a;
}

void CKTLinkList::Unlink(CKTNode* n)
{
    UnlinkNode(n, m_head, m_tail, m_count);
}

int CKTLinkList::RemoveAt(int i)
{
    CKTNode* n = GetAt(i);
    if (!n)
        return 0;
    Unlink(n);
    delete n;
    return 1;
}

void CKTLinkList::Remove(CKTNode* n)
{
    if (!n)
        return;
    // Unlinking a node of another list would corrupt both.
    if (IndexOf(n) < 0) {
        KT_ASSERT_FAILED();
        return;
    }
    Unlink(n);
    delete n;
}

void CKTLinkList::RemoveAll()
{
    // CKTNode has a virtual destructor, so derived objects are destroyed completely.
    DeleteChain(m_head, m_tail, m_count);
}

// ---------------------------------------------------------------------------------------
// CKTArray

CKTArray::~CKTArray()
{
    free(m_data);
}

void CKTArray::GrowIfFull()
{
    if (m_count < m_capacity)
        return;
    // Steps widen with the count: a full array of 512 grows to 520, one of 520 to 552, one of 1025
    // to 1281.
    int grow = m_count < 513 ? 8 : m_count < 1025 ? 32 : 256;
    SetCapacity(m_count + grow);
}

int CKTArray::Add(void* p)
{
    GrowIfFull();
    m_data[m_count++] = p;
    return m_count;
}

void CKTArray::InsertAt(int i, void* p)
{
    if (i < 0 || i > m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    GrowIfFull();
    // The ranges overlap, hence memmove. With 5 entries and i = 2, slots 2 to 4 move to 3 to 5; at
    // i = m_count nothing moves.
    memmove(m_data + i + 1, m_data + i, static_cast<size_t>(m_count - i) * sizeof(void*));
    m_data[i] = p;
    ++m_count;
}

void* CKTArray::GetAt(int i) const
{
    if (i < 0 || i >= m_count)
        return nullptr;
    return m_data[i];
}

int CKTArray::Remove(void* p)
{
    // Compacts in place, keeping the order: removing A from A, B, A, C leaves B, C with the
    // capacity unchanged.
    int out = 0;
    for (int i = 0; i < m_count; ++i)
        if (m_data[i] != p)
            m_data[out++] = m_data[i];
    int found = out != m_count;
    m_count = out;
    return found;
}

// Sets the capacity to exactly n, smaller or larger; 0 on an empty array releases the block. If
// the allocation fails, the old block and capacity stay.
void CKTArray::SetCapacity(int n)
{
    if (n < m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    void** data = n > 0 ? static_cast<void**>(calloc(static_cast<size_t>(n), sizeof(void*))) : nullptr;
    if (n > 0 && !data)
        return;
    if (m_count > 0)
        memcpy(data, m_data, static_cast<size_t>(m_count) * sizeof(void*));
    free(m_data);
    m_data = data;
    m_capacity = n;
}

int CKTArray::Append(const CKTArray& other)
{
    // Both counts are read first because other may be this array. Its m_data is read only after
    // SetCapacity has replaced the block, so A, B appended to itself gives A, B, A, B and returns
    // 2.
    int old = m_count;
    int add = other.m_count;
    SetCapacity(m_count + add);
    if (add > 0)
        memmove(m_data + old, other.m_data, static_cast<size_t>(add) * sizeof(void*));
    m_count = old + add;
    return old;
}

void CKTArray::TakeOver(CKTArray& other)
{
    // Without this test, taking over itself would free the block and lose the contents.
    if (&other == this)
        return;
    free(m_data);
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    m_count = other.m_count;
    other.m_data = nullptr;
    other.m_capacity = other.m_count = 0;
}

// The count is reset as well, so callers must read GetCount first.
void** CKTArray::Detach()
{
    void** d = m_data;
    m_data = nullptr;
    m_capacity = m_count = 0;
    return d;
}

void CKTArray::RemoveAll()
{
    free(m_data);
    m_data = nullptr;
    m_capacity = m_count = 0;
}
