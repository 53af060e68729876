/*
 * Turns single RTP packets into pictures: the JPEG path returns a decoded buffer, the VP8 path
 * calls back for each picture. Both gather fragments in their members across calls, so one object
 * serves one stream.
 */
#include "ui/camera/CameraPackets.h"

#include "foundation/Debug.h"

namespace {
constexpr size_t kRtpHeaderSize = 12;
}  // namespace

CRGBBuf* CMJPEGPacketPath::OnPacket(const uint8_t* packet, int length, int hintWidth, int hintHeight)
{
    if (!packet || length <= 0)
        return nullptr;
    const uint8_t* frame = nullptr;
    size_t frameLength = 0;
    if (!m_builder.AddPacket(packet, size_t(length), &frame, &frameLength))
        return nullptr;
    return m_decoder.DecodeRGB(frame, int(frameLength), hintWidth, hintHeight);
}

bool CVP8PacketPath::OnPacket(const uint8_t* packet, int length, int* orientation,
                              const std::function<void(const YUVFrame&)>& show)
{
    if (!packet || length < kMinPacket) {
        LogMessage("VP8 packet of %d bytes dropped\n", length);
        return false;
    }
    VPXFragmentHeader header;
    if (!ReadVPXFragmentHeader(packet + kRtpHeaderSize, size_t(length) - kRtpHeaderSize, &header))
        return false;
    *orientation = (header.flags & 0x8) ? 4 : (header.flags & 0x4) ? 2 : (header.flags & 0x2) ? 3 : 0;
    // Both headers are cut off here: a packet of exactly 24 bytes passes the length test and adds
    // no payload.
    CVPXFrame* done = m_frames.AddFragment(header, packet + kMinPacket, size_t(length - kMinPacket));
    if (done && m_decoder.IsOpen())
        m_decoder.Decode(done->GetData(), int(done->GetLength()), show);
    // True says the packet was well formed, not that a picture came of it.
    return true;
}
