/*
 * Decodes one received datagram into a caller-supplied RUDPDatagram. ReadRUDPDatagram takes the
 * type byte and hands the same reader on to the helper for that type, which carries on where the
 * type ended and judges the length of the body. Each failure has its own RUDPDatagramError value,
 * which RUDPDatagramErrorText turns into a phrase for messages.
 */
#include "link/RUDPDatagram.h"

namespace {

RUDPDatagramError ReadParams(CByteReader& r, RUDPDatagram* out)
{
    RUDPParams& p = out->params;
    p.payloadSize = r.LES32();
    p.unackedHigh = r.LES32();
    p.unackedLow = r.LES32();
    p.usedHigh = r.LES32();
    p.usedLow = r.LES32();
    p.slotCount = r.LES32();
    // The reader is checked once, after all six reads, so on ShortParams the fields of out have
    // already been overwritten and must not be used.
    return r.Ok() ? RUDPDatagramError::None : RUDPDatagramError::ShortParams;
}

// Sequence number, data, and with an acknowledgement its last two bytes.
RUDPDatagramError ReadDataFrame(CByteReader& r, int maxData, RUDPDatagram* out)
{
    const int trailer = out->hasAck ? 2 : 0;
    // The length is not sent but worked out from what remains: a 10-byte TX PACKET+ACK has 9 bytes
    // left after its type, so 9 - 2 - 2 = 5 data bytes. The int cast lets a too short frame come
    // out negative; zero data bytes are accepted.
    const int dataLength = int(r.Left()) - 2 - trailer;
    if (dataLength < 0 || dataLength > maxData)
        return RUDPDatagramError::BadDataLength;
    out->seq = r.LE16();
    out->dataLength = dataLength;
    out->data = r.Bytes(size_t(dataLength));
    if (out->hasAck)
        out->ack = r.LE16();
    return r.Ok() ? RUDPDatagramError::None : RUDPDatagramError::BadDataLength;
}

// Every whole sequence number; an odd last byte is left over.
RUDPDatagramError ReadAcks(CByteReader& r, RUDPDatagram* out)
{
    const size_t count = r.Left() / 2;
    if (count == 0)
        return RUDPDatagramError::ShortAck;
    // Checked before the loop because acks is a fixed array. A 2048-byte datagram leaves 2047
    // bytes, which makes 1023 numbers and just fits.
    if (count > size_t(kRUDPMaxAcksPerDatagram))
        return RUDPDatagramError::TooManyAcks;
    for (size_t i = 0; i < count; ++i)
        out->acks[i] = r.LE16();
    out->ackCount = int(count);
    return RUDPDatagramError::None;
}

} // namespace

// Only the fields belonging to the type read are written, so a reused out keeps older values in
// the others.
RUDPDatagramError ReadRUDPDatagram(const uint8_t* bytes, int length, int maxData, RUDPDatagram* out)
{
    CByteReader r(bytes, length > 0 ? size_t(length) : 0);
    if (r.Empty())
        return RUDPDatagramError::Empty;
    out->type = r.U8();
    switch (out->type) {
    case RUDP_PARAMS:
        return ReadParams(r, out);
    case RUDP_TX_PACKET:
    case RUDP_TX_PACKET_ACK:
        // Must be set before ReadDataFrame, which takes the trailer size from it.
        out->hasAck = out->type == RUDP_TX_PACKET_ACK;
        return ReadDataFrame(r, maxData, out);
    case RUDP_RX_ACK:
        return ReadAcks(r, out);
    default:
        return RUDPDatagramError::None;
    }
}

const char* RUDPDatagramErrorText(RUDPDatagramError e)
{
    switch (e) {
    case RUDPDatagramError::None: return "none";
    case RUDPDatagramError::Empty: return "empty datagram";
    case RUDPDatagramError::ShortParams: return "short PARAMS";
    case RUDPDatagramError::BadDataLength: return "data frame of a bad length";
    case RUDPDatagramError::ShortAck: return "short RX ACK";
    case RUDPDatagramError::TooManyAcks: return "RX ACK with too many numbers";
    }
    // Reached only by a value outside the enumerators, such as a cast can make.
    return "?";
}
