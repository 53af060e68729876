/*
 * Reads one RTP packet into a local header and copies it to the caller only after the last check,
 * so a rejected packet leaves *out alone.
 */
#include "media/RtpHeader.h"

#include "foundation/ByteReader.h"

bool ReadRtpHeader(const uint8_t* packet, size_t size, RtpHeader* out)
{
    if (!packet || !out)
        return false;
    CByteReader r(packet, size);
    RtpHeader h;
    const uint8_t b0 = r.U8();
    const uint8_t b1 = r.U8();
    h.version = b0 >> 6;
    h.padding = (b0 & 0x20) != 0;
    h.extension = (b0 & 0x10) != 0;
    h.csrcCount = b0 & 0x0f;
    h.marker = (b1 & 0x80) != 0;
    h.payloadType = b1 & 0x7f;
    h.sequence = r.BE16();
    h.timestamp = r.BE32();
    h.ssrc = r.BE32();
    r.Skip(4u * static_cast<size_t>(h.csrcCount));
    if (h.extension) {
        h.extensionProfile = r.BE16();
        h.extensionWords = r.BE16();
        h.extensionData = r.Bytes(4 * h.extensionWords);
    }
    // One test covers the fixed header, CSRC list and extension, since none of the reads above is
    // checked on its own.
    if (r.Failed() || h.version != 2)
        return false;
    size_t left = r.Left();
    const uint8_t* payload = r.Position();
    if (h.padding) {
        // The last byte counts the padding, itself included.
        const size_t pad = left ? payload[left - 1] : 0;
        // With 10 bytes left and a last byte of 4, 6 payload bytes remain.
        if (pad == 0 || pad > left)
            return false;
        left -= pad;
    }
    h.payload = payload;
    h.payloadSize = left;
    *out = h;
    return true;
}
