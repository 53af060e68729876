/*
 * Counts the calls running in the host so that closing can wait them out.
 */
#include "ui/SurfaceHost.h"

CSurfaceHost* CSurfaceHostGate::Enter()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_host)
        ++m_calls;
    return m_host;
}

void CSurfaceHostGate::Leave()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (--m_calls == 0)
        m_idle.notify_all();
}

void CSurfaceHostGate::Close()
{
    std::unique_lock<std::mutex> l(m_lock);
    // Cleared before the wait, so the count can only fall.
    m_host = nullptr;
    m_idle.wait(l, [this] { return m_calls == 0; });
}
