/*
 * Turns demo surfaces, property changes, images and sounds into the little-endian bytes the
 * controller sends. The small Put functions append to a caller's buffer and keep no state, so call
 * order is wire order: a record header first, then the properties of its class, then its child
 * records. Finished buffers go through Message, which leaves the framing to
 * CTestController::Build. EncodePng and Wav build complete files in memory, and IntAt reads fields
 * back out of the viewer's payloads.
 */
#include "DemoRecords.h"

#include "TestController.h"

#include <png.h>

namespace demo {

namespace {

const int kCreateFirstMsg = 20113, kCreateMsg = 20114, kRemoveMsg = 20115, kPropertiesMsg = 20117, kSetPropertyMsg = 20120,
          kImageMsg = 20110;
// Any image format other than the two NPF ones is read as PNG.
const int kPngFormat = 2;

void PutLook(DemoBytes& out, const ToolBarLook& l)
{
    PutColour(out, l.fillTop);
    PutColour(out, l.fillBottom);
    PutColour(out, l.edgeTop);
    PutColour(out, l.edgeBottom);
}

// libpng hands over the encoded file in pieces; the io pointer is the vector EncodePng registered,
// and appending in call order yields the whole file.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<DemoBytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

} // namespace

void PutInt32(DemoBytes& out, int32_t v) { CTestController::PutInt32(out, v); }

void PutInt16(DemoBytes& out, int v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutByte(DemoBytes& out, int v) { out.push_back(static_cast<uint8_t>(v)); }

// The low byte goes first, so 0x60d0ff is sent as ff d0 60. Three bytes without padding mean that
// fields after a colour need not start on a multiple of four.
void PutColour(DemoBytes& out, int colour)
{
    out.push_back(static_cast<uint8_t>(colour));
    out.push_back(static_cast<uint8_t>(colour >> 8));
    out.push_back(static_cast<uint8_t>(colour >> 16));
}

void PutString(DemoBytes& out, const std::string& text) { CTestController::PutString(out, text); }

void PutWideString(DemoBytes& out, const std::u16string& text)
{
    const uint32_t bytes = static_cast<uint32_t>(text.size() * 2);
    // The top bit marks the wide form and the rest is the length in bytes, not units. Three units
    // give 0x80000006, six bytes of text and two zero bytes of padding; the padding is not
    // counted.
    PutInt32(out, static_cast<int32_t>(bytes | 0x80000000u));
    for (char16_t c : text)
        PutInt16(out, c);
    out.insert(out.end(), (4 - bytes % 4) % 4, 0);
}

namespace {

void PutRecordHeaderAt(DemoBytes& out, int id, int type, const DemoRect& r, int children, uint32_t style, int alpha,
                       uint32_t version)
{
    // Type takes bits 0-7, children 8-17, alpha 20-27 and version 28-31. Type 1 with 2 children,
    // alpha 255 and version 1 gives 0x1ff00201. The masks keep an oversized value out of its
    // neighbours but cut it: 1024 children would be sent as 0.
    const uint32_t flags = uint32_t(type & 0xff) | (uint32_t(children & 0x3ff) << 8) | (uint32_t(alpha & 0xff) << 20) |
                           (version & 0xf) << 28;
    PutInt32(out, id);
    PutInt32(out, static_cast<int32_t>(flags));
    for (int layout = 0; layout < 2; layout++) {
        PutInt32(out, r.x);
        PutInt32(out, r.y);
        PutInt32(out, r.width);
        PutInt32(out, r.height);
    }
    PutInt32(out, static_cast<int32_t>(style));
}

}  // namespace

void PutRecordHeader(DemoBytes& out, int id, int type, const DemoRect& r, int children, uint32_t style, int alpha)
{
    PutRecordHeaderAt(out, id, type, r, children, style, alpha, 1);
}

void PutRecordHeaderVersion(DemoBytes& out, int id, int type, const DemoRect& r, int children, uint32_t style,
                            uint32_t version)
{
    // Bit 0 is forced on because the rectangles are always written as 32-bit values; a version of
    // 2 is sent as 3.
    PutRecordHeaderAt(out, id, type, r, children, style, 255, version | 1);
}

void PutRectProps(DemoBytes& out, int colour, int radius)
{
    PutColour(out, colour);
    PutColour(out, colour);
    PutByte(out, radius);
}

void PutTextProps(DemoBytes& out, const std::string& text, int colour, int size, int flags)
{
    PutString(out, text);
    PutColour(out, colour);
    PutByte(out, size);
    PutByte(out, flags);
    PutByte(out, 0); // wrap mode: one line
    PutByte(out, 1); // line limit
}

void PutText(DemoBytes& out, int id, const DemoRect& r, const std::string& text, int colour, int size, int flags)
{
    PutRecordHeader(out, id, kText, r, 0);
    PutTextProps(out, text, colour, size, flags);
}

// The child count is only a promise in the header: the caller must append exactly that many
// records right after this one.
void PutRect(DemoBytes& out, int id, const DemoRect& r, int colour, int children, uint32_t style, int radius)
{
    PutRecordHeader(out, id, kRect, r, children, style);
    PutRectProps(out, colour, radius);
}

void PutToolBarProps(DemoBytes& out, const ToolBarLook& normal, const ToolBarLook& highlighted,
                     const ToolBarLook& pressed)
{
    PutLook(out, normal);
    PutLook(out, highlighted);
    PutLook(out, pressed);
}

// The count must be at least 1, since one record is sent as 0 and three as 2.
DemoBytes Message(int msgId, const DemoBytes& payload, int records)
{
    return CTestController::Build(records - 1, msgId, payload);
}

// The count covers the records that have a parent id in front; children nested inside them are
// counted in their own parent's header.
DemoBytes CreateMessage(const DemoBytes& records, int count) { return Message(kCreateMsg, records, count); }
DemoBytes CreateFirstMessage(const DemoBytes& records, int count) { return Message(kCreateFirstMsg, records, count); }

DemoBytes RemoveMessage(int parent, const std::vector<int>& children)
{
    DemoBytes p;
    for (int child : children) {
        PutInt32(p, parent);
        PutInt32(p, child);
    }
    return Message(kRemoveMsg, p, static_cast<int>(children.size()));
}

// The properties are copied in unchecked, so they must be the full set for the surface's class, as
// PutRectProps or PutTextProps writes it.
DemoBytes PropertiesMessage(int id, const DemoBytes& props)
{
    DemoBytes p;
    PutInt32(p, id);
    p.insert(p.end(), props.begin(), props.end());
    return Message(kPropertiesMsg, p);
}

DemoBytes SetPropertyMessage(const std::vector<Property>& properties)
{
    DemoBytes p;
    for (const Property& q : properties) {
        PutInt32(p, q.id);
        PutInt32(p, q.code);
        PutInt32(p, q.value);
        PutInt32(p, q.timeMs);
    }
    return Message(kSetPropertyMsg, p, static_cast<int>(properties.size()));
}

DemoBytes ImageMessage(int id, const DemoBytes& png, int capX, int capY)
{
    DemoBytes p;
    PutInt32(p, id);
    // A flag tells whether two cap values follow; a capX of 0 still sends them, a negative one
    // leaves both out.
    PutInt32(p, capX >= 0 ? 1 : 0);
    if (capX >= 0) {
        PutInt32(p, capX);
        PutInt32(p, capY);
    }
    PutInt32(p, kPngFormat);
    PutInt32(p, static_cast<int32_t>(png.size()));
    p.insert(p.end(), png.begin(), png.end());
    // Zeros fill up to a multiple of four, while the length sent before is the unpadded one: a
    // 70-byte PNG is followed by two.
    p.insert(p.end(), (4 - png.size() % 4) % 4, 0);
    return Message(kImageMsg, p);
}

DemoBytes EncodePng(int width, int height, const std::vector<uint32_t>& rgba)
{
    DemoBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The jump target has to be set before the calls below, because libpng reports errors by
    // jumping to it. If either struct can't be created, the result is an empty vector.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return DemoBytes();
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Pixels are read row by row, so rgba must hold width times height entries. Taking the
            // low byte first turns 0xAABBGGRR into the R, G, B, A order PNG stores.
            const uint32_t p = rgba[size_t(y) * size_t(width) + size_t(x)];
            for (int c = 0; c < 4; c++)
                row[size_t(x) * 4 + size_t(c)] = static_cast<uint8_t>(p >> (8 * c));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

DemoBytes Wav(const std::vector<int16_t>& samples, int rate)
{
    const int32_t data = static_cast<int32_t>(samples.size() * 2);
    DemoBytes w;
    w.reserve(44 + samples.size() * 2);
    auto tag = [&w](const char* t) {
        for (int i = 0; i < 4; i++)
            w.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 36 rather than 44. A 40 ms click at
    // 16000 Hz has 640 samples, so data is 1280 and this field 1316.
    PutInt32(w, 36 + data);
    tag("WAVE");
    tag("fmt ");
    PutInt32(w, 16);
    PutInt16(w, 1); // PCM
    PutInt16(w, 1); // mono
    PutInt32(w, rate);
    PutInt32(w, rate * 2);
    PutInt16(w, 2);  // block align
    PutInt16(w, 16); // bits
    tag("data");
    PutInt32(w, data);
    for (int16_t s : samples)
        PutInt16(w, s);
    return w;
}

// The index counts 32-bit fields, not bytes. A field cut short also reads as 0, just like a real
// zero, so callers for whom that matters check the payload's size first, as CDemoPlan::Answer
// does.
int32_t IntAt(const DemoBytes& p, size_t index)
{
    const size_t at = index * 4;
    if (p.size() < at + 4)
        return 0;
    // The top byte is widened to unsigned before the shift so that a set high bit doesn't overflow
    // a signed int.
    return static_cast<int32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24);
}

} // namespace demo
