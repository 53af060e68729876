// The small datagrams of a receiving session: the media-socket handshake (HELLO and feedback,
// 16 bytes each), the RTCP receiver report it sends, and the sender SSRC it takes from the
// server's RTCP.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kStreamHandshakeSize = 16;
constexpr size_t kReceiverReportSize = 56;
constexpr uint8_t kStreamFeedbackMark = 0xFF;

struct StreamHelloPacket {
    uint8_t bytes[kStreamHandshakeSize] = {};
};

struct StreamFeedback {
    uint32_t kbps = 0;
    uint32_t lastSequence = 0;
    uint32_t lossPerMille = 0;
};

struct StreamFeedbackPacket {
    uint8_t bytes[kStreamHandshakeSize] = {};
};

StreamFeedbackPacket BuildStreamFeedback(const StreamFeedback& feedback);
// Reads a feedback datagram (as the local stream server does); false for anything else.
bool ReadStreamFeedback(const uint8_t* data, size_t size, StreamFeedback* out);
// Exactly 16 zero bytes.
bool IsStreamHello(const uint8_t* data, size_t size);

// Receiver report and source description. `senderSsrc` goes out as stored in memory (both
// sender fields); `sourceSsrc` is network order as received; highestSeq goes big-endian.
void BuildReceiverReport(uint32_t senderSsrc, uint32_t sourceSsrcNetworkOrder, uint32_t highestSeq,
                         uint8_t out[kReceiverReportSize]);

// The SSRC of the first packet of an RTCP datagram (its bytes 4-7, network order as they
// stand); false for a datagram that is not version-2 RTCP of at least 8 bytes.
bool ReadRtcpSenderSsrc(const uint8_t* data, size_t size, uint32_t* ssrcNetworkOrder);

// Loss in per-mille for the feedback: 0 without packets or when lost >= packets.
uint32_t FeedbackLossPerMille(int32_t lost, int32_t packets);
