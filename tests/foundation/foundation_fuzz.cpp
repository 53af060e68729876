// Feeds outside input to the foundation's decoders and parsers; the first byte picks one.
#include "foundation/Base64.h"
#include "foundation/Compress.h"
#include "foundation/KTCode.h"
#include "foundation/KTFile.h"
#include "foundation/KTString.h"
#include "foundation/KTTime.h"
#include "foundation/RectList.h"
#include "foundation/Sockets.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Abort ends the process, which the fuzzer records as a crash together with the input that led to
// it.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Arbitrary text may decode to anything, but never to more bytes than went in. What came out is
// then encoded and decoded again and must return unchanged.
void FuzzBase64(const uint8_t* d, size_t n)
{
    Base64Coder b;
    b.Decode(reinterpret_cast<const char*>(d), static_cast<unsigned>(n));
    Check(b.GetDecodedLength() <= n);
    std::vector<uint8_t> bytes(b.GetDecoded(), b.GetDecoded() + b.GetDecodedLength());
    Base64Coder again;
    again.Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
    again.Decode(again.GetEncoded());
    Check(again.GetDecodedLength() == bytes.size());
    // The empty case is tested first so that memcmp never gets a null pointer from an empty
    // vector.
    Check(bytes.empty() || std::memcmp(again.GetDecoded(), bytes.data(), bytes.size()) == 0);
}

void FuzzInflate(const uint8_t* d, size_t n)
{
    if (n < 2)
        return;
    // The first two bytes, low byte first, set the output room in steps of 4: 0x10 0x01 is 272,
    // giving 1088 bytes. This lets the input choose a room that is too small for its own data.
    unsigned long room = (unsigned long)(d[0] | d[1] << 8) * 4;
    // One byte more than the room keeps the pointer non-null when the room is 0.
    std::vector<uint8_t> out(room + 1);
    unsigned long len = room;
    int r = ezUncompress(out.data(), &len, d + 2, n - 2);
    if (r == 0) {
        Check(len <= room);
        // Packing can enlarge data that does not compress, so there is a margin: 1000 bytes get
        // 1000 + 10 + 64 = 1074.
        std::vector<uint8_t> packed(len + len / 100 + 64);
        unsigned long plen = packed.size();
        Check(ezCompress(packed.data(), &plen, out.data(), static_cast<int>(len)) == 0);
        std::vector<uint8_t> back(len + 1);
        // The room offered is exactly the unpacked length, with no slack.
        unsigned long blen = len;
        Check(ezUncompress(back.data(), &blen, packed.data(), plen) == 0 && blen == len);
        Check(len == 0 || std::memcmp(back.data(), out.data(), len) == 0);
    }
}

void FuzzRecords(const uint8_t* d, size_t n)
{
    CMemoryFile m(static_cast<unsigned>(n), 1024, 0);
    m.Write(d, static_cast<int>(n));
    // A failed read may leave the position where it was, so the count bounds the loop. The four
    // kinds of record take turns over the same bytes.
    for (int guard = 0; guard < 64; ++guard) {
        const int before = m.GetPosition();
        CKTString s;
        CKTTime t;
        int32_t v;
        int16_t a, b, c, e;
        int ok;
        switch (guard % 4) {
        case 0: ok = m.ReadString(&s); Check(s.GetSize() <= CKTString::kMaxBytes); break;
        case 1: ok = m.ReadTime(&t); break;
        case 2: ok = m.ReadInt(&v); break;
        default: ok = m.ReadRect16(&a, &b, &c, &e); break;
        }
        // Whatever lengths the data announces, a read must neither move back nor pass the end.
        Check(m.GetPosition() >= before && m.GetPosition() <= static_cast<int>(n));
        // A failure before the end does not stop the loop, since a shorter record may still fit.
        if (!ok && m.GetPosition() == static_cast<int>(n))
            break;
    }
}

void FuzzText(const uint8_t* d, size_t n)
{
    std::string text(reinterpret_cast<const char*>(d), n);
    text = text.c_str();  // up to the first zero
    uint8_t a, b, c, e;
    int port;
    if (ParseDottedQuad(text.c_str(), "", &a, &b, &c, &e, &port))
        Check(port >= 0 && port <= 65535);
    ParseDottedQuad(text.c_str(), ":", &a, &b, &c, &e, nullptr);
    uint32_t ip;
    uint16_t p16;
    ParseAddressPort(text.c_str(), &ip, &p16);
    ParseIPv4(text.c_str());
    // The remainder is never larger than the text length, so the count stays within the text.
    ParseHex(text.c_str(), static_cast<int>(text.size() % 30));
    ParseDecimal16(text.c_str(), static_cast<int>(text.size() % 30));
    CKTString s(text.c_str());
    IsDottedQuad(s);
    InterfaceTextLine line{};
    // The line starts zeroed and the last byte is never written, so long text is cut but still
    // terminated.
    std::strncpy(line.text, text.c_str(), sizeof line.text - 1);
    InterfaceInfo info;
    ParseInterfaceText(&info, &line, text.size() > 2 ? text.substr(0, 2).c_str() : "x");
}

void FuzzRects(const uint8_t* d, size_t n)
{
    CRectList l;
    for (size_t i = 0; i + 9 <= n; i += 9) {
        // A signed byte times 3 gives coordinates from -384 to 381, so negative and reversed
        // values occur too.
        auto v = [&](size_t k) { return static_cast<int>(static_cast<int8_t>(d[i + 1 + k])) * 3; };
        CKTRect r(v(0), v(1), v(2), v(3));
        switch (d[i] % 4) {
        case 0: l.AddRect(&r); break;
        case 1: l.Subtract(&r); break;
        case 2: l.Append(&r); break;
        default: l.MergeAll(); break;
        }
        // These must hold after each operation: the count stays within the fixed arrays, and no
        // stored rectangle is empty.
        Check(l.GetCount() >= 0 && l.GetCount() <= CRectList::kMax);
        for (int k = 0; k < l.GetCount(); ++k)
            Check(l.dx[k] >= 1 && l.dy[k] >= 1);
    }
}

void FuzzCipher(const uint8_t* d, size_t n)
{
    // Two selector bytes and 32 more cover the longest key and the longest block, both read from d
    // + 2.
    if (n < 34)
        return;
    const int sizes[3] = {16, 24, 32};
    const int keyLen = sizes[d[0] % 3], block = sizes[d[1] % 3];
    // Two objects are needed because the chain moves on during Encrypt, while decryption must
    // begin from the starting chain.
    CKTCode enc, dec;
    Check(enc.MakeKey(d + 2, d + 2, keyLen, block) == 1);
    Check(dec.MakeKey(d + 2, d + 2, keyLen, block) == 1);
    // Only whole blocks are accepted: 58 bytes with a 24-byte block give 48.
    size_t len = (n - 2) / block * block;
    if (!len)
        return;
    std::vector<uint8_t> out(len), back(len);
    const int mode = d[0] % 3;
    Check(enc.Encrypt(d + 2, out.data(), static_cast<unsigned>(len), mode) == 1);
    Check(dec.Decrypt(out.data(), back.data(), static_cast<unsigned>(len), mode) == 1);
    Check(std::memcmp(back.data(), d + 2, len) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte is needed for the choice of target; the upper bound keeps the length casts in
    // range.
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: FuzzBase64(d, n); break;
    case 1: FuzzInflate(d, n); break;
    case 2: FuzzRecords(d, n); break;
    case 3: FuzzText(d, n); break;
    case 4: FuzzRects(d, n); break;
    default: FuzzCipher(d, n); break;
    }
    return 0;
}
