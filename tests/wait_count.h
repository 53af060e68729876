// A count one thread keeps and another reads. What the counting thread has not yet seen (a
// datagram still queued) is not in the count, so a reader waits for the value it expects: woken
// at each change, up to a deadline that only a broken run reaches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CWaitableCount {
public:
    void Add(int n = 1)
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_value += n;
        }
        m_changed.notify_all();
    }
    int Get() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_value;
    }
    // The count once it is at least n, or at the deadline.
    int WaitAtLeast(int n, int ms) const
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_value >= n; });
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    int m_value = 0;
};

// How long a test waits for a count it expects: far beyond any loaded machine's delay.
constexpr int kCountWaitMs = 10000;
