// Thread starts refused by name for the scope's life, as a system out of threads refuses them.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>

#include "foundation/KTThread.h"

class RefusedStarts {
public:
    explicit RefusedStarts(const std::string& name)
    {
        {
            std::lock_guard<std::mutex> l(s_lock);
            s_name = name;
            s_refused = 0;
        }
        m_previous = CKTThread::SetStartHook(&Hook);
    }
    ~RefusedStarts() { CKTThread::SetStartHook(m_previous); }
    RefusedStarts(const RefusedStarts&) = delete;
    RefusedStarts& operator=(const RefusedStarts&) = delete;

    // Starts refused so far.
    int Refused() const
    {
        std::lock_guard<std::mutex> l(s_lock);
        return s_refused;
    }

private:
    static int Hook(const char* name)
    {
        std::lock_guard<std::mutex> l(s_lock);
        if (s_name != name)
            return 0;
        ++s_refused;
        return EAGAIN;
    }
    static inline std::mutex s_lock;
    static inline std::string s_name;
    static inline int s_refused = 0;
    CKTThread::StartHook m_previous = nullptr;
};
