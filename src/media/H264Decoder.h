// Software H.264 decoding on FFmpeg's libavcodec into planar 4:2:0 frames, optionally
// subsampled by 2 or 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/VideoDecoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
class CRTSPProfile;

class CH264Decoder : public CVideoDecoder {
public:
    // extra: the stream's parameter sets in start-code form, or none. downscale 2 or 4
    // subsamples the pictures; anything else is 1.
    CH264Decoder(const uint8_t* extra, int extraLength, int downscale);
    // The profile's extra bytes are the parameter sets.
    CH264Decoder(const CRTSPProfile* profile, int downscale);
    ~CH264Decoder() override;

    // One whole access unit in start-code form (parameter sets alone also do). kDecodeFrame
    // with frame filled (planes in the decoder's own memory until the next call; crop fields
    // untouched), else kDecodeNoFrame.
    int DecodeYUV(const uint8_t* data, int length, YUVFrame* frame, int mode, CRenderObjectOwner* owner) override;

    bool IsOpen() const { return m_ctx != nullptr; }
    int GetDownscale() const { return m_downscale; }

private:
    void Open(const uint8_t* extra, int extraLength);
    bool Receive();
    // m_input in as one packet; true when a picture came out.
    bool SendInput();
    // A NAL unit onto m_input, but a parameter set equal to the last one of its kind is left out.
    void AppendUnitOnce(const uint8_t* unit, size_t length);
    // The received picture as 8-bit 4:2:0 planes, converted when it is another format.
    bool PictureAs420(const uint8_t* planes[3], int strides[3]);
    void Subsample(const uint8_t* const planes[3], const int strides[3], YUVFrame* frame);

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_picture = nullptr;   // the picture handed out last
    AVFrame* m_received = nullptr;  // where pictures are received
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int m_downscale = 1;
    std::vector<uint8_t> m_input;      // the access unit sent, with zeroed padding after it
    std::vector<uint8_t> m_lastSPS;    // the last parameter sets given, without start codes
    std::vector<uint8_t> m_lastPPS;
    std::vector<uint8_t> m_converted;  // 4:2:0 planes of a picture of another format
    std::vector<uint8_t> m_output;     // subsampled planes
    int m_convertedStrides[3] = {0, 0, 0};
};
