// Software H.264 decoding on FFmpeg's libavcodec into planar 4:2:0 frames, optionally
// subsampled by 2 or 4.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/gl/DecoderBudget.h"
#include "media/VideoDecoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
class CRTSPProfile;
class CH264_SPS;

// What FFmpeg's H.264 decoder holds for a stream of a coded size, charged to the decoder budget:
// its tables, each picture of its pool (planes and the picture's own tables), and the copies of
// the largest access unit given. Upper bounds of what libavcodec allocates for them.
struct H264DecoderBytes {
    // Per-stream tables (macroblock rows, concealment, slice context); a 4:2:0 8-bit copy
    // of pictures of another format, and the subsampled copy of a downscale of 2 or 4, are
    // counted here too.
    static int64_t Tables(int codedWidth, int codedHeight, bool converted, int downscale = 1);
    // One picture of the pool: its planes as FFmpeg lays them out, and its motion vectors,
    // reference indices, macroblock types and quantisers.
    static int64_t Picture(int codedWidth, int codedHeight, int chromaFormat, int bitDepth);
    // The copies of an access unit of that many bytes: the decoder's own, FFmpeg's of the packet
    // while it reads it, and FFmpeg's unescaped one of its slices, which it keeps.
    static int64_t Units(size_t accessUnitBytes);
};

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
    // What the decoder holds charged to the decoder budget (tests).
    int64_t ChargedBytes() const { return m_charge.Bytes(); }
    // Pictures of FFmpeg's pool the charge counts (tests).
    int PoolPictures() const { return m_poolPictures; }

private:
    void Open(const uint8_t* extra, int extraLength);
    // Charges the tables and one picture of each sequence parameter set in the units (start-code
    // form), before FFmpeg sees them. False when they would pass the decoder budget: the
    // decoder then drops its state and decodes nothing until parameter sets that fit come.
    bool ChargeParameterSets(const uint8_t* data, size_t length);
    // The charge for tables and that many pictures of the pool; false (unchanged) past the budget.
    bool ChargeFor(int64_t tables, int64_t picture, int pictures);
    // The charge for the copies of the largest access unit given; false (unchanged) past the
    // budget, and the unit is not decoded.
    bool ChargeUnit(size_t bytes);
    // A fresh FFmpeg context, nothing charged.
    void DropState();
    static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
    bool Receive();
    // m_input in as one packet; true when a picture came out.
    bool SendInput();
    // A NAL unit onto m_input, but a parameter set equal to the last one of its kind, or a
    // sequence parameter set that cannot be read, is left out.
    void AppendUnitOnce(const uint8_t* unit, size_t length);
    // The units of the data (start-code form) onto a cleared m_input, by AppendUnitOnce.
    void TakeUnits(const uint8_t* data, size_t length);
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
    std::vector<uint8_t> m_profileSets;  // the sets the profile gave, those that can be read
    bool m_streamSets = false;           // the stream has given sequence parameter sets of its own
    std::vector<uint8_t> m_converted;  // 4:2:0 planes of a picture of another format
    std::vector<uint8_t> m_output;     // subsampled planes
    int m_convertedStrides[3] = {0, 0, 0};
    // The charge: tables of the largest stream announced, and the pool's pictures. FFmpeg's
    // pool keeps a buffer once made, so the count grows to the most pictures held at once.
    CDecoderCharge m_charge;
    std::array<int64_t, 32> m_spsTables{};  // per seq_parameter_set_id, 0 when none
    std::array<int64_t, 32> m_spsPicture{};
    int64_t m_tableBytes = 0;
    int64_t m_unitBytes = 0;
    bool m_unitRefused = false;  // the last access unit did not fit (traced once)
    int m_poolPictures = 0;
    int m_poolWidth = 0, m_poolHeight = 0, m_poolFormat = -1;
    std::shared_ptr<std::atomic<int>> m_live;  // pictures out of the pool now
    bool m_refusing = false;    // the last parameter sets did not fit: nothing is decoded
    bool m_poolRefused = false;  // the last picture asked for did not fit (traced once)
};
