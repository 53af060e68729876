// Helpers of the graphic-store and resource tests: message building, NPF images, a scratch
// cache directory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/NPF.h"
#include "link/KTMSG.h"

// A message with the fields written by the test and the cursor back at the payload.
class MsgBuilder {
public:
    explicit MsgBuilder(int id, int sink = 0) : m_msg(sink, id, 0) {}
    MsgBuilder& I32(int v) { m_msg.AddInt32(v); return *this; }
    MsgBuilder& I16(int v) { m_msg.AddInt16(v); return *this; }
    MsgBuilder& U16(int v) { m_msg.AddUInt16(unsigned(v)); return *this; }
    MsgBuilder& Byte(int v) { m_msg.AddByte(v); return *this; }
    MsgBuilder& Colour(int c) { m_msg.AddColor24(c); return *this; }
    MsgBuilder& Str(const char* s) { m_msg.AddString(s); return *this; }
    MsgBuilder& Bytes(const std::vector<uint8_t>& b) { m_msg.AddBytesPadded(b.data(), int(b.size())); return *this; }
    MsgBuilder& Raw(const void* p, int n) { m_msg.AddBytes(p, n); return *this; }
    MsgBuilder& Rect16(int x, int y, int w, int h) { return I16(x).I16(y).I16(w).I16(h); }
    CKTMSG* Get() { m_msg.Rewind(); return &m_msg; }
    // A read view from the start, for readers that take one.
    CKTMSGReader* View()
    {
        m_view = m_msg.Reader();
        return &m_view;
    }

private:
    CKTMSG m_msg;
    CKTMSGReader m_view;
};

// An NPF image of w x h pixels of one value.
inline std::vector<uint8_t> MakeNPF(int w, int h, uint32_t pixel)
{
    std::vector<uint32_t> px(size_t(w) * h, pixel);
    NPFBuffer out;
    std::vector<uint8_t> bytes;
    if (EncodeNPF(px.data(), w, h, w, 0, &out)) {
        bytes.assign(out.data, out.data + out.length);
        delete[] out.data;
    }
    return bytes;
}

inline std::vector<uint8_t> MakeNPF(int w, int h, const std::vector<uint32_t>& px)
{
    NPFBuffer out;
    std::vector<uint8_t> bytes;
    if (EncodeNPF(px.data(), w, h, w, 0, &out)) {
        bytes.assign(out.data, out.data + out.length);
        delete[] out.data;
    }
    return bytes;
}

inline void PutLE32(std::vector<uint8_t>& v, int32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

// A primitive data block: L1, L2, width, height, shape, shadow.
inline std::vector<uint8_t> MakePrimitiveBlock(int width, int height, const std::vector<uint8_t>& shape,
                                               const std::vector<uint8_t>& shadow)
{
    std::vector<uint8_t> b;
    PutLE32(b, int(shape.size()));
    PutLE32(b, int(shadow.size()));
    PutLE32(b, width);
    PutLE32(b, height);
    b.insert(b.end(), shape.begin(), shape.end());
    b.insert(b.end(), shadow.begin(), shadow.end());
    return b;
}

// A fresh directory under the build tree's temporary area, removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovix-ui-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            m_path = buf.data();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
