/*
 * Builds small lists and arrays of pointers and compares their contents, counts and return values
 * after edits. Results are read back by walking from the head and again from the tail, so a link
 * broken in one direction shows up even if the other still works. Two ownership models are
 * covered: CKTObList stores pointers it does not delete, while CKTLinkList deletes the nodes
 * handed to it, which a counter in CountedNode makes visible. The CKTArray tests follow capacity
 * as elements are added and then move the buffer between owners.
 */
#include "foundation/KTList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Supplies distinct, stable addresses. The tests compare these pointers and do not read through
// them, so P needs an index from 0 to 15.
int g_items[16];
void* P(int i) { return &g_items[i]; }

std::vector<void*> Forward(const CKTObList& l)
{
    std::vector<void*> v;
    // GetNext returns the element and moves pos on. The loop ends on a null position, not a null
    // element, so stored null pointers are collected too.
    for (KTPosition pos = l.GetHeadPosition(); pos;)
        v.push_back(l.GetNext(pos));
    return v;
}

std::vector<void*> Backward(const CKTObList& l)
{
    std::vector<void*> v;
    for (KTPosition pos = l.GetTailPosition(); pos;)
        v.push_back(l.GetPrev(pos));
    return v;
}

// Checks both link directions and the count.
void ExpectList(const CKTObList& l, std::vector<void*> want)
{
    EXPECT_EQ(Forward(l), want);
    std::vector<void*> rev(want.rbegin(), want.rend());
    EXPECT_EQ(Backward(l), rev);
    EXPECT_EQ(l.GetCount(), static_cast<int>(want.size()));
    EXPECT_EQ(l.IsEmpty(), want.empty() ? 1 : 0);
}

TEST(KTObList, NullPointersAtHeadAndTail)
{
    CKTObList l;
    l.AddTail(nullptr);
    ExpectList(l, {});
    // AddTail drops a null pointer but AddHead stores it, so the count goes from 0 to 1 here.
    l.AddHead(nullptr);
    ExpectList(l, {nullptr});
    l.AddTail(P(1));
    l.InsertBefore(nullptr, P(2));  // null position appends
    // Before this call the list is null, 1, 2. Inserting ahead of the head position must also move
    // the head to 3.
    l.InsertBefore(l.GetHeadPosition(), P(3));
    ExpectList(l, {P(3), nullptr, P(1), P(2)});
    EXPECT_EQ(l.GetHead(), P(3));
    EXPECT_EQ(l.GetTail(), P(2));
}

TEST(KTObList, RemovalsFreeNodesOnly)
{
    CKTObList l;
    EXPECT_EQ(l.RemoveHead(), nullptr);
    EXPECT_EQ(l.RemoveTail(), nullptr);
    EXPECT_EQ(l.GetHead(), nullptr);
    for (int i = 0; i < 5; ++i)
        l.AddTail(P(i));
    EXPECT_EQ(l.RemoveHead(), P(0));
    EXPECT_EQ(l.RemoveTail(), P(4));
    // Removing both ends left 1, 2, 3. Remove searches by value and takes out 2.
    l.Remove(P(2));
    l.Remove(P(9));  // absent: nothing
    ExpectList(l, {P(1), P(3)});
    l.RemoveAt(l.Find(P(3)));
    l.RemoveAt(nullptr);
    ExpectList(l, {P(1)});
    EXPECT_TRUE(l.Contains(P(1)));
    EXPECT_FALSE(l.Contains(P(3)));
    l.RemoveAll();
    ExpectList(l, {});
}

TEST(KTObList, FindIndexWalksFromTheNearerEnd)
{
    CKTObList l;
    for (int i = 0; i < 5; ++i)
        l.AddTail(P(i));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l.GetAt(l.FindIndex(i)), P(i)) << i;
    EXPECT_EQ(l.FindIndex(5), nullptr);
    // A negative index yields the head position, which is null when the list is empty, as the
    // checks on the empty list show.
    EXPECT_EQ(l.FindIndex(-1), l.GetHeadPosition());
    CKTObList empty;
    EXPECT_EQ(empty.FindIndex(0), nullptr);
    EXPECT_EQ(empty.FindIndex(-1), nullptr);
}

TEST(KTObList, InsertListAfter)
{
    CKTObList other;
    other.AddTail(P(7));
    other.AddHead(nullptr);
    other.AddTail(P(8));  // other: null, 7, 8

    CKTObList absent;
    absent.AddTail(P(1));
    // When the anchor value is absent, the elements are appended and the leading null is lost.
    // When it is found, as in the next two cases, the null is kept.
    absent.InsertListAfter(other, P(9));
    ExpectList(absent, {P(1), P(7), P(8)});  // appended, nulls skipped

    CKTObList middle;
    middle.AddTail(P(1));
    middle.AddTail(P(2));
    middle.InsertListAfter(other, P(1));
    ExpectList(middle, {P(1), nullptr, P(7), P(8), P(2)});

    CKTObList last;
    last.AddTail(P(1));
    last.InsertListAfter(other, P(1));
    ExpectList(last, {P(1), nullptr, P(7), P(8)});
    // Inserting after the last node must also move the tail, or a later append would link to the
    // wrong node.
    EXPECT_EQ(last.GetTail(), P(8));

    CKTObList self;
    self.AddTail(P(1));
    self.AddTail(P(2));
    // The elements inserted are those the list held before the call: 1, 2 goes in after the first
    // 1, giving 1, 1, 2, 2. Following the list as it grows would not end there.
    self.InsertListAfter(self, P(1));
    ExpectList(self, {P(1), P(1), P(2), P(2)});
}

TEST(KTObList, CloneHeaderOwnsItsOwnChain)
{
    CKTObList l;
    l.AddTail(P(1));
    l.AddTail(P(2));
    std::unique_ptr<CKTObList> c(l.CloneHeader());
    ExpectList(*c, {P(1), P(2)});
    EXPECT_NE(c->GetHeadPosition(), l.GetHeadPosition());
    l.RemoveAll();
    ExpectList(*c, {P(1), P(2)});  // both lists free only their own nodes
}

TEST(ObListNode, LinkingConstructorAndClone)
{
    ObListNode a(P(1)), b(P(2));
    // The arguments are next, previous, data. The constructor also patches both neighbours, so
    // a.next and b.prev point to mid without further calls.
    ObListNode mid(&b, &a, P(3));
    EXPECT_EQ(a.next, &mid);
    EXPECT_EQ(b.prev, &mid);
    std::unique_ptr<ObListNode> c(mid.Clone());
    EXPECT_EQ(c->data, P(3));
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->prev, nullptr);
}

// A node that counts its deletions.
struct CountedNode : CKTNode {
    explicit CountedNode(int v, int* deleted) : value(v), deletedCounter(deleted) {}
    ~CountedNode() override { ++*deletedCounter; }
    int value;
    // Points to a counter owned by the test, which must outlive the node. The tests therefore
    // declare the counter before the list.
    int* deletedCounter;
};

// The casts require that the list holds CountedNode objects and nothing else.
std::vector<int> Values(const CKTLinkList& l)
{
    std::vector<int> v;
    for (CKTNode* n = l.GetHead(); n; n = n->next)
        v.push_back(static_cast<CountedNode*>(n)->value);
    std::vector<int> back;
    for (CKTNode* n = l.GetTail(); n; n = n->prev)
        back.insert(back.begin(), static_cast<CountedNode*>(n)->value);
    EXPECT_EQ(v, back);
    EXPECT_EQ(static_cast<int>(v.size()), l.GetCount());
    return v;
}

TEST(KTLinkList, InsertAtAndGetAt)
{
    // Declared outside the inner block so that the count can be read after the list's destructor
    // has run.
    int deleted = 0;
    {
        CKTLinkList l;
        l.InsertAt(0, new CountedNode(1, &deleted));
        EXPECT_EQ(l.GetHead(), l.GetTail());
        l.AddTail(new CountedNode(3, &deleted));
        l.InsertAt(1, new CountedNode(2, &deleted));
        l.InsertAt(3, new CountedNode(4, &deleted));   // count: appends
        l.InsertAt(-5, new CountedNode(0, &deleted));  // below 1: prepends
        l.AddHead(new CountedNode(-1, &deleted));
        EXPECT_EQ(Values(l), (std::vector<int>{-1, 0, 1, 2, 3, 4}));
        for (int i = 0; i < l.GetCount(); ++i)
            EXPECT_EQ(static_cast<CountedNode*>(l.GetAt(i))->value, i - 1);
        EXPECT_EQ(l.GetAt(-1), nullptr);
        EXPECT_EQ(l.GetAt(6), nullptr);
        EXPECT_EQ(l.IndexOf(l.GetTail()), 5);
        CountedNode stray(9, &deleted);
        EXPECT_EQ(l.IndexOf(&stray), -1);
        --deleted;  // the stray's own destructor
    }
    // Six deletions come from the list and one from stray, whose increment the earlier decrement
    // cancels.
    EXPECT_EQ(deleted, 6);
}

TEST(KTLinkList, RemovingDeletesNodes)
{
    int deleted = 0;
    CKTLinkList l;
    for (int i = 0; i < 4; ++i)
        l.AddTail(new CountedNode(i, &deleted));
    // An index equal to the count is refused for removal, although InsertAt accepts it as an
    // append.
    EXPECT_EQ(l.RemoveAt(4), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(l.RemoveAt(0), 1);
    l.Remove(l.GetTail());
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2}));
    EXPECT_EQ(deleted, 2);
    CKTLinkList other;
    // Owned by the other list once added. Remove on l must recognise that the node is not linked
    // there, otherwise it would be deleted twice.
    CKTNode* foreign = new CountedNode(9, &deleted);
    other.AddTail(foreign);
    l.Remove(foreign);  // not ours: left alone
    EXPECT_EQ(other.GetCount(), 1);
    EXPECT_EQ(deleted, 2);
    l.RemoveAll();
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(l.GetHead(), nullptr);
    EXPECT_EQ(l.GetTail(), nullptr);
}

TEST(KTLinkList, Swap)
{
    struct Case {
        int a, b;
        std::vector<int> want;
    };
    const Case cases[] = {
        {0, 1, {1, 0, 2, 3}},  // adjacent at the head
        {1, 0, {1, 0, 2, 3}},  // the same pair given the other way
        {2, 3, {0, 1, 3, 2}},  // adjacent at the tail
        {0, 3, {3, 1, 2, 0}},  // head and tail
        {1, 3, {0, 3, 2, 1}},
        {2, 2, {0, 1, 2, 3}},
    };
    // A fresh list 0, 1, 2, 3 is built for each case, so one swap cannot influence the next.
    // Values then checks the links both ways.
    for (const Case& c : cases) {
        int deleted = 0;
        CKTLinkList l;
        for (int i = 0; i < 4; ++i)
            l.AddTail(new CountedNode(i, &deleted));
        l.Swap(l.GetAt(c.a), l.GetAt(c.b));
        EXPECT_EQ(Values(l), c.want) << c.a << "," << c.b;
    }
}

TEST(KTArray, GrowthSchedule)
{
    CKTArray a;
    EXPECT_EQ(a.Add(P(0)), 1);
    EXPECT_EQ(a.GetCapacity(), 8);
    for (int i = 1; i < 8; ++i)
        a.Add(P(i % 16));
    EXPECT_EQ(a.GetCapacity(), 8);
    a.Add(P(8));
    EXPECT_EQ(a.GetCapacity(), 16);
    // Filling exactly to capacity makes the next Add the one that grows. The step is 8 at 512, 32
    // from 520 and 256 at 1032.
    while (a.GetCount() < 512)
        a.Add(nullptr);
    EXPECT_EQ(a.GetCapacity(), 512);
    a.Add(nullptr);
    EXPECT_EQ(a.GetCapacity(), 520);
    while (a.GetCount() < 520)
        a.Add(nullptr);
    a.Add(nullptr);
    EXPECT_EQ(a.GetCapacity(), 552);
    while (a.GetCount() < 1032)  // 552 + 15 steps of 32
        a.Add(nullptr);
    EXPECT_EQ(a.GetCapacity(), 1032);
    a.Add(nullptr);
    EXPECT_EQ(a.GetCapacity(), 1032 + 256);
    EXPECT_EQ(a.GetAt(8), P(8));
}

TEST(KTArray, EditingOperations)
{
    CKTArray a;
    a.Add(P(1));
    a.Add(P(2));
    a.Add(P(1));
    a.InsertAt(0, P(0));
    a.InsertAt(4, P(3));
    a.InsertAt(9, P(9));  // out of range: refused
    EXPECT_EQ(a.GetCount(), 5);
    EXPECT_EQ(a.GetAt(0), P(0));
    EXPECT_EQ(a.GetAt(4), P(3));
    EXPECT_EQ(a.GetAt(5), nullptr);
    EXPECT_EQ(a.GetAt(-1), nullptr);
    // Removes both occurrences at once: 0, 1, 2, 1, 3 becomes 0, 2, 3. The result is a success
    // flag, not a number of removals.
    EXPECT_EQ(a.Remove(P(1)), 1);
    EXPECT_EQ(a.Remove(P(1)), 0);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(a.GetAt(1), P(2));

    CKTArray b;
    b.Add(P(5));
    // Returns the index where the appended elements start, which is the old count. Capacity
    // becomes exactly 3 + 1 = 4 instead of following the growth steps of Add.
    EXPECT_EQ(a.Append(b), 3);
    EXPECT_EQ(a.GetCapacity(), 4);
    EXPECT_EQ(a.GetAt(3), P(5));
    // Appending an array to itself must read the four old elements even if the buffer moves while
    // it grows.
    EXPECT_EQ(a.Append(a), 4);
    EXPECT_EQ(a.GetCount(), 8);
    EXPECT_EQ(a.GetAt(7), P(5));

    b.TakeOver(a);
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(b.GetCount(), 8);
    // Detach passes the buffer to the caller, who releases it with free. The array is left with no
    // count or capacity.
    void** raw = b.Detach();
    EXPECT_EQ(raw[0], P(0));
    free(raw);
    EXPECT_EQ(b.GetCount(), 0);
    EXPECT_EQ(b.GetCapacity(), 0);
}

} // namespace
