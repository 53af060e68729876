// The controllers found on the local network, as the connect window lists them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSysLocator;

class CClock;

// Seconds of the locator's clock: the process's current clock unless one was given (tests).
double NowSeconds();
void SetSecondsClock(CClock* clock);

class CLocalSystem {
public:
    CLocalSystem(const std::string& name, uint32_t ip, uint16_t port, int type, int subType);

    const std::string& Name() const { return m_pName; }
    uint32_t IP() const { return m_dwIP; }
    uint16_t Port() const { return m_wPort; }
    int Type() const { return m_iType; }
    int SubType() const { return m_iSubType; }
    double LastPingTime() const { return NowSeconds() - m_PingTime; }
    void ResetPingTime() { m_PingTime = NowSeconds(); }
    // When the entry was last heard, on the NowSeconds clock.
    double PingTime() const { return m_PingTime; }
    void SetPingTime(double at) { m_PingTime = at; }
    bool IsSameSystem(const CLocalSystem& other) const { return m_dwIP == other.m_dwIP; }
    bool IsCompatibleSystem() const { return IsCompatible(m_iType, m_iSubType); }
    bool IsKnownSystem() const { return m_bKnownSystem != 0; }
    void IsKnownSystem(bool known) { m_bKnownSystem = known ? 1 : 0; }

    // Types 2 to 5 and subtypes with 0x10, 0x20 or 0x40 are controllers this viewer cannot use.
    static bool IsCompatible(int type, int subType);

private:
    std::string m_pName;
    uint32_t m_dwIP;
    uint16_t m_wPort;
    double m_PingTime;
    int m_iType;
    int m_iSubType;
    int m_bKnownSystem;
};

// The LAN locator as the connect window uses it.
class CNSSysLocator {
public:
    CNSSysLocator();
    explicit CNSSysLocator(CSysLocator* locator); // takes ownership
    ~CNSSysLocator();

    // The next reply (waiting up to 50 ms), or null. Its ping time is when it arrived, which
    // is earlier than now for a reply that waited in the socket since the last look.
    std::unique_ptr<CLocalSystem> FindNextLocalSystem();
    // When the last reply arrived, in seconds of the system's wall clock; 0 when unknown.
    double LastArrival() const { return m_lastArrival; }
    bool IsNetworkOK() const;
    CSysLocator* GetLocator() { return m_pSysLocator; }

private:
    CSysLocator* m_pSysLocator;
    int m_stamped = -1; // the socket whose arrivals the kernel stamps
    double m_lastArrival = 0;
};

// The listed controllers and the refresh rule of one timer tick.
class CLocalSystemList {
public:
    enum { kMaxSystems = 256 };
    static constexpr double kSilenceSeconds = 2.5;

    // Takes replies until the locator has none, drops entries silent for more than 2.5 s at
    // the moment the refresh began; true when the list changed.
    bool Refresh(CNSSysLocator& locator);
    // One reply; true when it was appended.
    bool Add(std::unique_ptr<CLocalSystem> system);
    bool DropSilent() { return DropSilent(NowSeconds()); }
    bool DropSilent(double now);

    int Count() const { return static_cast<int>(m_systems.size()); }
    const CLocalSystem& At(int i) const { return *m_systems[i]; }
    // The first row whose name equals the text exactly, or -1.
    int Find(const std::string& name) const;
    void Clear() { m_systems.clear(); }

private:
    // When a reply read now was heard, on the NowSeconds clock.
    double HeardAt(double readAt, double arrived, double now, double wall) const;

    std::vector<std::unique_ptr<CLocalSystem>> m_systems;
    double m_lastRefresh = -1;     // when the previous refresh began; -1 before the first
    double m_lastRefreshWall = -1; // the same on the wall clock
};
