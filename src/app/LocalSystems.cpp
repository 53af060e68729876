#include "app/LocalSystems.h"

#include "foundation/Clock.h"
#include "link/SysLocator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

namespace {

std::atomic<CClock*> g_clock{nullptr};

// Asks the kernel to stamp every datagram the socket receives: the first stamp query turns
// stamping on (and answers that there is none yet).
void StampArrivals(int socket)
{
    timeval none{};
    if (socket >= 0 && ioctl(socket, SIOCGSTAMP, &none) != 0) {
    }
}

// The system's wall clock, on which the kernel stamps arrivals, in seconds.
double WallSeconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec + now.tv_usec / 1e6;
}

// When the datagram last read from the socket arrived, from the kernel's receive stamp, in
// seconds of the wall clock; 0 when unknown.
double ArrivedAt(int socket)
{
    timeval stamp{};
    if (socket < 0 || ioctl(socket, SIOCGSTAMP, &stamp) != 0)
        return 0;
    return stamp.tv_sec + stamp.tv_usec / 1e6;
}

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

CNSSysLocator::CNSSysLocator() : CNSSysLocator(new CSysLocator(300)) {}

CNSSysLocator::CNSSysLocator(CSysLocator* locator) : m_pSysLocator(locator)
{
    if (m_pSysLocator)
        StampArrivals(m_stamped = m_pSysLocator->GetSocket());
}

CNSSysLocator::~CNSSysLocator() { delete m_pSysLocator; }

std::unique_ptr<CLocalSystem> CNSSysLocator::FindNextLocalSystem()
{
    SysLocatorReply reply;
    if (!m_pSysLocator)
        return nullptr;
    // The locator opens a new socket after a failed send.
    if (m_pSysLocator->GetSocket() != m_stamped)
        StampArrivals(m_stamped = m_pSysLocator->GetSocket());
    if (!m_pSysLocator->GetNextReply(&reply, 50))
        return nullptr;
    size_t n = strnlen(reply.name, sizeof(reply.name));
    std::string name;
    // ASCII text: anything else would show as garbage in the list.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(reply.name[i]);
        name += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    m_lastArrival = ArrivedAt(m_pSysLocator->GetSocket());
    const double ago = m_lastArrival > 0 ? WallSeconds() - m_lastArrival : 0;
    std::unique_ptr<CLocalSystem> system(new CLocalSystem(name, reply.address, reply.port, reply.type, reply.subtype));
    system->SetPingTime(system->PingTime() - (ago > 0 ? ago : 0));
    return system;
}

bool CNSSysLocator::IsNetworkOK() const { return !m_pSysLocator || m_pSysLocator->GetSendError() == 0; }

bool CLocalSystemList::Add(std::unique_ptr<CLocalSystem> system)
{
    if (!system || !system->IsCompatibleSystem())
        return false;
    for (auto& s : m_systems) {
        if (s->IsSameSystem(*system)) {
            s->SetPingTime(std::max(s->PingTime(), system->PingTime()));
            return false;
        }
    }
    // A flood of forged replies must not grow the list without end.
    if (Count() >= kMaxSystems)
        return false;
    m_systems.push_back(std::move(system));
    return true;
}

bool CLocalSystemList::DropSilent(double now)
{
    bool changed = false;
    for (size_t i = 0; i < m_systems.size();) {
        if (now - m_systems[i]->PingTime() > kSilenceSeconds) {
            m_systems.erase(m_systems.begin() + i);
            changed = true;
        } else {
            i++;
        }
    }
    return changed;
}

double CLocalSystemList::HeardAt(double readAt, double arrived, double now, double wall) const
{
    // The kernel's stamp is on the wall clock, the list's time on the viewer's clock (a test's
    // own, perhaps): the arrival counts from the start of the refresh it came in, this one or
    // the previous one, whose wait it came after.
    double at = readAt;
    if (arrived > 0 && (arrived >= wall || m_lastRefresh < 0))
        at = now + (arrived - wall);
    else if (arrived > 0)
        at = m_lastRefresh + (arrived - m_lastRefreshWall);
    // The previous refresh emptied the socket: nothing read now came in before it.
    at = std::min(at, NowSeconds());
    return m_lastRefresh >= 0 ? std::max(at, m_lastRefresh) : at;
}

bool CLocalSystemList::Refresh(CNSSysLocator& locator)
{
    // Silence is judged at the tick, not after the waits for replies that follow it.
    const double now = NowSeconds(), wall = WallSeconds();
    bool changed = false;
    // Bounded, so that a stream of replies cannot hold the GUI thread.
    for (int i = 0; i < 4 * kMaxSystems; i++) {
        std::unique_ptr<CLocalSystem> s = locator.FindNextLocalSystem();
        if (!s)
            break;
        s->SetPingTime(HeardAt(s->PingTime(), locator.LastArrival(), now, wall));
        if (Add(std::move(s)))
            changed = true;
    }
    if (DropSilent(now))
        changed = true;
    m_lastRefresh = now;
    m_lastRefreshWall = wall;
    return changed;
}

int CLocalSystemList::Find(const std::string& name) const
{
    for (int i = 0; i < Count(); i++)
        if (m_systems[i]->Name() == name)
            return i;
    return -1;
}
