/*
 * Accounts for the bytes surfaces hold and rations the pixels they rasterise in a frame. A
 * CBudgetCharge takes bytes from the budget of the surface's host and gives them back to that same
 * budget, even if the surface has since changed hosts. A refusal records the room there was, which
 * RetryDue later compares with the present room. The frame allowance is counted apart, under its
 * own lock, until NewFrame resets it.
 */
#include "ui/SurfaceBudget.h"

#include "foundation/Debug.h"
#include "ui/Surf.h"
#include "ui/SurfaceHost.h"

void CSurfaceBudget::NewFrame()
{
    std::lock_guard<std::mutex> l(m_frameLock);
    m_frameWork = 0;
    m_builtThisFrame = false;
}

bool CSurfaceBudget::TakeBuildWork(int64_t pixels)
{
    std::lock_guard<std::mutex> l(m_frameLock);
    // Subtracting keeps a huge pixel count from overflowing a sum. The first build may overdraw:
    // with 8388608 allowed, one of 10000000 leaves -1611392, so later builds wait for NewFrame.
    if (m_builtThisFrame && pixels > m_frameBuildPixels - m_frameWork)
        return false;
    m_builtThisFrame = true;
    m_frameWork += pixels;
    return true;
}

void CSurfaceBudget::TraceOverBudget(int id, const char* what, int64_t bytes, const char* outcome) const
{
    LogMessage("surface %d: %s of %lld bytes would pass the surface budget of %lld bytes (%lld held), %s\n", id,
               what, static_cast<long long>(bytes), static_cast<long long>(GetByteBudget()),
               static_cast<long long>(Held()), outcome);
}

void CSurfaceBudget::SetFrameBuildPixels(int64_t pixels)
{
    std::lock_guard<std::mutex> l(m_frameLock);
    m_frameBuildPixels = pixels;
}

bool CBudgetCharge::Set(const CSurf* s, int64_t bytes)
{
    // What was held goes back first and counts as room for the new amount, so a refusal leaves
    // nothing charged.
    Clear();
    CSurfaceHost* host = s ? s->Host() : nullptr;
    if (!host) {
        // m_budget stays null here, so Clear has nothing to give back for these bytes.
        m_bytes = bytes;
        return true;
    }
    const std::shared_ptr<CSurfaceBudget>& budget = host->Budget();
    if (!budget->Take(bytes, &m_roomWhenRefused)) {
        m_refused = true;
        return false;
    }
    m_budget = budget;
    m_bytes = bytes;
    return true;
}

bool CBudgetCharge::Change(const CSurf* s, int64_t bytes)
{
    CSurfaceHost* host = s ? s->Host() : nullptr;
    if (bytes < 0 || !host || !m_budget || m_budget != host->Budget())
        return Set(s, bytes);
    // Growing from 60 to 100 takes only 40 more; if that is refused, the 60 stay charged.
    if (bytes > m_bytes && !m_budget->Take(bytes - m_bytes, &m_roomWhenRefused)) {
        m_refused = true;
        return false;
    }
    if (bytes < m_bytes)
        m_budget->Give(m_bytes - bytes);
    m_bytes = bytes;
    m_refused = false;
    return true;
}

bool CBudgetCharge::SetOrTrace(const CSurf* s, int64_t bytes, const char* what, const char* outcome)
{
    if (Set(s, bytes))
        return true;
    if (CSurfaceBudget* budget = BudgetOf(s))
        budget->TraceOverBudget(s->m_id, what, bytes, outcome);
    return false;
}

void CBudgetCharge::SetRefused(const CSurf* s)
{
    Clear();
    if (const CSurfaceBudget* budget = BudgetOf(s)) {
        m_refused = true;
        m_roomWhenRefused = budget->Room();
    }
}

void CBudgetCharge::Clear()
{
    if (m_budget)
        m_budget->Give(m_bytes);
    m_budget.reset();
    m_bytes = 0;
    m_refused = false;
}

bool CBudgetCharge::RetryDue(const CSurf* s) const
{
    if (!m_refused)
        return false;
    const CSurfaceBudget* budget = BudgetOf(s);
    // Strictly more room is needed, or a full budget would be asked again every frame.
    return budget && budget->Room() > m_roomWhenRefused;
}

CSurfaceBudget* BudgetOf(const CSurf* s)
{
    CSurfaceHost* host = s ? s->Host() : nullptr;
    return host ? host->Budget().get() : nullptr;
}

bool TakeBuildWork(CSurf* s, int64_t pixels)
{
    CSurfaceBudget* budget = BudgetOf(s);
    if (!budget || budget->TakeBuildWork(pixels))
        return true;
    s->Invalidate();
    if (s->Host())
        s->Host()->RequestRedraw();
    return false;
}
