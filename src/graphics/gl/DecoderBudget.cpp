/*
 * Charges a holder's bytes against one process-wide budget by moving just the difference between
 * the new amount and the old. Growth has to be granted by the budget, while shrinking gives bytes
 * back at once.
 */
#include "graphics/gl/DecoderBudget.h"

#include "foundation/Debug.h"

CDecoderBudget& CDecoderBudget::Shared()
{
    static CDecoderBudget* const budget = new CDecoderBudget();
    return *budget;
}

bool CDecoderCharge::Set(int64_t bytes)
{
    if (bytes < 0)
        return false;
    CDecoderBudget& budget = CDecoderBudget::Shared();
    // Going from 10 to 14 bytes takes 4; a refusal returns before m_bytes changes, so the old
    // charge still matches the budget.
    if (bytes > m_bytes && !budget.Take(bytes - m_bytes))
        return false;
    if (bytes < m_bytes)
        budget.Give(m_bytes - bytes);
    m_bytes = bytes;
    return true;
}

bool CDecoderCharge::SetOrTrace(int64_t bytes, const char* what, const char* outcome)
{
    if (Set(bytes))
        return true;
    const CDecoderBudget& budget = CDecoderBudget::Shared();
    LogMessage("%s of %lld bytes would pass the decoder budget of %lld bytes (%lld held), %s\n", what,
               static_cast<long long>(bytes), static_cast<long long>(budget.GetByteBudget()),
               static_cast<long long>(budget.Held()), outcome);
    return false;
}

void CDecoderCharge::Clear()
{
    if (m_bytes)
        CDecoderBudget::Shared().Give(m_bytes);
    m_bytes = 0;
}
