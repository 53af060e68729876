// Feeds message payloads to the media records' readers; the first byte picks the reader.
#include "link/KTMSG.h"
#include "media/RTSPProfile.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}


void FuzzProfile(const uint8_t* d, size_t n)
{
    CKTMSG m(0, 20117, 0);
    if (n)
        m.AddBytes(d, static_cast<int>(n));
    CKTMSGReader in = m.Reader();
    CRTSPProfile p;
    p.Read(in);
    Check(p.ExtraLength() >= 0 && static_cast<size_t>(p.ExtraLength()) <= n);
    Check((p.ExtraLength() == 0) == (p.ExtraData() == nullptr));
    // What was read writes and reads back to the same record.
    CKTMSG out(0, 20117, 0);
    p.Write(out);
    CKTMSGReader back = out.Reader();
    CRTSPProfile q;
    q.Read(back);
    Check(!back.HasReadError());
    Check(q.codec == p.codec && q.transportMode == p.transportMode && q.payloadType == p.payloadType);
    Check(q.ExtraLength() == p.ExtraLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 1) {
    case 0:
        FuzzProfile(d, n);
        break;
    }
    return 0;
}
