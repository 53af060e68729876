// Small containers: a list of untyped pointers (CKTObList), an intrusive list of owned
// nodes (CKTLinkList of CKTNode) and a growable pointer array (CKTArray).
#pragma once

// A node of CKTObList; the list allocates and frees it, never the object it points to.
struct ObListNode {
    ObListNode* prev = nullptr;
    ObListNode* next = nullptr;
    void* data = nullptr;

    explicit ObListNode(void* d) : data(d) {}
    // Links itself between the two given nodes (either may be null).
    ObListNode(ObListNode* nextNode, ObListNode* prevNode, void* d);
    void SetPrev(ObListNode* p) { prev = p; }
    void SetNext(ObListNode* n) { next = n; }
    ObListNode* Clone() const { return new ObListNode(data); }
    ~ObListNode() = default;
};

using KTPosition = ObListNode*;

class CKTObList {
public:
    CKTObList() = default;
    CKTObList(const CKTObList&) = delete;
    CKTObList& operator=(const CKTObList&) = delete;
    virtual ~CKTObList();

    virtual int IsEmpty() const;
    virtual int GetCount() const;
    virtual void* GetHead() const;
    virtual void* GetTail() const;
    virtual KTPosition GetHeadPosition() const;
    virtual KTPosition GetTailPosition() const;
    virtual void* GetAt(KTPosition pos) const;
    virtual void* GetNext(KTPosition& pos) const;
    virtual void* GetPrev(KTPosition& pos) const;
    virtual KTPosition Find(void* p) const;
    virtual KTPosition FindIndex(int i) const;
    virtual void AddHead(void* p);           // a null pointer is stored like any other
    virtual void AddTail(void* p);           // a null pointer is ignored
    virtual void Add(void* p);
    virtual void InsertBefore(KTPosition pos, void* p);
    virtual void InsertListAfter(const CKTObList& other, void* p);
    virtual int Contains(void* p) const;
    virtual void Remove(void* p);
    virtual void* RemoveHead();
    virtual void* RemoveTail();
    virtual void RemoveAt(KTPosition pos);
    virtual void RemoveAll();
    // A new list (owned by the caller) with its own copy of the node chain.
    virtual CKTObList* CloneHeader() const;

private:
    void Unlink(ObListNode* n);
    void LinkAfter(ObListNode* after, ObListNode* n);

    ObListNode* m_head = nullptr;
    ObListNode* m_tail = nullptr;
    int m_count = 0;
};

// Base of the objects kept in a CKTLinkList; the list deletes them.
class CKTNode {
public:
    CKTNode() = default;
    CKTNode(const CKTNode&) = delete;
    CKTNode& operator=(const CKTNode&) = delete;
    virtual ~CKTNode() = default;

    CKTNode* GetNext() const { return next; }
    CKTNode* GetPrev() const { return prev; }

    CKTNode* next = nullptr;
    CKTNode* prev = nullptr;
};

class CKTLinkList {
public:
    CKTLinkList() = default;
    CKTLinkList(const CKTLinkList&) = delete;
    CKTLinkList& operator=(const CKTLinkList&) = delete;
    virtual ~CKTLinkList();

    void AddTail(CKTNode* n);
    void AddHead(CKTNode* n);
    void InsertAt(int i, CKTNode* n);
    CKTNode* GetAt(int i) const;
    int IndexOf(const CKTNode* n) const;
    void Swap(CKTNode* a, CKTNode* b);
    int RemoveAt(int i);
    void Remove(CKTNode* n);   // a node not in this list is reported and left alone
    void RemoveAll();

    CKTNode* GetHead() const { return m_head; }
    CKTNode* GetTail() const { return m_tail; }
    int GetCount() const { return m_count; }

private:
    void Unlink(CKTNode* n);

    CKTNode* m_head = nullptr;
    CKTNode* m_tail = nullptr;
    int m_count = 0;
};

class CKTArray {
public:
    CKTArray() = default;
    CKTArray(const CKTArray&) = delete;
    CKTArray& operator=(const CKTArray&) = delete;
    virtual ~CKTArray();

    int Add(void* p);                   // the new count
    void InsertAt(int i, void* p);      // 0 <= i <= count
    void* GetAt(int i) const;
    int Remove(void* p);                // every occurrence; 1 when any was found
    void SetCapacity(int n);            // n >= count
    int Append(const CKTArray& other);  // the old count
    void TakeOver(CKTArray& other);
    void** Detach();                    // the caller frees the array with free()
    void RemoveAll();

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }

private:
    void GrowIfFull();

    void** m_data = nullptr;
    int m_capacity = 0;
    int m_count = 0;
};
