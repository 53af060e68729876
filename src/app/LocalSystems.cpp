#include "app/LocalSystems.h"

#include "foundation/Clock.h"
#include "link/SysLocator.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<CClock*> g_clock{nullptr};

} // namespace

double NowSeconds()
{
    CClock* clock = g_clock.load();
    ClockTime t = (clock ? *clock : CurrentClock()).Now();
    return t.sec + t.usec / 1e6;
}

void SetSecondsClock(CClock* clock) { g_clock.store(clock); }

CLocalSystem::CLocalSystem(const std::string& name, uint32_t ip, uint16_t port, int type, int subType)
    : m_pName(name), m_dwIP(ip), m_wPort(port), m_PingTime(NowSeconds()), m_iType(type), m_iSubType(subType),
      m_bKnownSystem(0)
{
}

bool CLocalSystem::IsCompatible(int type, int subType)
{
    if (type >= 2 && type <= 5)
        return false;
    return (subType & (0x10 | 0x20 | 0x40)) == 0;
}

CNSSysLocator::CNSSysLocator() : m_pSysLocator(new CSysLocator(300)) {}

CNSSysLocator::CNSSysLocator(CSysLocator* locator) : m_pSysLocator(locator) {}

CNSSysLocator::~CNSSysLocator() { delete m_pSysLocator; }

std::unique_ptr<CLocalSystem> CNSSysLocator::FindNextLocalSystem()
{
    SysLocatorReply reply;
    if (!m_pSysLocator || !m_pSysLocator->GetNextReply(&reply, 50))
        return nullptr;
    size_t n = strnlen(reply.name, sizeof(reply.name));
    std::string name;
    // ASCII text: anything else would show as garbage in the list.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(reply.name[i]);
        name += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return std::unique_ptr<CLocalSystem>(new CLocalSystem(name, reply.address, reply.port, reply.type, reply.subtype));
}

bool CNSSysLocator::IsNetworkOK() const { return !m_pSysLocator || m_pSysLocator->GetSendError() == 0; }

bool CLocalSystemList::Add(std::unique_ptr<CLocalSystem> system)
{
    if (!system || !system->IsCompatibleSystem())
        return false;
    for (auto& s : m_systems) {
        if (s->IsSameSystem(*system)) {
            s->ResetPingTime();
            return false;
        }
    }
    // A flood of forged replies must not grow the list without end.
    if (Count() >= kMaxSystems)
        return false;
    m_systems.push_back(std::move(system));
    return true;
}

bool CLocalSystemList::DropSilent()
{
    bool changed = false;
    for (size_t i = 0; i < m_systems.size();) {
        if (m_systems[i]->LastPingTime() > kSilenceSeconds) {
            m_systems.erase(m_systems.begin() + i);
            changed = true;
        } else {
            i++;
        }
    }
    return changed;
}

bool CLocalSystemList::Refresh(CNSSysLocator& locator)
{
    bool changed = false;
    // Bounded, so that a stream of replies cannot hold the GUI thread.
    for (int i = 0; i < 4 * kMaxSystems; i++) {
        std::unique_ptr<CLocalSystem> s = locator.FindNextLocalSystem();
        if (!s)
            break;
        if (Add(std::move(s)))
            changed = true;
    }
    if (DropSilent())
        changed = true;
    return changed;
}

int CLocalSystemList::Find(const std::string& name) const
{
    for (int i = 0; i < Count(); i++)
        if (m_systems[i]->Name() == name)
            return i;
    return -1;
}
