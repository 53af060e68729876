// The body of the fuzz target over the camera's Motion-JPEG and VP8 packet paths: the input is a list of
// RTP packets, each uint16 length then the bytes; the first byte picks the path. Every packet
// goes in as an exact-size copy so that a read past it is seen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/gl/GLDIB.h"
#include "graphics/gl/RenderObject.h"
#include "ui/camera/CameraPackets.h"
#include "camera_packets_fuzz.h"
#include "fuzz_bounds.h"

int CameraPacketPictures(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    int pictures = 0;
    if (size < 1)
        return 0;
    const bool vp8 = data[0] & 1;
    CMJPEGPacketPath jpeg;
    CVP8PacketPath vpx;
    size_t pos = 1;
    int packets = 0;
    while (pos + 2 <= size && packets++ < 2000) {
        size_t n = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        n = std::min(n, size - pos);
        std::vector<uint8_t> packet(data + pos, data + pos + n);
        pos += n;
        if (vp8) {
            int orientation = -1;
            volatile uint32_t sum = 0;
            vpx.OnPacket(packet.data(), int(packet.size()), &orientation, [&](const YUVFrame& f) {
                ++pictures;
                // Every plane byte the frame claims must be there.
                for (int y = 0; y < f.height; ++y)
                    sum += f.y[size_t(y) * f.yStride + size_t(f.width - 1)];
            });
            if (orientation != -1 && orientation != 0 && orientation != 2 && orientation != 3 && orientation != 4)
                __builtin_trap();
        } else {
            CRGBBuf* b = jpeg.OnPacket(packet.data(), int(packet.size()), 0, 0);
            if (b) {
                ++pictures;
                volatile uint8_t last = *b->GetPixel(b->GetWidth() - 1, b->GetHeight() - 1);
                (void)last;
                delete b;
            }
        }
        fuzz_bounds::Check("camera packets fuzz", vp8 ? "VP8 packet" : "Motion-JPEG packet", packets, pos);
    }
    return pictures;
}

int FuzzCameraPackets(const uint8_t* data, size_t size)
{
    CameraPacketPictures(data, size);
    return 0;
}
