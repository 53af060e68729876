// Feeds datagrams to the RTP header reader.
#include "media/RtpHeader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void FuzzRtpHeader(const uint8_t* d, size_t n)
{
    RtpHeader h;
    if (!ReadRtpHeader(d, n, &h))
        return;
    Check(h.version == 2);
    Check(h.payload >= d + kRtpFixedHeaderSize && h.payload + h.payloadSize <= d + n);
    if (h.extension)
        Check(h.extensionData + 4 * h.extensionWords <= h.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 1) {
    case 0:
        FuzzRtpHeader(d, n);
        break;
    }
    return 0;
}
