/*
 * Rebuilds JPEG images from RTP packets. AddPacket checks the RTP header and sequence number, has
 * the payload headers read, and copies each fragment to its offset in m_frame, behind the JPEG
 * header StartFrame wrote. The end of a frame is noticed only when the next fragment with offset 0
 * arrives, so each frame comes out one packet late. m_lost marks the frame being collected as
 * spoiled until StartFrame begins another.
 */
#include "media/RtpJpeg.h"

#include <cstring>

#include "foundation/ByteReader.h"
#include "foundation/Debug.h"
#include "media/JPEGHeaders.h"
#include "media/RtpHeader.h"

namespace {

enum : int {
    kRestartTypeBase = 64,  // types 64..127 carry a restart marker header
    kFirstTableQ = 128,     // Q values from here on carry their tables in the first fragment
};

// Main header (8 bytes) and the restart marker header of types 64 and 65.
bool ReadMainHeader(CByteReader& r, RtpJpegPayload& p)
{
    r.U8();  // type-specific
    p.fragmentOffset = r.BE24();
    const int type = r.U8();
    p.q = r.U8();
    p.width8 = r.U8();
    p.height8 = r.U8();
    if (r.Failed())
        return false;
    if (p.width8 == 0)
        p.width8 = 255;
    if (type != 0 && type != 1 && type != 64 && type != 65) {
        LogDebug("RTP JPEG: unrecognized packet type %d", type);
        return false;
    }
    // Drops the restart bit once the types are checked: 65 becomes 1, and the restart header is
    // then told by the original value.
    p.type = type & 0x3f;
    if (type >= kRestartTypeBase) {
        p.restartInterval = r.BE16();
        r.Skip(2);  // first/last bits and restart count
    }
    return r.Ok();
}

// Quantization table header of a first fragment. ffmpeg sends one table for both components.
bool ReadTables(CByteReader& r, RtpJpegPayload& p)
{
    r.U8();  // must be zero
    const int precision = r.U8();
    const size_t length = r.BE16();
    CByteReader tables = r.Sub(length);
    if (r.Failed() || (precision & 0x3) != 0) {
        LogDebug("RTP JPEG: quantization tables missing or not 8-bit");
        return false;
    }
    if (length == 64) {
        tables.Copy(p.luma, 64);
        std::memcpy(p.chroma, p.luma, 64);
    } else if (length >= 128) {
        tables.Copy(p.luma, 64);
        tables.Copy(p.chroma, 64);
    } else {
        LogDebug("RTP JPEG: quantization table length %zu", length);
        return false;
    }
    p.hasTables = true;
    return tables.Ok();
}

}  // namespace

bool ReadRtpJpegPayload(const uint8_t* payload, size_t size, RtpJpegPayload* out)
{
    CByteReader r(payload, size);
    RtpJpegPayload p;
    if (!ReadMainHeader(r, p))
        return false;
    // Only the fragment at offset 0 carries tables; in later ones the scan data follows the main
    // header directly.
    if (p.q >= kFirstTableQ && p.fragmentOffset == 0 && !ReadTables(r, p))
        return false;
    p.size = r.Left();
    p.data = r.Position();
    *out = p;
    return true;
}

CJPEGFrameBuilder::CJPEGFrameBuilder() : m_frame(kFrameBufferSize), m_done(kFrameBufferSize) {}

void CJPEGFrameBuilder::StartFrame(const RtpJpegPayload& p)
{
    uint8_t luma[64], chroma[64];
    if (p.hasTables) {
        std::memcpy(luma, p.luma, 64);
        std::memcpy(chroma, p.chroma, 64);
    } else {
        // Reached only with Q below 128, because a first fragment of higher Q without tables has
        // already been refused.
        MakeTables(p.q, luma, chroma);
    }
    m_headerLength = size_t(MakeHeaders(m_frame.data(), p.type, p.width8, p.height8, luma, chroma, p.restartInterval));
    m_frameLength = m_headerLength;
    m_lost = false;
}

bool CJPEGFrameBuilder::AddPacket(const uint8_t* packet, size_t size, const uint8_t** frame, size_t* length)
{
    RtpHeader rtp;
    if (!ReadRtpHeader(packet, size, &rtp) || rtp.payloadType != kRtpJpegPayloadType)
        return false;
    // The cast makes the expected number wrap, so 0 after 65535 is in order.
    if (m_haveSeq && rtp.sequence != uint16_t(m_lastSeq + 1)) {
        LogDebug("%s: Wrong SeqID:%d expected %d", int16_t(rtp.sequence - uint16_t(m_lastSeq + 1)) > 0 ? "SKIP" : "ORDR",
                 rtp.sequence, uint16_t(m_lastSeq + 1));
        // A gap found on a new frame's first packet spoils the old frame, whose tail may be
        // missing; StartFrame then clears the flag for the new one.
        m_lost = true;
    }
    m_haveSeq = true;
    m_lastSeq = rtp.sequence;

    RtpJpegPayload p;
    if (!ReadRtpJpegPayload(rtp.payload, rtp.payloadSize, &p)) {
        // m_lastSeq already counts this packet, so the next one will look in order and only this
        // flag remembers the missing fragment.
        m_lost = true;
        return false;
    }
    bool handed = false;
    if (p.fragmentOffset == 0) {
        if (m_frameLength > m_headerLength && !m_lost) {
            // Swapping keeps the finished image untouched in m_done while m_frame is refilled,
            // without a copy; both vectors have the same size.
            m_frame.swap(m_done);
            *frame = m_done.data();
            *length = m_frameLength;
            handed = true;
        }
        StartFrame(p);
    }
    // Fragments are placed by their offset; one that would end past the buffer spoils the frame.
    const uint64_t at = uint64_t(m_headerLength) + p.fragmentOffset;
    if (m_lost || at + p.size > kFrameBufferSize) {
        if (!m_lost)
            LogDebug("RTP JPEG: fragment at %u beyond the frame buffer", unsigned(p.fragmentOffset));
        m_lost = true;
        // The previous frame may have been handed out above, so its result is returned even when
        // this fragment is refused.
        return handed;
    }
    if (p.size)
        std::memcpy(m_frame.data() + at, p.data, p.size);
    if (at + p.size > m_frameLength)
        m_frameLength = size_t(at + p.size);
    return handed;
}
