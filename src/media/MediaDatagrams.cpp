/*
 * Packs and parses the fixed-layout datagrams of a media session. Each builder fills a buffer of
 * constant size, and the readers change their output only after the input has passed their checks.
 * Byte order differs by protocol: feedback fields are little-endian, RTCP fields big-endian.
 */
#include "media/MediaDatagrams.h"

#include "foundation/ByteReader.h"

#include <cstring>

namespace {

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

constexpr uint8_t kRtcpReceiverReport = 201;
constexpr uint8_t kRtcpSourceDescription = 202;
constexpr uint8_t kRtcpCname = 1;

}  // namespace

// The mark takes byte 0 and the three fields bytes 1 to 12; the last three bytes stay zero. The
// nonzero mark also keeps a feedback datagram from passing as a HELLO.
StreamFeedbackPacket BuildStreamFeedback(const StreamFeedback& f)
{
    StreamFeedbackPacket p;
    p.bytes[0] = kStreamFeedbackMark;
    PutLE32(p.bytes + 1, f.kbps);
    PutLE32(p.bytes + 5, f.lastSequence);
    PutLE32(p.bytes + 9, f.lossPerMille);
    return p;
}

bool ReadStreamFeedback(const uint8_t* data, size_t size, StreamFeedback* out)
{
    CByteReader r(data, size);
    if (size != kStreamHandshakeSize || r.U8() != kStreamFeedbackMark)
        return false;
    StreamFeedback f;
    f.kbps = r.LE32();
    f.lastSequence = r.LE32();
    f.lossPerMille = r.LE32();
    if (r.Failed())
        return false;
    *out = f;
    return true;
}

bool IsStreamHello(const uint8_t* data, size_t size)
{
    if (!data || size != kStreamHandshakeSize)
        return false;
    for (size_t i = 0; i < size; ++i)
        if (data[i])
            return false;
    return true;
}

void BuildReceiverReport(uint32_t senderSsrc, uint32_t sourceSsrc, uint32_t highestSeq, uint8_t out[kReceiverReportSize])
{
    std::memset(out, 0, kReceiverReportSize);
    out[0] = 0x81;
    out[1] = kRtcpReceiverReport;
    // RTCP lengths count 32-bit words minus one: the report has 32 bytes, so 7, and the
    // description after it 24, so 5. Changing either size means changing its length too.
    out[3] = 7;
    std::memcpy(out + 4, &senderSsrc, 4);
    std::memcpy(out + 8, &sourceSsrc, 4);
    out[13] = out[14] = out[15] = 0xFF;  // cumulative lost: not counted
    PutBE32(out + 16, highestSeq);
    out[32] = 0x81;
    out[33] = kRtcpSourceDescription;
    out[35] = 5;
    std::memcpy(out + 36, &senderSsrc, 4);
    out[40] = kRtcpCname;
    out[41] = 4;
    std::memcpy(out + 42, "OVIX", 4);
}

bool ReadRtcpSenderSsrc(const uint8_t* data, size_t size, uint32_t* ssrc)
{
    CByteReader r(data, size);
    const uint8_t first = r.U8();
    r.Skip(3);
    const uint8_t* s = r.Bytes(4);
    // The top two bits hold the version: 0x81 >> 6 is 2.
    if (r.Failed() || (first >> 6) != 2)
        return false;
    std::memcpy(ssrc, s, 4);
    return true;
}

uint32_t FeedbackLossPerMille(int32_t lost, int32_t packets)
{
    if (packets <= 0 || lost < 0 || lost >= packets)
        return 0;
    // 3 lost of 200 gives 15. The 64-bit product keeps large counts from overflowing.
    return static_cast<uint32_t>(static_cast<int64_t>(lost) * 1000 / packets);
}
