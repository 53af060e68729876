// VP8 frames (as the media server's packetizer sends them) to planar 4:2:0 pictures, on libvpx.
#pragma once

#include <cstdint>
#include <functional>

#include "graphics/gl/DecoderBudget.h"
#include "graphics/gl/RenderObject.h"

struct vpx_codec_ctx;

class CVP8Decoder {
public:
    CVP8Decoder();
    ~CVP8Decoder();
    CVP8Decoder(const CVP8Decoder&) = delete;
    CVP8Decoder& operator=(const CVP8Decoder&) = delete;

    bool IsOpen() const { return m_ctx != nullptr; }
    // One compressed frame; show() gets every picture it yields (planes valid during the call,
    // crop fields 0). False when libvpx refuses the frame, and for a key frame above kVideoMaxSide
    // a side or past the decoder budget and the frames after it up to the next key frame,
    // which are never decoded.
    bool Decode(const uint8_t* data, int length, const std::function<void(const YUVFrame&)>& show);

    // What libvpx's VP8 decoder holds for pictures of w x h: its four reference frames and the
    // postprocessing frame with their borders, and its macroblock tables. An upper bound,
    // charged to the decoder budget from each key frame's header before it is decoded.
    static int64_t HeldBytes(unsigned w, unsigned h);
    int64_t ChargedBytes() const { return m_charge.Bytes(); }

private:
    vpx_codec_ctx* m_ctx = nullptr;
    bool m_refusing = false;  // the last key frame was too large
    CDecoderCharge m_charge;  // for the size libvpx holds now
};
