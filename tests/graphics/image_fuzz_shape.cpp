#include <cstring>
#include <memory>

#include "graphics/AlphaDIB.h"
#include "graphics/NPF.h"
#include "graphics/ShadeDIB.h"
#include "image_fuzz.h"

namespace {

int16_t S16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// A shade map from NPF data, as the graphic store's primitive reader makes it; null when the
// data does not decode or the map would be large enough to slow the fuzzer down.
std::unique_ptr<CShadeDIB> Map(const uint8_t* data, size_t size)
{
    NPFData src{data, int(size)};
    int w = 0, h = 0;
    if (!GetNPFSize(src, &w, &h) || w < 1 || h < 1 || w > 512 || h > 512)
        return nullptr;
    auto map = std::make_unique<CShadeDIB>(w, h, 0);
    if (!DecodeNPF(map->GetBits(), map->GetRowPitch(), map->GetHeight(), src))
        return nullptr;
    return map;
}

}  // namespace

// Input: 28 bytes of parameters (int16 width, default height, x and y offsets, flags, four
// highlight values, the height asked for, colour from and colour to as u32), a u16
// length of the shade map's NPF data, that data, then the shadow map's NPF data.
int FuzzShape(const uint8_t* data, size_t size)
{
    if (size < 30 || size > (1u << 20))
        return 0;
    const size_t mapLength = size_t(data[28] | data[29] << 8);
    if (30 + mapLength > size)
        return 0;
    auto map = Map(data + 30, mapLength);
    if (!map)
        return 0;
    auto shadow = Map(data + 30 + mapLength, size - 30 - mapLength);

    ShapePrimitive shape;
    shape.map = map.get();
    shape.shadow = shadow.get();
    shape.width = S16(data) % 1024;
    shape.defaultHeight = S16(data + 2) % 1024;
    shape.xOffset = S16(data + 4);
    shape.yOffset = S16(data + 6);
    shape.flags = S16(data + 8);
    for (int i = 0; i < 4; i++)
        shape.highlight[i] = S16(data + 10 + 2 * i);
    const int height = S16(data + 18) % 1024;
    uint32_t from, to;
    std::memcpy(&from, data + 20, 4);
    std::memcpy(&to, data + 24, 4);
    const int alpha = data[0] ^ data[29];
    std::unique_ptr<CAlphaDIB> out(RenderShapePrimitive(shape, from, to, alpha, height));
    if (out && out->GetAlphaFlags() != kAlphaPremultiplied)
        FuzzCheck(false);
    return 0;
}
