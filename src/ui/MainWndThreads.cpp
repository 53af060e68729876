// The comm and render threads: starting and stopping them, their loops, one render step, the
// idle time-out the comm loop enforces, and the display request that hands a frame to the shell.
#include "ui/MainWnd.h"
#include "ui/MainWndShell.h"

#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "link/KTMSG.h"
#include "link/QuixConnection.h"
#include "ui/SessionMessageIds.h"

#include <algorithm>

void CMainWnd::SetState(uint32_t state)
{
    // A request from another thread may have come since the caller read the state: only the
    // render step takes it.
    m_state = state;
    if ((state & SURF_REDRAW) && !m_animationStep)
        m_redrawEvent.Signal();
}

int CMainWnd::StartCommThread()
{
    if (m_commThread.IsRunning())
        return 1;
    m_runFlags |= RUN_COMM;
    if (m_commThread.Start(CommThreadProc, this, CKTThread::kStackSize, "MainWnd Comm"))
        return 1;
    m_runFlags &= ~RUN_COMM;
    LogMessage("session: no communication thread\n");
    return 0;
}

int CMainWnd::StartRenderThread()
{
    if (m_renderThread.IsRunning())
        return 1;
    m_runFlags |= RUN_RENDER;
    if (!m_renderThread.Start(RenderThreadProc, this, CKTThread::kStackSize, "MainWnd Render")) {
        m_runFlags &= ~RUN_RENDER;
        LogMessage("session: no render thread\n");
        return 0;
    }
    m_renderThread.SetPriority(25);
    return 1;
}

void CMainWnd::StopCommThread()
{
    BeginStop();
    m_runFlags &= ~RUN_COMM;
    while (m_commThread.IsRunning())
        SleepMs(50);
    m_runFlags &= ~RUN_IDLE_TIMEOUT;
    // The worker ends too, so that the caller may walk the tree and then free the window: with
    // what a lost link left queued (the worker drops it kStopBacklogMs after the loss), else
    // with the message in hand, its waits ended by BeginStop. A worker that never started is
    // not waited for.
    while (!m_workerThread.WaitForExit(1000))
        LogMessage("session: still waiting for the message worker\n");
}

void CMainWnd::StopRenderThread()
{
    BeginStop();
    m_runFlags &= ~RUN_RENDER;
    m_redrawEvent.Signal();
    while (m_renderThread.IsRunning())
        SleepMs(50);
}

void* CMainWnd::CommThreadProc(void* arg)
{
    static_cast<CMainWnd*>(arg)->CommLoop();
    return nullptr;
}

void* CMainWnd::RenderThreadProc(void* arg)
{
    static_cast<CMainWnd*>(arg)->RenderLoop();
    return nullptr;
}

void CMainWnd::CommLoop()
{
    while (m_runFlags & RUN_COMM) {
        CKTServer* s = GetKTServer();
        if (s)
            s->Pump(50);
        else
            SleepMs(50);
        TickAudio();
        if ((m_runFlags & RUN_IDLE_TIMEOUT) && uint32_t(UiNowMs() - m_idleStart) > uint32_t(m_idleTimeout)) {
            if (s && s->GetConnection())
                s->GetConnection()->Close();
            m_runFlags &= ~(RUN_COMM | RUN_IDLE_TIMEOUT);
        }
    }
}

void CMainWnd::RenderLoop()
{
    // What timers and animations send never holds the drawing up.
    CQuixConnection::CSendsNeverWait window;
    m_lastFrameStep = UiNowMs();
    while (m_runFlags & RUN_RENDER) {
        {
            CScopedLock lock(m_drawLock);
            if (m_state & SURF_SIZE_CHANGED) {
                Relayout(0, m_rect[0].dx, m_rect[0].dy);
                m_state &= ~SURF_SIZE_CHANGED;
            }
        }
        unsigned wait = 1000;
        if (Moving()) {
            const uint32_t e = UiNowMs() - m_lastFrameStep;
            wait = e >= kFrameMs ? 0 : kFrameMs - e;
        }
        if (m_displayDeferred) {
            const uint32_t e = UiNowMs() - m_lastDisplay, interval = FrameIntervalMs();
            wait = std::min<unsigned>(wait, e >= interval ? 0 : interval - e);
        }
        m_redrawEvent.Wait(wait);
        if (!(m_runFlags & RUN_RENDER))
            break;
        RenderStep(true);
    }
    if (MainWndShell().renderThreadEnd)
        MainWndShell().renderThreadEnd(m_shellBridge);
}

bool CMainWnd::Moving()
{
    {
        CScopedLock lock(m_treeLock);
        if (m_animating)
            return true;
    }
    CScopedLock lock(m_timerLock);
    return m_timers != nullptr;
}

bool CMainWnd::IsAnimating()
{
    CScopedLock lock(m_treeLock);
    return m_animating != nullptr;
}

void CMainWnd::RenderStep(bool paced)
{
    // 3. Posted callbacks.
    bool ran = false;
    {
        CScopedLock lock(m_queueLock);
        for (int i = 0; i < m_callbackCount; ++i)
            m_callbacks[i]->Run();
        ran = m_callbackCount > 0;
        m_callbackCount = 0;
    }
    if (ran)
        m_callbacksDoneEvent.Signal();
    bool hadAnimating = false, still = false;
    {
        CScopedLock draw(m_drawLock);
        CScopedLock tree(m_treeLock);
        // 4. Timers.
        StepTimers();
        // 5, 6, 7. Animations.
        m_lastFrameStep = UiNowMs();
        m_animationStep = 1;
        hadAnimating = m_animating != nullptr;
        if (hadAnimating)
            still = StepAnimations();
        m_animationStep = 0;
    }
    // The steps' redraw requests were held back: the display below answers them.
    RequestDisplay(paced);
    if (hadAnimating && !still)
        m_animationsDoneEvent.Signal();
}

int CMainWnd::RequestDisplay(bool paced)
{
    const uint32_t now = UiNowMs();
    m_displayDeferred = false;
    {
        // Message handlers set these bits under the draw lock; clearing them outside it could
        // lose a request that arrives meanwhile.
        CScopedLock lock(m_drawLock);
        if (m_redrawWanted.exchange(false))
            m_state |= SURF_REDRAW;
        if ((m_state & SURF_TREE_CHANGED) && now - m_lastTreeChange >= 501) {
            m_state &= ~SURF_TREE_CHANGED;
            m_state |= SURF_REDRAW;
        }
        if (!(m_state & SURF_REDRAW))
            return 0;
        // Four cameras at 25 pictures a second would otherwise draw up to 100 frames; a costly
        // last frame makes the next one wait longer.
        m_displayDeferred = paced && m_displayedOnce && now - m_lastDisplay < FrameIntervalMs();
        if (m_displayDeferred)
            return 0;
        m_state &= ~SURF_REDRAW;
    }
    m_lastDisplay = now;
    m_displayedOnce = true;
    // The shell takes the GL context lock, which comes before the draw lock.
    m_frameCpu.Start();
    if (MainWndShell().invalidateDisplay)
        MainWndShell().invalidateDisplay(m_shellBridge);
    // Frames come every tick while something moves: one that took more than its share of the
    // time (the CPU's, here and in a software renderer's threads, or the GPU's) holds the next
    // back, by at most a second.
    const int64_t ns = std::max(m_frameCpu.Stop(), m_lastGpuNs.exchange(0, std::memory_order_relaxed));
    const int64_t interval = ns / (budgets::kFrameTimePerMille * 1000);
    m_frameIntervalMs.store(uint32_t(std::clamp<int64_t>(interval, kFrameMs, 1000)), std::memory_order_relaxed);
    return 1;
}

void CMainWnd::RequestRedraw()
{
    m_redrawWanted = true;
    if (!m_animationStep)
        m_redrawEvent.Signal();
}

void CMainWnd::StartIdleTimeout(int seconds)
{
    if (m_runFlags & RUN_IDLE_TIMEOUT)
        return;
    CKTMSG m(0, SessionMsg::kIdleStart, 0);
    Send(&m);
    m_runFlags |= RUN_IDLE_TIMEOUT;
    m_idleTimeout = std::max(0, seconds) * 1000;
    m_idleStart = UiNowMs();
}

void CMainWnd::CancelIdleTimeout()
{
    if (!(m_runFlags & RUN_IDLE_TIMEOUT))
        return;
    CKTMSG m(0, SessionMsg::kIdleCancel, 0);
    Send(&m);
    m_runFlags &= ~RUN_IDLE_TIMEOUT;
}
