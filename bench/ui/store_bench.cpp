// The graphic store and the text surfaces on the headless GL context: a 1024 x 576 PNG sent
// in message 20110 until an image-store surf shows it, and a frame of 100 text surfs.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/DIBDC32.h"
#include "graphics/FontServer.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "ui/GraphicStore.h"
#include "ui/MainWnd.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfText.h"

namespace {

// Times image and text drawing by handing messages straight to a CMainWnd, without a session. Each
// benchmark builds a Window, creates its surfaces with a 20114 message and draws through Frame;
// this setup stays outside the timed loop. A null wnd means there is no GL harness, and the
// benchmark is skipped. The global store ends with its Window, so two Windows must not be alive at
// once.
const int kW = 1024, kH = 576;

std::vector<uint8_t> ScreenPNG()
{
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(kW) * kH * 3);
    // The fixed seed gives the same picture, and so the same load, in each run.
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Photo-like noise in the low bits keeps the file at a realistic size.
            seed = seed * 1103515245u + 12345u;
            const int n = int((seed >> 16) & 15);
            // Blocks of 128 x 96 in even columns and odd rows: (64, 150) is in column 0, row 1, so
            // it belongs to a button.
            const bool button = (x / 128) % 2 == 0 && (y / 96) % 2 == 1;
            // Runs from 40 at the top to 159 at y = 575. With 30 and noise of up to 15 added that
            // is 204, and the button's blue reaches 223, so no channel wraps.
            const int g = 40 + y * 120 / kH;
            rgb.push_back(uint8_t((button ? 0x30 : g) + n));
            rgb.push_back(uint8_t((button ? 0x70 : g + 10) + n));
            rgb.push_back(uint8_t((button ? 0xD0 : g + 30) + n));
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes the file and
    // sets size to the bytes used.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

void Head(CKTMSG& m, int id, int type, const CKTRect& r)
{
    m.AddInt32(id);
    // The type shares its word with bits from 20 up, so it must stay below 1 << 20: type 2 gives
    // 0x1FF00002.
    m.AddUInt32(uint32_t(type) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
}

struct Window {
    Window()
    {
        harness = CGLHarness::Get(kW, kH);
        if (!harness)
            return;
        harness->MakeCurrent();
        if (!g_pGraphicStore)
            g_pGraphicStore = new CGraphicStore();
        wnd = new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1);
    }
    ~Window()
    {
        // The window goes while the store still exists; the pointer is then cleared so that the
        // next Window creates a fresh store.
        delete wnd;
        delete g_pGraphicStore;
        g_pGraphicStore = nullptr;
    }
    void Frame()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        // Waits for GL, so the time covers the drawing and not just the queuing of commands.
        glFinish();
    }
    CGLHarness* harness = nullptr;
    CMainWnd* wnd = nullptr;
};

void BM_StorePNGUntilShown(benchmark::State& state)
{
    Window w;
    if (!w.wnd) {
        state.SkipWithError("no GL");
        return;
    }
    const std::vector<uint8_t> png = ScreenPNG();
    CKTMSG create(0, 20114, 0);
    create.AddInt32(0);
    Head(create, 5, 2, CKTRect(0, 0, kW, kH));
    create.AddInt32(77);
    create.AddInt32(77);
    // The surf names image 77 before any 20110 has brought it.
    w.wnd->OnMessage(&create);
    CKTMSG add(0, 20110, int(png.size()) + 20);
    add.AddInt32(77);
    add.AddInt32(0);
    add.AddInt32(0);
    add.AddInt32(int(png.size()));
    add.AddBytesPadded(png.data(), int(png.size()));
    CKTMSG update(0, 20117, 0);
    update.AddInt32(5);
    update.AddInt32(77);
    update.AddInt32(77);
    for (auto _ : state) {
        w.wnd->OnMessage(&add);
        w.wnd->OnMessage(&update);  // the surf fetches the new image at its next draw
        w.Frame();
        // The picture has no black pixel, so 0 means it is not on screen.
        if (w.harness->Pixel(64, 150) == 0)
            state.SkipWithError("image not shown");
    }
    state.SetLabel(std::to_string(png.size()) + " PNG bytes");
}
BENCHMARK(BM_StorePNGUntilShown)->Unit(benchmark::kMillisecond);

void BM_FrameOf100Texts(benchmark::State& state)
{
    Window w;
    if (!w.wnd) {
        state.SkipWithError("no GL");
        return;
    }
    CKTMSG create(99, 20114, 0);  // 100 records
    create.AddInt32(0);
    for (int i = 0; i < 100; ++i) {
        // Five columns by twenty rows without overlap: text 99 spans (800, 532) to (990, 558),
        // inside the window.
        Head(create, 100 + i, 6, CKTRect((i % 5) * 200, (i / 5) * 28, 190, 26));
        create.AddString(("Text surface number " + std::to_string(i)).c_str());
        create.AddColor24(0xFFFFFF);
        create.AddByte(18);
        create.AddByte(0x10);
        create.AddByte(0);
        create.AddByte(1);
    }
    w.wnd->OnMessage(&create);
    w.Frame();  // renders every text once
    for (auto _ : state)
        w.Frame();
}
BENCHMARK(BM_FrameOf100Texts)->Unit(benchmark::kMillisecond);

// The same frame when every text changed since the last one.
void BM_FrameOf100ChangedTexts(benchmark::State& state)
{
    Window w;
    if (!w.wnd) {
        state.SkipWithError("no GL");
        return;
    }
    CKTMSG create(99, 20114, 0);
    create.AddInt32(0);
    for (int i = 0; i < 100; ++i) {
        Head(create, 100 + i, 6, CKTRect((i % 5) * 200, (i / 5) * 28, 190, 26));
        create.AddString("x");
        create.AddColor24(0xFFFFFF);
        create.AddByte(18);
        create.AddByte(0x10);
        create.AddByte(0);
        create.AddByte(1);
    }
    w.wnd->OnMessage(&create);
    w.Frame();
    int n = 0;
    for (auto _ : state) {
        // A new number makes each text differ from the one last drawn.
        ++n;
        for (int i = 0; i < 100; ++i)
            if (CSurfText* t = dynamic_cast<CSurfText*>(w.wnd->FindById(100 + i))) {
                t->m_text = CKTString(("Changed text " + std::to_string(n)).c_str());
                // The text was set past the messages, so its change has to be flagged here.
                t->m_state |= SURF_CONTENT_CHANGED;
            }
        w.Frame();
    }
    CSurfText* t = dynamic_cast<CSurfText*>(w.wnd->FindById(100));
    // Surf 100 stands for all: after the last frame its flag must be cleared and its texture
    // present.
    if (!t || (t->m_state & SURF_CONTENT_CHANGED) || !t->m_texture)
        state.SkipWithError("texts not rendered again");
}
BENCHMARK(BM_FrameOf100ChangedTexts)->Unit(benchmark::kMillisecond);

}  // namespace
