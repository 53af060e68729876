// The shell's display for the session tests: draws on the render thread into the headless
// harness (256 x 256) and keeps the picture for the test to read.
#pragma once

#include "TestController.h"
#include "foundation/DirList.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui/MainWnd.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include <unistd.h>

// The bound of a wait for what must come (a message, a colour, a loop that stops): only a
// guard against a hang, far beyond any answer on a loaded machine; no test relies on it for
// speed.
constexpr int kSessionHangGuardMs = 30000;

class NullListener : public CConnectionListener {
public:
    void OnStatus(const char*) override {}
};

// A new scratch directory "<TMPDIR or /tmp>/<prefix>XXXXXX"; empty when it cannot be made.
inline std::string MakeScratchDir(const char* prefix)
{
    const char* base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Starts a test controller on loopback (the options given, with password "pw" and session 41)
// and logs a new comm server with its files in dir in at it.
inline ::testing::AssertionResult ConnectToTestController(CTestController& controller,
                                                          std::unique_ptr<CKTServer>& server,
                                                          CConnectionListener* listener, const std::string& dir,
                                                          CTestController::Options o = CTestController::Options())
{
    server.reset(new CKTServer((dir + "/").c_str()));
    o.password = "pw";
    o.sessionId = 41;
    if (controller.Start(o) <= 0)
        return ::testing::AssertionFailure() << "the test controller did not start";
    server->SetCredentials(CCredentials("", "pw"));
    if (server->Connect(controller.GetAddress(), listener, 5000) != LinkResult::Up)
        return ::testing::AssertionFailure() << "no link to the test controller";
    return ::testing::AssertionSuccess();
}

struct Display {
    static constexpr int kSide = 256;
    CGLHarness* harness = nullptr;
    CMainWnd* wnd = nullptr;
    std::mutex lock;
    std::condition_variable drawn; // each frame, once its pixels are in
    std::vector<uint32_t> pixels;
    std::atomic<int> frames{0};
    // Set: the shell draws no frame (a window that is not shown).
    std::atomic<bool> hold{false};

    static void Invalidate(void* bridge)
    {
        Display* d = static_cast<Display*>(bridge);
        if (d->hold)
            return;
        if (!OnGLThread())
            d->harness->MakeCurrent();
        CScopedLock gl(d->wnd->m_glContextLock);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        d->wnd->Render();
        glFinish();
        std::vector<uint32_t> px = d->harness->ReadPixels(0, 0, kSide, kSide);
        {
            std::lock_guard<std::mutex> l(d->lock);
            d->pixels.swap(px);
            d->frames++;
        }
        d->drawn.notify_all();
    }
    // The shell's side as this display plays it: frames drawn into the harness; no camera.
    static MainWndShellBridge Bridge()
    {
        MainWndShellBridge b;
        b.invalidateDisplay = &Display::Invalidate;
        b.renderThreadEnd = [](void* bridge) { static_cast<Display*>(bridge)->harness->ReleaseCurrent(); };
        return b;
    }
    // A main window of session 41 that draws through this display, its threads running; the
    // shell's side is installed before they start.
    CMainWnd* StartWindow(int width, int height, const MainWndShellBridge& bridge = Bridge())
    {
        harness->MakeCurrent();
        g_currentLayout = 0;
        wnd = new CMainWnd(this, 41, width, height, width, height, 1);
        SetMainWndShellBridge(bridge);
        harness->ReleaseCurrent();
        wnd->StartCommThread();
        wnd->StartRenderThread();
        return wnd;
    }
    uint32_t Px(int x, int y)
    {
        std::lock_guard<std::mutex> l(lock);
        return PxHeld(x, y);
    }
    // Waits, frame by frame, until match holds for the pixel at (x, y).
    template <typename F>
    bool WaitForPixel(int x, int y, F match, int ms = kSessionHangGuardMs)
    {
        std::unique_lock<std::mutex> l(lock);
        return drawn.wait_for(l, std::chrono::milliseconds(ms), [&] { return match(PxHeld(x, y)); });
    }
    bool WaitFor(int x, int y, uint32_t colour, int ms = kSessionHangGuardMs)
    {
        return WaitForPixel(x, y, [colour](uint32_t px) { return px == colour; }, ms);
    }

private:
    uint32_t PxHeld(int x, int y) const
    {
        return pixels.empty() ? 0xdeadbeef : pixels[size_t(y) * kSide + x] & 0xffffff;
    }
};

// A session test: a scratch directory, the display, and once Connect has run a test controller
// and the comm server logged in at it; the test may start a main window on the display.
// Everything is stopped at the end of the test.
class ControllerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeScratchDir("ovix-ui-session-");
        ASSERT_FALSE(dir.empty());
        display.harness = CGLHarness::Get(Display::kSide, Display::kSide);
        ASSERT_NE(nullptr, display.harness) << CGLHarness::Error();
    }
    void TearDown() override
    {
        if (wnd) {
            wnd->StopRenderThread();
            wnd->StopCommThread();
            EXPECT_TRUE(display.harness->MakeCurrent());
            wnd.reset();
            display.harness->ReleaseCurrent();
        }
        SetMainWndShellBridge(MainWndShellBridge());
        server.reset();
        controller.Stop();
        // With whatever the comm server and the test wrote there.
        RemoveTree(dir.c_str());
    }
    ::testing::AssertionResult Connect(CTestController::Options o = CTestController::Options())
    {
        return ConnectToTestController(controller, server, &listener, dir, std::move(o));
    }
    // As the shell: the session starts before its window, and from then on the controller
    // keeps the link alive. A link silent for 10 s is closed, which ends the render thread too,
    // and a wait on a loaded machine may be that long.
    ::testing::AssertionResult StartSession(int width, int height)
    {
        if (CMainWnd::InitSession(0, width, height, width, height, 1, 0, 0.0f) != 41)
            return ::testing::AssertionFailure() << "the test controller started no session";
        return ::testing::AssertionSuccess();
    }
    // As the shell closes the session: the link's messages stop (the comm thread, and the
    // worker once its message is handled) before the surfaces are disconnected.
    void DisconnectWindow()
    {
        wnd->StopCommThread();
        wnd->OnDisconnect();
    }
    // Polls done until it holds; a hang guard, not a margin.
    static bool WaitUntil(const std::function<bool()>& done, int ms = kSessionHangGuardMs)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (done())
                return true;
            SleepMs(10);
        }
        return done();
    }
    void SendToViewer(const CKTMSG& m)
    {
        const uint8_t* p = m.GetPayload();
        ASSERT_TRUE(controller.SendMessage(m.GetSinkId(), m.GetMsgId(), std::vector<uint8_t>(p, p + m.GetLength())));
    }

    std::string dir;
    std::unique_ptr<CKTServer> server;
    CTestController controller;
    NullListener listener;
    Display display;
    std::unique_ptr<CMainWnd> wnd;
};
