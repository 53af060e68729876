/*
 * Feeds hand-written packets to ReadRtpHeader and checks the fields, the payload range and the
 * refusals. The payload is a pointer into the caller's bytes, not a copy, so each packet must
 * outlive its header. A refused packet has to leave the header as it was.
 */
#include "media/RtpHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<uint8_t> Packet(std::vector<uint8_t> bytes) { return bytes; }
}  // namespace

TEST(RtpHeader, ReadsFixedFieldsInNetworkOrder)
{
    // The second byte packs two fields: 0xe0 is the marker bit 0x80 plus payload type 0x60, which
    // is 96. Of the 14 bytes 12 are header, so 2 remain as payload.
    auto p = Packet({0x80, 0xe0, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04, 0x65, 0x88});
    RtpHeader h;
    ASSERT_TRUE(ReadRtpHeader(p.data(), p.size(), &h));
    EXPECT_EQ(h.version, 2);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 96);
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.timestamp, 0xdeadbeefu);
    EXPECT_EQ(h.ssrc, 0x01020304u);
    ASSERT_EQ(h.payloadSize, 2u);
    EXPECT_EQ(h.payload, p.data() + 12);
}

TEST(RtpHeader, SkipsCsrcsAndExtensionAndStripsPadding)
{
    // Two CSRCs, a one-word extension, 3 payload bytes and 3 bytes of padding.
    auto p = Packet({0xb2, 0x1a, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,  //
                     9, 9, 9, 9, 8, 8, 8, 8,                    // CSRCs
                     0xbe, 0xde, 0, 1, 7, 7, 7, 7,              // extension
                     'a', 'b', 'c', 0, 0, 3});
    // 0xb2 is version 2 with the padding and extension bits set and a CSRC count of 2. The payload
    // starts at 12 + 8 + 8 = 28; of the 6 bytes left, the last says 3 are padding.
    RtpHeader h;
    ASSERT_TRUE(ReadRtpHeader(p.data(), p.size(), &h));
    EXPECT_EQ(h.csrcCount, 2);
    EXPECT_EQ(h.extensionProfile, 0xbede);
    EXPECT_EQ(h.extensionWords, 1u);
    EXPECT_EQ(h.payloadType, 26);
    ASSERT_EQ(h.payloadSize, 3u);
    EXPECT_EQ(h.payload[0], 'a');
}

TEST(RtpHeader, RefusesWhatDoesNotFit)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},                    // 11 bytes
        {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},                 // version 1
        {0x81, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2},           // CSRC past the end
        {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1},  // extension past the end
        {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5},           // padding longer than the payload
        {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},           // padding count 0
        {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},                 // padding bit, no byte
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        std::vector<uint8_t> p = bad[i];
        RtpHeader h;
        // A value no packet here carries, so a partial write before the refusal would show.
        h.sequence = 77;
        EXPECT_FALSE(ReadRtpHeader(p.data(), p.size(), &h)) << i;
        EXPECT_EQ(h.sequence, 77) << i;
    }
    // Only the header: a valid packet with an empty payload.
    std::vector<uint8_t> p = {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    RtpHeader h;
    EXPECT_TRUE(ReadRtpHeader(p.data(), p.size(), &h));
    EXPECT_EQ(h.payloadSize, 0u);
}
