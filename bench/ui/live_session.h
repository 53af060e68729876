// A viewer session against the test controller on loopback, drawn on the headless harness by
// the window's own render thread. Benches derive and say what each frame records.
#pragma once

#include "TestController.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui/MainWnd.h"

#include <benchmark/benchmark.h>
#include <epoxy/egl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The window most session benches open, and the harness it is drawn on (made once per run;
// null without one).
constexpr int kLiveW = 1024, kLiveH = 576;
inline CGLHarness* LiveHarness()
{
    static CGLHarness* h = CGLHarness::Get(kLiveW, kLiveH);
    return h;
}

struct LiveSession {
    struct Listener : CConnectionListener {
        void OnStatus(const char*) override {}
    } listener;
    CGLHarness* harness;
    int width, height;
    std::string dirPattern;
    std::string dir;
    std::unique_ptr<CKTServer> server;
    CTestController controller;
    std::unique_ptr<CMainWnd> wnd;

    // dirName: the scratch directory's name under $TMPDIR, ending in XXXXXX.
    LiveSession(CGLHarness* h, int w, int hgt, const char* dirName)
        : harness(h), width(w), height(hgt), dirPattern(dirName)
    {
    }
    virtual ~LiveSession() = default;

    // On the render thread before and after each frame, with the GL context lock held.
    virtual void OnFrameBegin() {}
    virtual void OnFrame() {}

    static void Display(void* bridge)
    {
        LiveSession* s = static_cast<LiveSession*>(bridge);
        if (!OnGLThread())
            s->harness->MakeCurrent();
        CScopedLock gl(s->wnd->m_glContextLock);
        s->OnFrameBegin();
        glClear(GL_COLOR_BUFFER_BIT);
        s->wnd->Render();
        s->OnFrame();
    }

    bool Start()
    {
        std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + dirPattern;
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            return false;
        dir = buf.data();
        server.reset(new CKTServer((dir + "/").c_str()));
        CTestController::Options o;
        o.password = "pw";
        if (controller.Start(o) < 0)
            return false;
        server->SetCredentials(CCredentials("", "pw"));
        if (server->Connect(controller.GetAddress(), &listener, 5000) != LinkResult::Up)
            return false;
        // As the shell does: the controller then pings, and the link never falls silent.
        if (CMainWnd::InitSession(1, width, height, width, height, 1, 0, 1.0f) < 0)
            return false;
        if (!harness->MakeCurrent()) {
            fprintf(stderr, "no current context %x\n", eglGetError());
            return false;
        }
        wnd.reset(new CMainWnd(this, 1, width, height, width, height, 1));
        MainWndShellBridge b;
        b.invalidateDisplay = &Display;
        b.renderThreadEnd = [](void* bridge) { static_cast<LiveSession*>(bridge)->harness->ReleaseCurrent(); };
        SetMainWndShellBridge(b);
        harness->ReleaseCurrent();
        wnd->StartCommThread();
        wnd->StartRenderThread();
        return true;
    }
    // Start for a bench case: false, with the case skipped and why, without a harness or a session.
    bool StartOrSkip(benchmark::State& state)
    {
        if (!harness) {
            state.SkipWithError(CGLHarness::Error().c_str());
            return false;
        }
        if (!Start()) {
            Stop();
            state.SkipWithError("no session");
            return false;
        }
        return true;
    }
    void Stop()
    {
        if (wnd) {
            wnd->StopRenderThread();
            wnd->StopCommThread();
            harness->MakeCurrent();
            wnd.reset();
        }
        SetMainWndShellBridge(MainWndShellBridge());
        server.reset();
        controller.Stop();
        rmdir(dir.c_str());
    }
    // Waits until the viewer has sent more than `seen` messages msgId; false on timeout.
    bool WaitForMore(int msgId, int seen, int timeoutMs)
    {
        return controller.WaitForReceived(
            [&](const std::vector<TestCtlMessage>& got) {
                auto isOne = [&](const TestCtlMessage& m) { return m.msgId == msgId; };
                return std::count_if(got.begin(), got.end(), isOne) > seen;
            },
            timeoutMs);
    }
    void Send(const CKTMSG& m)
    {
        const uint8_t* p = m.GetPayload();
        controller.SendMessage(m.GetSinkId(), m.GetMsgId(), std::vector<uint8_t>(p, p + m.GetLength()));
    }
};
