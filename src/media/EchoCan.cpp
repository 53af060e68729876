#include "media/EchoCan.h"

#include <algorithm>
#include <cstring>

CEchoCan::CEchoCan(int32_t value1, int32_t value2) : m_value1(value1), m_value2(value2) {}

CEchoCan::~CEchoCan() = default;

void CEchoCan::Process(const int16_t* input, int16_t* output, int parameter)
{
    (void)input;
    (void)output;
    (void)parameter;
}

void CEchoCan::Reset() {}

void CEchoCan::Push(const int16_t* samples, int count)
{
    if (!samples || count <= 0)
        return;
    CScopedLock hold(m_lock);
    if (m_held > kKeepBelow) {
        const int drop = std::min(count, m_held);
        std::memmove(m_buffer, m_buffer + drop, size_t(m_held - drop) * sizeof(int16_t));
        m_held -= drop;
    }
    // A block larger than the room left keeps its newest samples.
    const int take = std::min(count, kCapacity - m_held);
    std::memcpy(m_buffer + m_held, samples + (count - take), size_t(take) * sizeof(int16_t));
    m_held += take;
}

int CEchoCan::Held()
{
    CScopedLock hold(m_lock);
    return m_held;
}

int CEchoCan::Copy(int16_t* out, int room)
{
    CScopedLock hold(m_lock);
    const int n = std::max(0, std::min(room, m_held));
    if (n)
        std::memcpy(out, m_buffer, size_t(n) * sizeof(int16_t));
    return n;
}
