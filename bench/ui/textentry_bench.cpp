// The text entry: a typed character to the frame that shows it, in a live session on loopback
// (the test controller, the comm and render threads; frame period 20 ms), and a pointer move
// while selecting in initial texts of 200 and 2,000 characters (widths are measured once per
// text, so both should cost about the same). Times are the CPU rasterizer's and DejaVu Sans'.
#include <benchmark/benchmark.h>

#include "live_session.h"
#include "foundation/KTTime.h"
#include "graphics/FontServer.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text_util.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui/MainWnd.h"
#include "ui/TextEntrySession.h"
#include "ui/fake_surface_host.h"
#include "ui/widgets/SurfTextEntry.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kW = 1024, kH = 576;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(256, 256);
    return h;
}

// DejaVu Sans as the process's font server while it lives.
struct Font {
    Font()
    {
        const std::string file = FindFontFile("DejaVu Sans");
        if (file.empty())
            return;
        CFT_FontServer* ft = new CFT_FontServer();
        ft->SetFont(file.c_str());
        saved = g_pFontServer;
        g_pFontServer = ft;
        ok = true;
    }
    ~Font()
    {
        if (ok) {
            delete g_pFontServer;
            g_pFontServer = saved;
        }
    }
    CFontServer* saved = nullptr;
    bool ok = false;
};

struct Session : LiveSession {
    // The field's length in the last frame drawn (-1: no entry).
    std::atomic<int> drawnLength{-1};

    Session() : LiveSession(Harness(), kW, kH, "ovix-textentry-bench-XXXXXX") {}
    void OnFrame() override
    {
        CScopedLock draw(wnd->m_drawLock);
        CSurfTextEntry* e = wnd->GetTextEntrySession()->Entry();
        drawnLength = e && e->Field() ? e->Field()->Length() : -1;
    }
};

// The session's own font server draws: the main window makes it.
void BM_TypedCharacterToFrame(benchmark::State& state)
{
    if (!Harness())
        return state.SkipWithError(CGLHarness::Error().c_str());
    Session s;
    if (!s.Start()) {
        s.Stop();
        return state.SkipWithError("no session");
    }
    CKTMSG m(0, 20132, 64);
    m.AddInt32(1);
    m.AddString("Name");
    m.AddString("some text");
    for (int i = 0; i < 4; ++i)
        m.AddInt32(0);
    const uint8_t* p = m.GetPayload();
    s.controller.SendMessage(0, 20132, std::vector<uint8_t>(p, p + m.GetLength()));
    for (int i = 0; i < 1000 && s.drawnLength != 9; ++i)
        SleepMs(5);
    SleepMs(400);  // the slide ends
    s.wnd->OnKey(KEY_RIGHT);  // the initial text is selected: keep it
    int length = 9;
    double worst = 0;
    for (auto _ : state) {
        // Type and delete in turn, so the text keeps its size.
        const bool add = length == 9;
        const auto t0 = std::chrono::steady_clock::now();
        s.wnd->OnChar(add ? 'x' : 8);
        length += add ? 1 : -1;
        for (int i = 0; i < 400000 && s.drawnLength != length; ++i)
            usleep(20);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["frame_periods_worst"] = worst / 20.0;
    s.Stop();
}
BENCHMARK(BM_TypedCharacterToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// One pointer move while selecting; the argument is the initial text's length.
void BM_SelectingMove(benchmark::State& state)
{
    Font font;
    if (!font.ok)
        return state.SkipWithError("DejaVu Sans is not installed");
    CFakeSurfaceHost host(kW, kH);
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text.push_back(char('a' + i % 26));
    CSurfEditText* f = host.Adopt(new CSurfEditText(host.Root(), CKTRect(0, 0, 900, 28), CKTRect(0, 0, 900, 28),
                                                    CKTString(text.c_str()), 24));
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kW, kH));
    f->OnPointerDown(0, SurfPoint{5, 10}, 0, clip);
    const int measures = f->MeasureCount();
    int x = 0;
    for (auto _ : state) {
        x = (x + 37) % 900;
        benchmark::DoNotOptimize(f->OnPointerMove(0, SurfPoint{x, 10}, 0));
    }
    f->OnPointerUp(0, SurfPoint{x, 10}, 0);
    state.counters["measures_while_moving"] = f->MeasureCount() - measures;
}
BENCHMARK(BM_SelectingMove)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A field made with an initial text of the argument's length, measured by the session's
// default font server (HarfBuzz shaping): what a 20132 costs under the draw lock.
void BM_FieldWithInitialText(benchmark::State& state)
{
    CFontServer* saved = g_pFontServer;
    g_pFontServer = new CmacFontServer();
    CFakeSurfaceHost host(kW, kH);
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text.push_back(char('a' + i % 26));
    const CKTString initial(text.c_str());
    for (auto _ : state) {
        CSurfEditText* f = host.Adopt(new CSurfEditText(host.Root(), CKTRect(0, 0, 900, 28), CKTRect(0, 0, 900, 28),
                                                        initial, 24));
        benchmark::DoNotOptimize(f->CharToX(f->Length()));
        host.Root()->RemoveChild(f);
        delete f;
    }
    delete g_pFontServer;
    g_pFontServer = saved;
}
BENCHMARK(BM_FieldWithInitialText)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
