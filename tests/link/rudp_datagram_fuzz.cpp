// Untrusted bytes as one reliable-UDP datagram: the first byte picks the frame size limit.
#include "link/RUDPDatagram.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    RUDPDatagram d;
    if (ReadRUDPDatagram(data + 1, int(size - 1), data[0] * 8, &d) == RUDPDatagramError::None) {
        volatile unsigned sum = 0;
        for (int i = 0; d.data && i < d.dataLength; ++i)
            sum = sum + d.data[i];
        for (int i = 0; i < d.ackCount; ++i)
            sum = sum + d.acks[i];
    }
    return 0;
}
