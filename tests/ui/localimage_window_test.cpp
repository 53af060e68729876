// Local image surfaces in a main window on the harness: one 20125 carrying two records (PNGs
// made by ffmpeg, the first with a new rectangle) reaches both surfaces, answers each record,
// moves the first and shows both pictures in the next frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/scratch_dir.h"
#include "periphery_test_util.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfImageLocal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The colour names both the ffmpeg source and the file, so pictures of different colours do not
// overwrite each other. A failed encode returns no bytes.
Bytes Png(const ScratchDir& dir, const char* colour)
{
    const std::string out = dir.Path() + "/" + colour + ".png";
    const std::string cmd = std::string("timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=") + colour +
                            ":s=8x8 -frames:v 1 -pix_fmt rgb24 '" + out + "' 2>&1";
    if (system(cmd.c_str()) != 0)
        return Bytes();
    std::ifstream f(out, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The length is the unpadded size. The zeros matter because another record may follow directly:
// without them its id would be read from the wrong place.
void AddContent(CKTMSG& m, const Bytes& png)
{
    m.AddInt32(int(png.size()));
    m.AddBytes(png.data(), int(png.size()));
    for (size_t i = png.size(); i % 4; ++i)
        m.AddByte(0);
}

class LocalImageWindow : public HarnessWindowTest {};

TEST_F(LocalImageWindow, OneMessageTwoRecordsBothShown)
{
    ScratchDir dir;
    const Bytes red = Png(dir, "red"), blue = Png(dir, "blue");
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    // The end of the creation record for a surface of type 3. Type 43 below expects more ahead of
    // these same two fields, including a 64-byte id and a string.
    auto noSource = [](CKTMSG& m) {
        m.AddInt32(0);
        m.AddByte(0);
    };
    auto* a = Create<CSurfImageLocal>(30, 3, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), 0, noSource);
    auto* b = Create<CSurfImageLocal>(31, 43, CKTRect(100, 100, 40, 40), CKTRect(100, 100, 40, 40), 0,
                                      [](CKTMSG& m) {
                                          m.AddInt32(0);
                                          m.AddInt32(0);
                                          uint8_t id[64] = {};
                                          m.AddBytes(id, 64);
                                          m.AddString("");
                                          m.AddInt32(0);
                                          m.AddByte(0);
                                      });
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // Set up before the message is handled, so that it catches the answers sent during OnMessage.
    SendCatcher sent;
    auto m = RecordMessage(SessionMsg::kUpdateContent, 2);
    m->AddInt32(30);
    // The flag 0x10000 announces the rectangle that follows. The second record has neither, so its
    // surface stays where it was created.
    m->AddInt32(CSurfImageLocal::kEncodingPNG | 0x10000);
    m->AddRect(CKTRect(50, 20, 60, 40));
    AddContent(*m, red);
    m->AddInt32(31);
    m->AddInt32(CSurfImageLocal::kEncodingPNG);
    AddContent(*m, blue);
    m->Rewind();
    wnd->OnMessage(m.get());

    const auto acks = sent.Of(SessionMsg::kUpdateAck);
    ASSERT_EQ(acks.size(), 2u);
    // The answers come in the order of the records, each carrying just the surface's id.
    EXPECT_EQ(acks[0].ints, std::vector<int>{30});
    EXPECT_EQ(acks[1].ints, std::vector<int>{31});
    EXPECT_EQ(a->GetRect(0).x, 50);
    EXPECT_EQ(a->GetRect(0).dx, 60);
    Frame();
    // Red is in the low byte of a pixel and blue in the third: 0x0000ff is red, 0xff0000 blue.
    auto near = [](uint32_t p, int r, int g, int b) {
        return std::abs(int(p & 0xff) - r) <= 4 && std::abs(int((p >> 8) & 0xff) - g) <= 4 &&
               std::abs(int((p >> 16) & 0xff) - b) <= 4;
    };
    // (80, 40) is the middle of the new rectangle, x 50 to 109 and y 20 to 59. (20, 20) was the
    // middle of the old one and lies outside the new.
    EXPECT_TRUE(near(Px(80, 40), 255, 0, 0)) << std::hex << Px(80, 40) << ": red picture at the new rectangle";
    EXPECT_EQ(Px(20, 20), 0u) << "nothing left at the old one";
    EXPECT_TRUE(near(Px(120, 120), 0, 0, 255)) << std::hex << Px(120, 120) << ": blue picture of the second record";
}

}  // namespace
