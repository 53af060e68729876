// Reading one datagram of the reliable-UDP layer: its type first, then what the type carries.
#pragma once

#include "foundation/ByteReader.h"

#include <cstdint>

// Frame size and ring sizes both ends agree on; sent as six little-endian int32.
struct RUDPParams {
    int32_t payloadSize;
    int32_t unackedHigh;
    int32_t unackedLow;
    int32_t usedHigh;
    int32_t usedLow;
    int32_t slotCount;
};

// Datagram types of the reliable-UDP layer.
enum : uint8_t {
    RUDP_HELLO = 6,
    RUDP_HELLO_ACK = 7,
    RUDP_BYE = 8,
    RUDP_PARAMS = 22,
    RUDP_PARAMS_ACK = 23,
    RUDP_TX_PACKET = 128,
    RUDP_TX_PACKET_ACK = 129,
    RUDP_RX_ACK = 130,
};

constexpr int kRUDPParamsSize = 1 + 6 * 4;     // type and six int32
constexpr int kRUDPFrameHeader = 3;            // type, uint16 sequence number
constexpr int kRUDPMaxAcksPerDatagram = 1023;  // what a 2048-byte RX ACK can hold

// What one datagram says. Data points into the datagram.
struct RUDPDatagram {
    uint8_t type = 0;
    RUDPParams params{};  // PARAMS
    uint16_t seq = 0;     // TX PACKET (+ACK)
    const uint8_t* data = nullptr;
    int dataLength = 0;
    bool hasAck = false;  // TX PACKET+ACK: the acknowledgement it carries
    uint16_t ack = 0;
    int ackCount = 0;     // RX ACK
    uint16_t acks[kRUDPMaxAcksPerDatagram];  // the first ackCount
};

enum class RUDPDatagramError {
    None,
    Empty,          // no type byte
    ShortParams,    // fewer than 25 bytes
    BadDataLength,  // a data frame too short for its header, or longer than a frame holds
    ShortAck,       // an RX ACK without one whole sequence number
    TooManyAcks,
};

// Reads the datagram; types without a body, and unknown ones, give just the type. A data
// frame holds at most maxData bytes.
RUDPDatagramError ReadRUDPDatagram(const uint8_t* bytes, int length, int maxData, RUDPDatagram* out);
const char* RUDPDatagramErrorText(RUDPDatagramError e);
