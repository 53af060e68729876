/*
 * Holds the routes sorted by id, so that Add and Find both use a binary search, and refuses a
 * second row for the same id.
 */
#include "ui/RouteTable.h"

#include "foundation/Debug.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool IdBelow(const Route& r, int id) { return r.id < id; }

}  // namespace

bool CRouteTable::Add(Route row)
{
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row.id, IdBelow);
    if (at != m_rows.end() && at->id == row.id) {
        LogMessage("message %d routed twice: to %s and to %s\n", row.id, at->owner, row.owner);
        KT_ASSERT_FAILED();
#ifndef NDEBUG
        std::abort();
#endif
        return false;
    }
    m_rows.insert(at, std::move(row));
    return true;
}

bool CRouteTable::Add(int id, const char* owner, std::function<void(CKTMSGReader*)> handler, RouteLock lock)
{
    Route r;
    r.id = id;
    r.owner = owner;
    r.handler = std::move(handler);
    r.lock = lock;
    return Add(std::move(r));
}

const Route* CRouteTable::Find(int id) const
{
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), id, IdBelow);
    // lower_bound gives the first row not below id: with rows 10 and 20, a search for 15 lands on
    // 20, so the id is compared again.
    return at != m_rows.end() && at->id == id ? &*at : nullptr;
}
