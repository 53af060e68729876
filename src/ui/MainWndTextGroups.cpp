// Text size groups: surfaces whose texts share the largest size at which all of them fit.
#include "ui/MainWnd.h"

#include "ui/SurfText.h"

namespace {
int GroupIndex(uint32_t key)
{
    switch (key & 0x70000) {
    case 0x10000:
        return 0;
    case 0x20000:
        return 1;
    case 0x30000:
        return 2;
    case 0x40000:
        return 3;
    default:
        return -1;
    }
}
}  // namespace

void CMainWnd::ClearTextGroup(uint32_t key)
{
    const int i = GroupIndex(key);
    if (i >= 0)
        m_textGroups[i].count = 0;
}

void CMainWnd::AddToTextGroup(uint32_t key, CSurf* s)
{
    const int i = GroupIndex(key);
    if (i >= 0 && m_textGroups[i].count < 32)
        m_textGroups[i].members[m_textGroups[i].count++] = s;
}

TextSizeGroup* CMainWnd::GetTextGroup(uint32_t key)
{
    const int i = GroupIndex(key);
    return i >= 0 ? &m_textGroups[i] : nullptr;
}

void CMainWnd::ResolveTextGroup(uint32_t key)
{
    // Every member gets the smallest size at which all members fit; then the group is empty.
    if (TextSizeGroup* g = GetTextGroup(key))
        ResolveTextGroupSizes(g->members, g->count);
    ClearTextGroup(key);
}
