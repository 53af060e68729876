/*
 * Runs the text entry of the main window from the message that shows it to the answer sent when
 * the user ends it. An entry leaves the slot through TakeLocked, which lists it as hiding under
 * its ticket; the thread that took it then slides it out, detaches it and gives it to the garbage.
 * Slot, list and queued ends change under the window's draw lock, but the animation waits run
 * outside it. Typing reaches the entry with that lock held, so an end it requests is queued and
 * finished by RunPendingEnds after the lock is released.
 */
#include "ui/TextEntrySession.h"

#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/SessionMessageIds.h"
#include "ui/widgets/SurfTextEntry.h"

#include <algorithm>

void CTextEntrySession::AddRoutes(CRouteTable& table)
{
    const char* owner = "text entry";
    // The handlers take the draw lock around each change of the tree only: the show and hide
    // wait for the render thread to animate them.
    table.Add(SessionMsg::kTextEntryShow, owner, [this](CKTMSGReader* m) { OnShow(m); });
    table.Add(SessionMsg::kTextEntryHide, owner, [this](CKTMSGReader* m) { OnHide(m); });
}

// Ticket 0 can stand for "none shown" because OnShow increments the counter before using it, so
// the first entry gets 1.
uint64_t CTextEntrySession::TakeLocked()
{
    if (!m_entry)
        return 0;
    const uint64_t ticket = m_entryTicket;
    m_hiding.push_back(Hiding{m_entry, ticket});
    m_entry = nullptr;
    m_entryTicket = 0;
    return ticket;
}

CSurfTextEntry* CTextEntrySession::Hidden(uint64_t ticket) const
{
    for (const Hiding& h : m_hiding)
        if (h.ticket == ticket)
            return h.entry;
    return nullptr;
}

void CTextEntrySession::Show(uint64_t ticket)
{
    {
        CScopedLock lock(m_wnd.m_drawLock);
        // Ended or removed before it came up.
        if (!m_entry || m_entryTicket != ticket)
            return;
        // The reset precedes the slide so that the wait below is for this slide and not for one
        // that finished earlier.
        m_wnd.ResetAnimationsDone();
        m_entry->Slide(g_currentLayout, 0);
    }
    m_wnd.WaitAnimationsDone();
}

// Looks the ticket up twice because the lock is open during the wait: a pointer kept from the
// first lookup could by then belong to a removed entry.
void CTextEntrySession::HideAndDiscard(uint64_t ticket)
{
    {
        CScopedLock lock(m_wnd.m_drawLock);
        CSurfTextEntry* e = Hidden(ticket);
        if (!e)
            return;
        m_wnd.ResetAnimationsDone();
        e->Slide(g_currentLayout, 1);
    }
    m_wnd.WaitAnimationsDone();
    CScopedLock lock(m_wnd.m_drawLock);
    // A message may have removed it meanwhile; its remover discarded it.
    CSurfTextEntry* e = Hidden(ticket);
    if (!e)
        return;
    m_hiding.erase(std::remove_if(m_hiding.begin(), m_hiding.end(), [ticket](const Hiding& h) { return h.ticket == ticket; }),
                   m_hiding.end());
    if (e->m_parent)
        e->m_parent->RemoveChild(e);
    m_wnd.AddSurfToGarbage(e);
    m_wnd.RequestRedraw();
}

void CTextEntrySession::Send(int tag, int result, const CKTString& text)
{
    CKTMSG m(0, SessionMsg::kTextEntryDone, 16);
    m.AddInt32(tag);
    m.AddInt32(result);
    m.AddString(text);
    m_wnd.Send(&m);
}

// Takes the slot twice, since the lock is released while the first old entry slides out. The new
// entry comes up only after both old ones are gone.
void CTextEntrySession::OnShow(CKTMSGReader* msg)
{
    uint64_t old = 0;
    {
        CScopedLock lock(m_wnd.m_drawLock);
        old = TakeLocked();
    }
    // A new request replaces the shown one without an answer for it.
    if (old)
        HideAndDiscard(old);
    uint64_t ticket = 0;
    {
        CScopedLock lock(m_wnd.m_drawLock);
        // Another thread may have shown one meanwhile (queue mode with a full queue).
        old = TakeLocked();
        CSurfTextEntry* e = new CSurfTextEntry(&m_wnd, m_wnd.GetSizeRect(0), m_wnd.GetSizeRect(1), msg);
        m_wnd.AddChild(e);
        m_entry = e;
        // The local copy lets Show notice a replacement: if this entry got 5 and another thread
        // has since shown 6, Show(5) returns without sliding anything.
        m_entryTicket = ticket = ++m_nextTicket;
        m_wnd.RequestRedraw();
    }
    if (old)
        HideAndDiscard(old);
    Show(ticket);
}

void CTextEntrySession::OnHide(CKTMSGReader* msg)
{
    (void)msg;
    uint64_t ticket = 0;
    {
        CScopedLock lock(m_wnd.m_drawLock);
        ticket = TakeLocked();
    }
    if (ticket)
        HideAndDiscard(ticket);
}

// Whoever empties the slot sends the answer, so a second call finds ticket 0 and sends nothing.
void CTextEntrySession::Done(int tag, int result, const CKTString& text)
{
    uint64_t ticket = 0;
    {
        CScopedLock lock(m_wnd.m_drawLock);
        ticket = TakeLocked();
    }
    if (!ticket)
        return;
    HideAndDiscard(ticket);
    Send(tag, result, text);
}

void CTextEntrySession::RequestEnd(CSurf* entry, int result, const CKTString& text)
{
    CScopedLock lock(m_wnd.m_drawLock);
    // An entry already ended (or being hidden) ends no more.
    if (!m_entry || entry != m_entry)
        return;
    // The tag is read first because TakeLocked clears m_entry.
    const int tag = m_entry->ResultTag();
    m_pending.push_back(End{TakeLocked(), tag, result, text});
}

void CTextEntrySession::RunPendingEnds()
{
    // Swapping the queue out under the lock gives each end to one thread and lets the hides run
    // unlocked.
    std::vector<End> ends;
    {
        CScopedLock lock(m_wnd.m_drawLock);
        if (m_pending.empty())
            return;
        ends.swap(m_pending);
    }
    // The user answered: 20208 goes out even when a message removed the entry meanwhile.
    for (const End& e : ends) {
        HideAndDiscard(e.ticket);
        Send(e.tag, e.result, e.text);
    }
}

void CTextEntrySession::OnChar(int ch)
{
    {
        CScopedLock lock(m_wnd.m_drawLock);
        if (m_entry)
            m_entry->OnChar(ch, 0);
    }
    RunPendingEnds();
}

void CTextEntrySession::OnKey(int key)
{
    {
        CScopedLock lock(m_wnd.m_drawLock);
        if (m_entry)
            m_entry->OnKey(key, 0);
    }
    RunPendingEnds();
}

// Forgets the pointers without freeing anything; ends already queued in m_pending keep their
// answer.
void CTextEntrySession::OnSurfRemoved(CSurf* s)
{
    CScopedLock lock(m_wnd.m_drawLock);
    if (m_entry && (s == m_entry || s->ContainsSurf(m_entry))) {
        LogDebug("text entry: removed by a message, ended without an answer\n");
        m_entry = nullptr;
        m_entryTicket = 0;
    }
    m_hiding.erase(std::remove_if(m_hiding.begin(), m_hiding.end(),
                                  [s](const Hiding& h) { return s == h.entry || s->ContainsSurf(h.entry); }),
                   m_hiding.end());
}
