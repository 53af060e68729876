/*
 * Checks the wire form of a stream profile by writing it into a message, reading it back through a
 * reader and comparing the fields. Byte-building helpers lay out expected or damaged payloads by
 * hand, so the writer and the reader are also tested apart from each other. A record is five
 * length-prefixed strings, nine 32-bit ints of which the last is the extra block's length, then
 * the block padded to four bytes. The reader keeps an error flag, which the tests check beside the
 * profile's own state. The last tests cover copying, SDP variable equality and borrowed packet
 * data.
 */
#include "link/KTMSG.h"
#include "media/DataPacket.h"
#include "media/RTSPProfile.h"
#include "media/SDPRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fields set here differ from zero, so one that a read drops does not pass for a default. The
// negative extra2 shows that the sign survives, and the six-byte block needs two padding bytes, a
// number the truncation test relies on.
CRTSPProfile Sample()
{
    CRTSPProfile p;
    p.url = "rtsp://127.0.0.1:8554/cam";
    p.controlUrl = "rtsp://127.0.0.1:8554/cam/trackID=0";
    p.credentials = CCredentials("admin", "s3cret");
    p.alternateUrl = L"rtsp://alt/\x00e9";
    p.codec = kCodecH264;
    p.transportMode = kTransportInterleaved;
    p.payloadType = 96;
    p.width = 1280;
    p.height = 720;
    p.extra1 = 7;
    p.extra2 = -8;
    p.law = 1;
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42};
    p.SetExtraData(sps, sizeof sps);
    return p;
}

std::vector<uint8_t> Payload(CKTMSG& m)
{
    const uint8_t* p = m.GetPayload();
    return std::vector<uint8_t>(p, p + m.GetLength());
}

// Shifts the low byte out first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void PutLE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The length counts the text without its padding: "cu" gives 2, the two letters and two zeros.
// Padding goes by the size of the whole vector, which is right only while each earlier field has
// also ended on a multiple of four.
void PutNarrow(std::vector<uint8_t>& v, const char* s)
{
    const size_t n = std::strlen(s);
    PutLE32(v, static_cast<uint32_t>(n));
    v.insert(v.end(), s, s + n);
    while (v.size() % 4)
        v.push_back(0);
}

CKTMSG MessageOf(const std::vector<uint8_t>& payload)
{
    // An empty payload adds nothing to the message, which is the zero-byte case of the truncation
    // test.
    CKTMSG m(0, 20117, 0);
    if (!payload.empty())
        m.AddBytes(payload.data(), static_cast<int>(payload.size()));
    return m;
}

// The ints of a record with no strings, from codec on.
std::vector<uint8_t> EmptyStringsThen(std::vector<int32_t> ints)
{
    // Five zero lengths stand for url, controlUrl, user, password and alternateUrl, 20 bytes in
    // all.
    std::vector<uint8_t> v;
    for (int i = 0; i < 5; ++i)
        PutLE32(v, 0);
    for (int32_t x : ints)
        PutLE32(v, static_cast<uint32_t>(x));
    return v;
}

}  // namespace

TEST(RTSPProfile, WritesCodecTransportPayloadTypeInWireOrder)
{
    CRTSPProfile p;
    p.url = CKTString("u");
    p.controlUrl = CKTString("cu");
    p.credentials = CCredentials("me", "pw");
    p.alternateUrl = CKTString("alt");
    p.payloadType = 97;
    p.codec = kCodecVP8;
    p.transportMode = kTransportUdp;
    p.width = 320;
    p.height = 240;
    p.extra1 = 5;
    p.extra2 = 6;
    p.law = 2;
    const uint8_t block[] = {1, 2, 3, 4, 5};
    p.SetExtraData(block, 5);
    CKTMSG m(0, 20000, 0);
    p.Write(m);

    std::vector<uint8_t> want;
    PutNarrow(want, "u");
    PutNarrow(want, "cu");
    PutNarrow(want, "me");
    PutNarrow(want, "pw");
    PutNarrow(want, "alt");
    // Codec (VP8 is 3), transport (UDP is 0) and payload type come first, then width, height,
    // extra1, extra2, law and the block length. Moving a field in the writer breaks this list.
    for (int32_t x : {3, 0, 97, 320, 240, 5, 6, 2, 5})
        PutLE32(want, static_cast<uint32_t>(x));
    // The length before the block says 5, though 8 bytes follow: the padding is not counted.
    want.insert(want.end(), {1, 2, 3, 4, 5, 0, 0, 0});
    EXPECT_EQ(Payload(m), want);
}

TEST(RTSPProfile, RoundTripsEveryFieldAndTheNextFieldStaysAligned)
{
    CRTSPProfile p = Sample();
    const uint8_t five[] = {9, 8, 7, 6, 5};
    p.SetExtraData(five, 5);
    CKTMSG m(0, 20117, 0);
    p.Write(m);
    // This marker follows a five-byte block. If the reader did not skip the three padding bytes,
    // it would take its first byte from them and return another number.
    m.AddInt32(0x11223344);
    EXPECT_EQ(m.GetLength() % 4, 0);

    CKTMSGReader r = m.Reader();
    CRTSPProfile q;
    q.Read(r);
    EXPECT_EQ(r.GetInt32(), 0x11223344);
    EXPECT_FALSE(r.HasReadError());
    EXPECT_EQ(q.url.Compare("rtsp://127.0.0.1:8554/cam"), 0);
    EXPECT_EQ(q.controlUrl.Compare("rtsp://127.0.0.1:8554/cam/trackID=0"), 0);
    EXPECT_STREQ(q.credentials.user.c_str(), "admin");
    EXPECT_STREQ(q.credentials.password.c_str(), "s3cret");
    EXPECT_EQ(q.alternateUrl.Compare(L"rtsp://alt/\x00e9"), 0);
    EXPECT_EQ(q.codec, kCodecH264);
    EXPECT_EQ(q.transportMode, kTransportInterleaved);
    EXPECT_EQ(q.payloadType, 96);
    EXPECT_EQ(q.width, 1280);
    EXPECT_EQ(q.height, 720);
    EXPECT_EQ(q.extra1, 7);
    EXPECT_EQ(q.extra2, -8);
    EXPECT_EQ(q.law, 1);
    ASSERT_EQ(q.ExtraLength(), 5);
    EXPECT_EQ(std::memcmp(q.ExtraData(), five, 5), 0);
}

TEST(RTSPProfile, NoBlockWritesZeroLengthAndReadsBackNone)
{
    CRTSPProfile p = Sample();
    p.SetExtraData(nullptr, 0);
    EXPECT_EQ(p.ExtraLength(), 0);
    EXPECT_EQ(p.ExtraData(), nullptr);
    CKTMSG m(0, 20117, 0);
    p.Write(m);
    std::vector<uint8_t> bytes = Payload(m);
    ASSERT_GE(bytes.size(), 4u);
    // The payload ends with the zero length itself, so an absent block leaves neither bytes nor
    // padding behind it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0));

    CRTSPProfile q = Sample();  // holds a block that the read must replace
    CKTMSGReader r = m.Reader();
    q.Read(r);
    EXPECT_FALSE(r.HasReadError());
    EXPECT_EQ(q.ExtraLength(), 0);
    EXPECT_EQ(q.ExtraData(), nullptr);
}

TEST(RTSPProfile, ExtraLengthsThatHoldNoBlock)
{
    // A negative length means no block and is no read error, while a positive length beyond the
    // remaining bytes is one: 9 with 8 left fails. INT32_MIN and INT32_MAX catch arithmetic on the
    // length that would overflow.
    struct Case {
        const char* what;
        int32_t length;
        size_t bytesAfter;
        bool readError;
    } cases[] = {
        {"negative", -5, 8, false},
        {"most negative", INT32_MIN, 8, false},
        {"above the bytes left", 9, 8, true},
        {"huge", INT32_MAX, 8, true},
        {"block with nothing after", 1, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = EmptyStringsThen({2, 0, 96, 0, 0, 0, 0, 0, c.length});
        v.insert(v.end(), c.bytesAfter, 0xAB);
        CKTMSG m = MessageOf(v);
        CKTMSGReader r = m.Reader();
        // The target starts with a block of its own, so a read that bails out without clearing it
        // would show.
        CRTSPProfile q = Sample();
        q.Read(r);
        EXPECT_EQ(q.ExtraLength(), 0) << c.what;
        EXPECT_EQ(q.ExtraData(), nullptr) << c.what;
        EXPECT_EQ(r.HasReadError() != 0, c.readError) << c.what;
        EXPECT_EQ(q.codec, kCodecH264) << c.what;
    }
}

TEST(RTSPProfile, EveryTruncationReadsWithoutCrashAndFlagsTheError)
{
    CRTSPProfile p = Sample();
    CKTMSG full(0, 20117, 0);
    p.Write(full);
    const std::vector<uint8_t> bytes = Payload(full);
    // The block's padding is the last thing written; cutting only padding loses nothing read.
    const size_t lastRead = bytes.size() - 2;
    for (size_t n = 0; n < bytes.size(); ++n) {
        CKTMSG m = MessageOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        CKTMSGReader r = m.Reader();
        CRTSPProfile q = Sample();
        q.Read(r);
        // From lastRead on, a cut removes padding alone, and the test leaves open whether the
        // reader flags that.
        if (n < lastRead) {
            EXPECT_TRUE(r.HasReadError()) << n;
        }
        // A cut inside the block must not yield a shorter one: its length is either zero or the
        // full six.
        if (q.ExtraLength() != 0) {
            EXPECT_EQ(q.ExtraLength(), p.ExtraLength()) << n;
        }
    }
}

TEST(RTSPProfile, WideCredentialsBecomeUtf8)
{
    // The top bit of a length marks 16-bit text, and the rest counts bytes: 4 is two code units.
    // F6 00 is U+00F6 and becomes C3 B6 in UTF-8; AC 20 is U+20AC and becomes E2 82 AC.
    std::vector<uint8_t> v;
    PutLE32(v, 0);
    PutLE32(v, 0);
    // user "Jö" as 16-bit text, password "€1"
    PutLE32(v, 4 | 0x80000000u);
    v.insert(v.end(), {'J', 0, 0xF6, 0});
    PutLE32(v, 4 | 0x80000000u);
    v.insert(v.end(), {0xAC, 0x20, '1', 0});
    PutLE32(v, 0);
    for (int i = 0; i < 9; ++i)
        PutLE32(v, 0);
    CKTMSG m = MessageOf(v);
    CKTMSGReader r = m.Reader();
    CRTSPProfile q;
    q.Read(r);
    EXPECT_FALSE(r.HasReadError());
    EXPECT_STREQ(q.credentials.user.c_str(), "J\xC3\xB6");
    // The literal is split because a hex escape takes all hex digits that follow, so the 1 would
    // join \xAC.
    EXPECT_STREQ(q.credentials.password.c_str(), "\xE2\x82\xAC" "1");
}

TEST(RTSPProfile, CloneAndSetExtraDataCopyTheBlock)
{
    auto first = std::make_unique<CRTSPProfile>(Sample());
    uint8_t bytes[] = {0, 0, 1, 0x68, 0xCE};
    first->SetExtraData(bytes, 5);
    bytes[4] = 0;  // the profile holds its own copy
    std::unique_ptr<CRTSPProfile> clone = first->Clone();
    // Destroying the source first proves that the clone does not point into its block.
    first.reset();
    ASSERT_EQ(clone->ExtraLength(), 5);
    EXPECT_EQ(clone->ExtraData()[4], 0xCE);
    EXPECT_STREQ(clone->credentials.password.c_str(), "s3cret");
    EXPECT_EQ(clone->url.Compare("rtsp://127.0.0.1:8554/cam"), 0);

    // A negative length clears the block even with a valid pointer.
    clone->SetExtraData(bytes, -3);
    EXPECT_EQ(clone->ExtraLength(), 0);
    EXPECT_EQ(clone->ExtraData(), nullptr);
}

TEST(MediaRecords, SdpVarEqualityAndDataPacketBorrowing)
{
    CSDPVar a, b;
    a.kind = b.kind = 3;
    a.name = "rtpmap";
    b.name = "rtpmap";
    a.value = 1;
    b.value = 2;  // the second int does not take part
    EXPECT_TRUE(a == b);
    // Names compare with case, so the same letters in capitals are another variable.
    b.name = "RTPMAP";
    EXPECT_FALSE(a == b);
    b.name = "rtpmap";
    b.kind = 4;
    EXPECT_FALSE(a == b);

    std::vector<uint8_t> bytes = {1, 2, 3};
    {
        // The packet keeps the caller's pointer without copying, and its end leaves the bytes with
        // their owner.
        CDataPacket packet(bytes.data(), 3);
        EXPECT_EQ(packet.data, bytes.data());
        EXPECT_EQ(packet.length, 3);
    }
    EXPECT_EQ(bytes[2], 3);
}
