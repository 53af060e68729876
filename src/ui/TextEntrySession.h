// The main window's text entry: messages 20132 (show an entry, replacing a shown one) and
// 20133 (withdraw it), typing into it, and its end (Return or the close key), which hides and
// discards it and answers with 20208.
//
// The slot holding the shown entry is guarded by the draw lock. An entry ends once: whoever
// takes it out of the slot (Return, the close key, 20132, 20133) hides and discards it; any
// removal by a message clears the slot as well. Hides run without the draw lock (the render
// thread draws them), so an entry being hidden is listed until its hider takes it out of the
// tree or a message removes it first.
#pragma once

#include "foundation/KTString.h"

#include <cstdint>
#include <vector>

class CMainWnd;
class CRouteTable;
class CKTMSGReader;
class CSurf;
class CSurfTextEntry;

class CTextEntrySession {
public:
    explicit CTextEntrySession(CMainWnd& wnd) : m_wnd(wnd) {}
    CTextEntrySession(const CTextEntrySession&) = delete;
    CTextEntrySession& operator=(const CTextEntrySession&) = delete;

    void AddRoutes(CRouteTable& table);

    // Typing (GUI thread, without the draw lock held): dropped when no entry is shown.
    void OnChar(int ch);
    void OnKey(int key);

    // Ends the shown entry with tag, result and text: hidden, discarded, then 20208. Nothing
    // (and no 20208) without one. Never call it holding the draw lock.
    void Done(int tag, int result, const CKTString& text);

    // From the entry under the draw lock (pointer routing, typing): takes it out of the slot
    // now; RunPendingEnds hides it and sends 20208 once the caller let go of the lock.
    void RequestEnd(CSurf* entry, int result, const CKTString& text);
    void RunPendingEnds();

    // A surf leaves the tree: when it is or holds an entry, that entry is forgotten.
    void OnSurfRemoved(CSurf* s);

    // The shown entry (the caller holds the draw lock), or null.
    CSurfTextEntry* Entry() const { return m_entry; }

private:
    // Every entry taken out of the slot gets a ticket, so that a freed entry is never taken
    // for a new one at its address.
    struct Hiding {
        CSurfTextEntry* entry;
        uint64_t ticket;
    };
    struct End {
        uint64_t ticket;
        int tag;
        int result;
        CKTString text;
    };

    void OnShow(CKTMSGReader* msg);
    void OnHide(CKTMSGReader* msg);
    // With the draw lock held: moves the shown entry to the hiding list; its ticket, 0 when
    // none is shown.
    uint64_t TakeLocked();
    void Show(uint64_t ticket);
    void HideAndDiscard(uint64_t ticket);
    void Send(int tag, int result, const CKTString& text);
    // The entry being hidden under a ticket, or null (the caller holds the draw lock).
    CSurfTextEntry* Hidden(uint64_t ticket) const;

    CMainWnd& m_wnd;
    CSurfTextEntry* m_entry = nullptr;
    uint64_t m_entryTicket = 0;
    uint64_t m_nextTicket = 0;
    std::vector<Hiding> m_hiding;
    std::vector<End> m_pending;
};
