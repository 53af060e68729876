// A name server that does not answer: every lookup holds its thread until released, then
// finds nothing, or the address given to Answer. Installed for the fixture's life.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "link/HttpHelpers.h"

class HeldLookup {
public:
    HeldLookup()
    {
        std::lock_guard<std::mutex> l(s_lock);
        s_callers = s_returns = 0;
        s_released = false;
        s_answer.clear();
        m_previous = SetHostLookup(&Lookup);
    }
    ~HeldLookup()
    {
        Release();
        WaitUntil([] { return s_returns >= s_callers; });
        SetHostLookup(m_previous == SystemHostLookup ? nullptr : m_previous);
    }
    bool WaitForCallers(int n) { return WaitUntil([&] { return s_callers >= n; }); }
    bool WaitForReturns(int n) { return WaitUntil([&] { return s_returns >= n; }); }
    int Callers()
    {
        std::lock_guard<std::mutex> l(s_lock);
        return s_callers;
    }
    // Lookups let go from now on find `ip` (dotted quad) for every name.
    void Answer(const char* ip)
    {
        std::lock_guard<std::mutex> l(s_lock);
        s_answer = ip;
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(s_lock);
        s_released = true;
        s_changed.notify_all();
    }

private:
    static int Lookup(const char*, int, int, sockaddr_in* out)
    {
        std::unique_lock<std::mutex> l(s_lock);
        ++s_callers;
        s_changed.notify_all();
        s_changed.wait(l, [] { return s_released; });
        ++s_returns;
        s_changed.notify_all();
        if (s_answer.empty())
            return 0;
        memset(out, 0, sizeof *out);
        out->sin_family = AF_INET;
        return inet_pton(AF_INET, s_answer.c_str(), &out->sin_addr) == 1;
    }
    template <typename F>
    bool WaitUntil(F f)
    {
        std::unique_lock<std::mutex> l(s_lock);
        return s_changed.wait_for(l, std::chrono::seconds(30), f);
    }
    static inline std::mutex s_lock;
    static inline std::condition_variable s_changed;
    static inline int s_callers = 0, s_returns = 0;
    static inline bool s_released = false;
    static inline std::string s_answer;
    HostLookupFn m_previous = nullptr;
};
