// Timers, animating surfaces and posted callbacks: the lists the render step walks, and the
// waits on their events.
#include "ui/MainWnd.h"

#include "ui/SurfAnimation.h"

// With the draw and tree locks held; true while a surface still animates in the foreground.
bool CMainWnd::StepAnimations()
{
    bool still = false;
    const UiTime now = UiNow();
    CSurf** link = &m_animating;
    while (*link) {
        CSurf* s = *link;
        const int r = s->StepAnimations(now);
        if (r == 1)
            still = true;
        if (r == 0) {
            s->OnAnimationsDone();
            // OnAnimationsDone may have changed the list: find s again.
            CSurf** l = &m_animating;
            while (*l && *l != s)
                l = &(*l)->m_nextAnimating;
            if (*l && !s->HasAnimations()) {
                *l = s->m_nextAnimating;
                s->m_nextAnimating = nullptr;
                s->m_listedAnimating = false;
                link = l;
            } else if (*l) {
                link = &s->m_nextAnimating;
            } else {
                link = l;
            }
            continue;
        }
        link = &s->m_nextAnimating;
    }
    return still;
}

// With the draw and tree locks held.
void CMainWnd::StepTimers()
{
    CScopedLock lock(m_timerLock);
    if (!m_timers)
        return;
    const UiTime now = UiNow();
    m_timerStepping = 1;
    for (SurfTimer* t = m_timers; t; t = t->next)
        t->Step(now);
    m_timerStepping = 0;
    // Done and removed records go once every record was stepped.
    SurfTimer** link = &m_timers;
    while (*link) {
        SurfTimer* t = *link;
        if (t->done || !t->surf) {
            *link = t->next;
            delete t;
        } else {
            link = &t->next;
        }
    }
}

void CMainWnd::AddTimer(CSurf* s, int periodMs, int repeat)
{
    CScopedLock lock(m_timerLock);
    SurfTimer* t = new SurfTimer(s, periodMs, repeat);
    t->next = m_timers;
    m_timers = t;
    m_redrawEvent.Signal();
}

void CMainWnd::RemoveTimers(CSurf* s)
{
    CScopedLock lock(m_timerLock);
    SurfTimer** link = &m_timers;
    while (*link) {
        SurfTimer* t = *link;
        if (t->surf == s) {
            if (m_timerStepping) {
                // The step loop is walking the list: it removes the record afterwards.
                t->surf = nullptr;
                t->done = 1;
                link = &t->next;
            } else {
                *link = t->next;
                delete t;
            }
        } else {
            link = &t->next;
        }
    }
}

int CMainWnd::GetTimerCount()
{
    CScopedLock lock(m_timerLock);
    int n = 0;
    for (SurfTimer* t = m_timers; t; t = t->next)
        n += t->surf != nullptr;
    return n;
}

void CMainWnd::AddAnimatingSurf(CSurf* s)
{
    if (!s || s->m_listedAnimating)
        return;
    CScopedLock lock(m_treeLock);
    s->m_nextAnimating = m_animating;
    m_animating = s;
    s->m_listedAnimating = true;
    if (!m_animationStep)
        m_redrawEvent.Signal();
}

void CMainWnd::RemoveAnimatingSurf(CSurf* s)
{
    CScopedLock lock(m_treeLock);
    CSurf** link = &m_animating;
    while (*link && *link != s)
        link = &(*link)->m_nextAnimating;
    if (*link)
        *link = s->m_nextAnimating;
    s->m_nextAnimating = nullptr;
    s->m_listedAnimating = false;
}

void CMainWnd::ResetAnimationsDone() { m_animationsDoneEvent.Reset(); }

int CMainWnd::WaitAnimationsDone()
{
    if (m_animationWaitHook)
        return m_animationWaitHook(this);
    // A session that ends waits for nothing: no frame will end the animations.
    if (m_stopping)
        return 0;
    if (!IsAnimating())
        return 1;
    const int done = m_animationsDoneEvent.Wait(2000);
    if (m_stopping) {
        // Woken by the stop: the wake goes on to any other wait.
        m_animationsDoneEvent.Signal();
        return 0;
    }
    return done;
}

void CMainWnd::SyncAnimationStart(UiTime t)
{
    CScopedLock lock(m_treeLock);
    for (CSurf* s = m_animating; s; s = s->m_nextAnimating)
        s->SetAnimationsStart(t);
}

void CMainWnd::DelayAnimations(uint32_t ms)
{
    CScopedLock lock(m_treeLock);
    for (CSurf* s = m_animating; s; s = s->m_nextAnimating)
        s->ShiftAnimations(ms);
}

// ---- callbacks

int CMainWnd::PostCallback(CMainWndCallback* cb)
{
    if (!cb)
        return 0;
    {
        CScopedLock lock(m_queueLock);
        if (m_callbackCount >= kCallbacksMax)
            return 0;
        m_callbacks[m_callbackCount++] = cb;
    }
    if (!m_animationStep)
        m_redrawEvent.Signal();
    return 1;
}

void CMainWnd::ClearCallbacks()
{
    {
        CScopedLock lock(m_queueLock);
        m_callbackCount = 0;
    }
    m_callbacksDoneEvent.Signal();
}

int CMainWnd::WaitCallbacks() { return WaitCallbacksFor(30000); }

int CMainWnd::WaitCallbacksFor(unsigned ms)
{
    if (m_stopping)
        return 0;
    {
        CScopedLock lock(m_queueLock);
        if (!m_callbackCount)
            return 1;
    }
    const int done = m_callbacksDoneEvent.Wait(ms);
    if (m_stopping) {
        m_callbacksDoneEvent.Signal();
        return 0;
    }
    return done;
}
