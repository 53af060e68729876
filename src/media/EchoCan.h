// The holder of a far-end reference buffer for an echo-cancel stage of the stream server:
// the newest received samples, at most 8000 (half a second at 16 kHz). Its processing
// operations are empty; the recorder's own canceller does the echo cancelling.
#pragma once

#include "foundation/KTThread.h"

#include <cstdint>

class CEchoCan {
public:
    static constexpr int kCapacity = 8000;   // samples
    static constexpr int kKeepBelow = 4096;  // above this, a push first drops as many old samples

    CEchoCan(int32_t value1, int32_t value2);
    virtual ~CEchoCan();
    CEchoCan(const CEchoCan&) = delete;
    CEchoCan& operator=(const CEchoCan&) = delete;

    virtual void Process(const int16_t* input, int16_t* output, int parameter);
    virtual void Reset();

    // Appends the block (cut to what fits in the buffer); when more than kKeepBelow samples are
    // held, min(count, held) of the oldest go first.
    void Push(const int16_t* samples, int count);
    int Held();
    // The held samples, oldest first (at most `room`); how many were copied.
    int Copy(int16_t* out, int room);

    int32_t Value1() const { return m_value1; }
    int32_t Value2() const { return m_value2; }

private:
    int32_t m_value1, m_value2;
    CKTCritical m_lock;
    int16_t m_buffer[kCapacity] = {};
    int m_held = 0;
};
