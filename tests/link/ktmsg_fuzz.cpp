// Untrusted bytes as a received message: the first byte picks the sequence of readers,
// the rest is the header and payload.
#include "link/KTMSG.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no plan byte, and size - 1 would wrap round to a huge length.
    if (size < 1)
        return 0;
    uint8_t plan = data[0];
    CKTMSG m(data + 1, size - 1);
    CKTString s;
    wchar_t* w = nullptr;
    int count = 0;
    int corners[4];
    // Since 7 shares no factor with 12, any twelve steps in a row reach all twelve cases: plan 0
    // runs 0, 7, 2, 9 and so on. The cap of 64 ends the loop when failing reads leave the cursor
    // in place.
    for (int step = 0; step < 64 && m.GetRemaining() > 0; ++step) {
        switch ((plan + step * 7) % 12) {
        case 0: m.GetInt32(); break;
        case 1: m.GetInt16(); break;
        case 2: m.GetByte(); break;
        case 3: m.ReadString(s); s.GetWide(); break;
        case 4: m.GetColor24(); break;
        case 5: m.GetRect(); break;
        case 6: m.GetRect16(); break;
        case 7: m.ReadStringW(&w, &count); break;
        case 8: { uint8_t buf[64]; m.GetBytes(buf, m.GetRemaining() < 64 ? m.GetRemaining() : 64); break; }
        case 9: m.ReadRectCorners(corners); break;
        case 10: m.GetIPv4(); break;
        default: m.GetDouble(); break;
        }
    }
    // Taken before Rewind, because the copy starts at the cursor the loop left behind.
    CKTMSG* rest = m.CloneRest();
    m.Rewind();
    CKTMSG* clone = m.Clone();
    clone->AddInt32(1);
    clone->AddString(s);
    delete clone;
    delete rest;
    free(w);
    return 0;
}
