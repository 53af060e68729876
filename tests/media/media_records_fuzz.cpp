// Feeds message payloads and files to the media records' readers; the first byte picks the reader.
#include "fuzz_bounds.h"
#include "link/KTMSG.h"
#include "foundation/KTFile.h"
#include "media/CameraSettings.h"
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

// The camera settings in their message form; what was read writes and reads back the same.
void FuzzSettingsMessage(const uint8_t* d, size_t n)
{
    CKTMSG m(0, 20117, 0);
    if (n)
        m.AddBytes(d, static_cast<int>(n));
    CKTMSGReader in = m.Reader();
    CONVIFUserConfig c;
    c.Read(in);
    CKTMSG out(0, 20117, 0);
    c.Write(out);
    CKTMSGReader back = out.Reader();
    CONVIFUserConfig again;
    Check(again.Read(back) == 1);
    Check(again.Count() == c.Count());
}

// The file form at a version from the first two bytes.
void FuzzSettingsFile(const uint8_t* d, size_t n)
{
    if (n < 2)
        return;
    const int version = 500 + ((d[0] << 8) | d[1]) % 400;
    CMemoryFile f(1024, 1024, 0);
    f.Write(d + 2, static_cast<int>(n - 2));
    f.Open(CKTFile::kRead);
    CONVIFUserConfig c;
    c.Read(f, version);
    Check(c.Count() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    if (size < 1 || size > 100000)
        return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0:
        FuzzProfile(d, n);
        break;
    case 1:
        FuzzSettingsMessage(d, n);
        break;
    case 2:
        FuzzSettingsFile(d, n);
        break;
    }
    fuzz_bounds::Check("media records fuzz", "record of kind", data[0] % 3, size);
    return 0;
}
