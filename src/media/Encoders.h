// The encoders of the local stream server: VP8 for the camera (libvpx), Opus for the
// microphone (libopus), and the small owned image buffer that goes with video.
#pragma once

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/CameraFrame.h"

struct OpusEncoder;

class CVideoEncoder {
public:
    CVideoEncoder();
    virtual ~CVideoEncoder() = default;

    // 1 when the frame was encoded (with or without packets), 0 on a set-up or encoding error.
    virtual int Encode(const CameraFrame* /*frame*/) { return 0; }
    virtual int Reserved1() { return 0; }
    virtual int Reserved2() { return 0; }
    // Takes effect at the next frame.
    virtual void SetBitrate(int kbps) = 0;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    uint16_t GetFrameNumber() const { return m_frameNumber; }
    int GetCurrentKbps() const { return m_currentKbps; }
    int GetRequestedKbps() const { return m_requestedKbps; }
    bool IsSetUp() const { return m_setUp != 0; }

    // The kbps of a bit-rate level.
    static int KbpsForLevel(int level) { return level * 128 + 64; }

protected:
    int m_width = 0;
    int m_height = 0;
    uint16_t m_frameNumber = 0;  // wraps
    uint32_t m_startTime = 0;    // ms, at construction and at every set-up
    int m_currentKbps = 0;
    int m_requestedKbps = 0;
    int m_setUp = 0;
};

class CVideoEncoderVPX : public CVideoEncoder {
public:
    static constexpr size_t kPacketHeader = 24;
    static constexpr size_t kPacketPayload = 1288;
    // Every compressed frame: bytes, rotation in degrees, ms since the encoder was set up.
    using FrameSink = std::function<void(const uint8_t* data, size_t size, int rotation, uint32_t timestamp)>;
    // Every RTP packet the packetizer builds: the bytes (writable: the receiver's sequence
    // number goes in at `sequencePosition`), their length and the frame's timestamp.
    using PacketSink = std::function<void(uint8_t* packet, int length, uint32_t timestamp, int sequencePosition)>;
    static constexpr int kPayloadType = 110;
    static constexpr uint32_t kSsrc = 0xFFFF0000u;
    static constexpr uint32_t kLastFragment = 1;

    explicit CVideoEncoderVPX(int startKbps);
    ~CVideoEncoderVPX() override;

    // NV12 in, honouring each plane's bytes per row; odd sizes have (w + 1) / 2 chroma
    // columns and (h + 1) / 2 rows. A record without two planes, or with planes too small for
    // its size, is refused.
    int Encode(const CameraFrame* frame) override;
    void SetBitrate(int kbps) override { m_requestedKbps = kbps; }

    // Where PacketizeFrame hands each compressed frame.
    void SetFrameSink(FrameSink sink) { m_sink = std::move(sink); }
    // Where PacketizeFrame hands each packet.
    void SetPacketSink(PacketSink sink) { m_packetSink = std::move(sink); }
    const vpx_codec_enc_cfg_t& GetConfig() const { return m_cfg; }

protected:
    // Hands the frame on, cuts it into RTP packets of at most kPacketPayload bytes of frame
    // behind the 24-byte header, and advances the frame number, also after an empty frame.
    virtual void PacketizeFrame(const uint8_t* data, size_t size, int rotation, uint32_t timestamp);

    uint8_t m_packet[kPacketHeader + kPacketPayload] = {};  // one RTP packet for the packetizer

private:
    bool SetUp(int width, int height);
    void TearDown();
    bool CopyPlanes(const CameraFrame& frame);

    vpx_codec_ctx_t m_ctx{};
    vpx_codec_enc_cfg_t m_cfg{};
    vpx_image_t m_img{};
    bool m_imgAllocated = false;
    int64_t m_pts = 0;  // libvpx wants increasing times; the 16-bit frame number wraps
    FrameSink m_sink;
    PacketSink m_packetSink;
};

class CAudioEncoder {
public:
    virtual ~CAudioEncoder() = default;
    // One packet from samplesPerChannel samples: its length, 0 or negative on failure.
    virtual int Encode(const int16_t* /*samples*/, int /*samplesPerChannel*/, uint8_t* /*out*/, int /*capacity*/)
    {
        return 0;
    }
};

// 16 kHz mono, VoIP, complexity 4.
class COpusEncoder : public CAudioEncoder {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kComplexity = 4;

    COpusEncoder();
    ~COpusEncoder() override;
    int Encode(const int16_t* samples, int samplesPerChannel, uint8_t* out, int capacity) override;
    bool IsOpen() const { return m_state != nullptr; }

    COpusEncoder(const COpusEncoder&) = delete;
    COpusEncoder& operator=(const COpusEncoder&) = delete;

private:
    OpusEncoder* m_state = nullptr;
};

// A copy of some bytes, owned.
class CImageBuffer {
public:
    CImageBuffer(const uint8_t* data, uint32_t length)
        : m_data(data && length ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>())
    {
    }
    virtual ~CImageBuffer() = default;
    const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    uint32_t GetLength() const { return uint32_t(m_data.size()); }

private:
    std::vector<uint8_t> m_data;
};
