/*
 * Keeps a mutex-guarded count of held bytes against an adjustable bound; each method locks for its
 * whole body, so a check and its charge are one step.
 */
#include "foundation/SharedBudget.h"

bool CSharedByteBudget::Take(int64_t bytes, int64_t* room)
{
    std::lock_guard<std::mutex> l(m_lock);
    // Subtracting from the bound avoids the overflow that m_held + bytes could reach.
    if (bytes < 0 || bytes > m_byteBudget - m_held) {
        if (room)
            *room = m_byteBudget - m_held;
        return false;
    }
    m_held += bytes;
    return true;
}

void CSharedByteBudget::Give(int64_t bytes)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_held -= bytes;
}

int64_t CSharedByteBudget::Held() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_held;
}

int64_t CSharedByteBudget::Room() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_byteBudget - m_held;
}

void CSharedByteBudget::SetByteBudget(int64_t bytes)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_byteBudget = bytes;
}

int64_t CSharedByteBudget::GetByteBudget() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_byteBudget;
}
