// The per-packet halves of the camera's Motion-JPEG and VP8 runs: one RTP packet (header
// included) in, pictures out. Kept apart from the runs so that they can be driven without a
// stream.
#pragma once

#include <cstdint>
#include <functional>

#include "media/JPEGDecode.h"
#include "media/RtpJpeg.h"
#include "media/VP8Decoder.h"
#include "media/VPXBuffer.h"

class CRGBBuf;
struct YUVFrame;

class CMJPEGPacketPath {
public:
    // A new buffer owned by the caller when this packet began a frame after a complete one
    // that decodes; null otherwise.
    CRGBBuf* OnPacket(const uint8_t* packet, int length, int hintWidth, int hintHeight);

private:
    CJPEGFrameBuilder m_builder;
    CMacJPEGDecoder m_decoder;
};

class CVP8PacketPath {
public:
    static constexpr int kMinPacket = 24;  // RTP header and fragment header

    bool IsOpen() const { return m_decoder.IsOpen(); }
    // show gets every picture of a frame this packet completed; *orientation becomes the
    // packet's (0, 2, 3 or 4). False for a packet dropped as malformed.
    bool OnPacket(const uint8_t* packet, int length, int* orientation,
                  const std::function<void(const YUVFrame&)>& show);

private:
    CVPXBuffer m_frames;
    CVP8Decoder m_decoder;
};
