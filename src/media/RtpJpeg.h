// Motion-JPEG over RTP (RFC 2435): the payload headers, and frames rebuilt from payloads as
// complete JPEG images (header made by MakeHeaders, then the scan data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kRtpJpegPayloadType = 26;

struct RtpJpegPayload {
    uint32_t fragmentOffset = 0;
    int type = 0;  // JPEG type: 0 or 1 (restart types 64 and 65 reduced to these)
    int q = 0;
    int width8 = 0;  // 8-pixel units; a 0 byte reads as 255
    int height8 = 0;
    int restartInterval = 0;
    bool hasTables = false;  // quantization tables came with the payload (Q 128 and up, offset 0)
    uint8_t luma[64] = {};
    uint8_t chroma[64] = {};
    const uint8_t* data = nullptr;  // scan data
    size_t size = 0;
};

// False for a payload too short for its headers, an unknown type, or a first fragment of
// Q 128 and up without usable 8-bit tables.
bool ReadRtpJpegPayload(const uint8_t* payload, size_t size, RtpJpegPayload* out);

// Collects the fragments of one frame in a buffer of kFrameBufferSize bytes. A frame is handed
// out when the first fragment of the next one arrives and no packet was missed or misplaced.
class CJPEGFrameBuilder {
public:
    static constexpr size_t kFrameBufferSize = 256000;

    CJPEGFrameBuilder();

    // One RTP packet, header included. Returns true with the previous frame's bytes, valid
    // until the next call, when this packet began a new frame after a complete one.
    bool AddPacket(const uint8_t* packet, size_t size, const uint8_t** frame, size_t* length);

private:
    void StartFrame(const RtpJpegPayload& p);

    std::vector<uint8_t> m_frame;  // the frame being collected
    std::vector<uint8_t> m_done;   // the frame last handed out
    size_t m_headerLength = 0;
    size_t m_frameLength = 0;
    bool m_lost = true;  // nothing collected yet counts as lost
    bool m_haveSeq = false;
    uint16_t m_lastSeq = 0;
};
