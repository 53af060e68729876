// A single-producer, single-consumer FIFO of 16-bit samples between an audio callback and
// a worker thread: no locks, no allocation after construction. Overflow drops the newest.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

class CSampleFifo {
public:
    explicit CSampleFifo(uint32_t capacityPow2) : m_buf(capacityPow2), m_mask(capacityPow2 - 1) {}

    // The samples stored (possibly fewer than given).
    int Push(const int16_t* s, int n)
    {
        uint32_t head = m_head.load(std::memory_order_relaxed);
        uint32_t tail = m_tail.load(std::memory_order_acquire);
        int room = int(m_buf.size() - (head - tail));
        int k = std::min(n, room);
        for (int i = 0; i < k; ++i)
            m_buf[(head + uint32_t(i)) & m_mask] = s[i];
        m_head.store(head + uint32_t(k), std::memory_order_release);
        m_dropped.fetch_add(uint32_t(n - k), std::memory_order_relaxed);
        return k;
    }
    int Pop(int16_t* out, int n)
    {
        uint32_t tail = m_tail.load(std::memory_order_relaxed);
        uint32_t head = m_head.load(std::memory_order_acquire);
        int k = std::min(n, int(head - tail));
        for (int i = 0; i < k; ++i)
            out[i] = m_buf[(tail + uint32_t(i)) & m_mask];
        m_tail.store(tail + uint32_t(k), std::memory_order_release);
        return k;
    }
    int Size() const { return int(m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire)); }
    uint32_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    std::vector<int16_t> m_buf;
    uint32_t m_mask;
    std::atomic<uint32_t> m_head{0};
    std::atomic<uint32_t> m_tail{0};
    std::atomic<uint32_t> m_dropped{0};
};
