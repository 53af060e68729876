// 6004 PCM from the link to the device: the test controller sends a 640-byte block on
// loopback; the main window plays it through the player on SDL's disk driver (real time);
// the time runs until the controller receives the 20213 the player sends once the device
// callback took the buffer (so it includes the way back over loopback). Median and 99th
// percentile.
#include <benchmark/benchmark.h>

#include "TestController.h"
#include "foundation/DirList.h"
#include "foundation/KTTime.h"
#include "ui/SessionMessageIds.h"
#include "ui/session_display.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Record(int rate)
{
    std::vector<uint8_t> v;
    auto put16 = [&](int x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    put16(1);
    put16(1);
    CTestController::PutInt32(v, rate);
    CTestController::PutInt32(v, rate * 2);
    put16(2);
    put16(16);
    put16(0);
    put16(0);
    return v;
}

void BM_PcmFromTheLinkToTheCallback(benchmark::State& state)
{
    std::string dir = MakeScratchDir("ovix-audio-link-bench-");
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/device.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    CTestController controller;
    std::unique_ptr<CKTServer> server;
    NullListener listener;
    Display display;
    display.harness = CGLHarness::Get(256, 256);
    if (!display.harness || !ConnectToTestController(controller, server, &listener, dir)) {
        state.SkipWithError("no session");
        return;
    }
    std::unique_ptr<CMainWnd> wnd(display.StartWindow(256, 256));
    // Open, close (which clears end of stream) and open again: the output then waits through
    // the gaps between blocks.
    std::vector<uint8_t> open = Record(16000);
    CTestController::PutInt32(open, 1 << 30);
    CTestController::PutInt32(open, 0);
    controller.SendMessage(0, SessionMsg::kOpenOutput, open);
    controller.SendMessage(0, SessionMsg::kAudioStop, {});
    controller.SendMessage(0, SessionMsg::kOpenOutput, open);
    SleepMs(200);
    std::vector<uint8_t> block;
    CTestController::PutInt32(block, 640);
    for (int i = 0; i < 640; ++i)
        block.push_back(uint8_t(i * 7 + 1));
    std::vector<double> ms;
    for (auto _ : state) {
        const int before = controller.CountReceived(SessionMsg::kPlaybackProgress);
        const Clock::time_point t0 = Clock::now();
        controller.SendMessage(0, SessionMsg::kPcmBlock, block);
        while (controller.CountReceived(SessionMsg::kPlaybackProgress) <= before &&
               Clock::now() - t0 < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        SleepMs(30);  // let the output run dry, as between intercom blocks
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    wnd->StopRenderThread();
    wnd->StopCommThread();
    display.harness->MakeCurrent();
    wnd.reset();
    server.reset();
    controller.Stop();
    RemoveTree(dir.c_str());
}
BENCHMARK(BM_PcmFromTheLinkToTheCallback)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
