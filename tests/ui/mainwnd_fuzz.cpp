#include "mainwnd_fuzz.h"

#include "fuzz_bounds.h"

#include "foundation/Clock.h"
#include "foundation/KTThread.h"
#include "foundation/TempDir.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/NetworkState.h"
#include "link/StreamSockets.h"
#include "link/TURNStream.h"
#include "media/ClientAudioPlayer.h"
#include "ui/GraphicStore.h"
#include "ui/MainWnd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

// Texts use Debian's fonts through fontconfig, whose caches live for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

const int kIds[] = {5500,  20001, 20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20124, 20125,
                    20136, 20139, 20140, 20145, 20146, 20147, 20148, 20149, 20152, 20153, 20154, 20155,
                    20161, 20168, 20172, 20184, 20185, 20300, 21205, 20121, 20156,
                    // Graphic store, batches, text widths and file offers.
                    20110, 20111, 20112, 20166, 20173, 20174, 20175, 20122, 20131, 20134, 20135, 8301,
                    // Sound.
                    5013, 5014, 5067, 5071, 5511, 6004, 6006, 20128, 20129, 20130, 20141, 20142, 20159, 20160,
                    20163,
                    // Text entry.
                    20132, 20133,
                    // Bitmap font set, queue mode, intercom, echo cancelling, and the messages that
                    // write the cache (the private directory is emptied after every input).
                    20123, 20151, 20158, 20162, 20164, 20167, 20186};

const char kName[] = "main window fuzz";
const uint16_t kPointerBase = 0xFF00;
const uint16_t kFrameKind = 7;
// Typing: 0xFE00 a character, 0xFE01 a key, the payload's first uint16 the value.
const uint16_t kTypingBase = 0xFE00;
// Camera and relay threads are asked to stop with their surfaces and not waited for; each ends
// within moments of that.
const unsigned kThreadEndMs = 5000;

void Ignore(const CKTMSG*, void*) {}

// A probe of a stream server waits this long for each of its answers (1 s in the viewer).
const unsigned kProbeWaitMs = 20;

// The relay's listening socket: connections wait in its queue unanswered, as at a relay that
// has not yet paired them, and are closed after each input.
int g_relay = -1;

bool LoopbackUp()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

int OpenRelay()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        fprintf(stderr, "main window fuzz: no relay on loopback: %s\n", strerror(errno));
        abort();
    }
    SetRelayAuthHost(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
    return s;
}

void CloseRelayConnections()
{
    for (int c; (c = accept4(g_relay, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(c);
}

// Cache files, fonts and their configuration written by an input.
void EmptyPrivateDirectory()
{
    const std::string dir = GetTempDirectoryPath();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec))
        return;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file(ec))
            std::filesystem::remove(e.path(), ec);
}

// No render thread runs here: a wait for animations steps them itself, moving the UI clock on
// by the time the wait would have taken (the clock is the wall clock plus what was skipped).
std::atomic<uint32_t> g_skippedMs{0};

UiTime FuzzClock()
{
    const ClockTime t = ClockNow();
    const uint64_t ms = uint64_t(t.sec) * 1000 + t.usec / 1000 + g_skippedMs.load();
    return UiTime{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u + t.usec % 1000};
}

int StepThroughWait(CMainWnd* w)
{
    for (int i = 0; i < 8 && w->IsAnimating(); ++i) {
        g_skippedMs += 250;
        w->RenderStep();
    }
    return !w->IsAnimating();
}

void SkipSleep(CMainWnd*, uint32_t ms) { g_skippedMs += ms; }

void Typing(CMainWnd* w, int kind, const uint8_t* p, size_t len)
{
    uint16_t v = 0;
    memcpy(&v, p, std::min<size_t>(len, sizeof v));
    if (kind & 1)
        w->OnKey(v);
    else
        w->OnChar(v);
}

// Kinds 0..2: down, move, up; 3, 4: down and move with the flags (Control, secondary);
// 5, 6: pinch down and move at two points.
void Pointer(CMainWnd* w, int kind, int flags, const uint8_t* p, size_t len)
{
    int16_t xy[4] = {0, 0, 0, 0};
    memcpy(xy, p, std::min<size_t>(len, sizeof xy));
    switch (kind % 7) {
    case 0:
        w->OnMouseDown(xy[0], xy[1], 0);
        break;
    case 1:
        w->OnMouseMove(xy[0], xy[1], 0);
        break;
    case 2:
        w->OnMouseUp(xy[0], xy[1]);
        break;
    case 3:
        w->OnMouseDown(xy[0], xy[1], flags & 3);
        break;
    case 4:
        w->OnMouseMove(xy[0], xy[1], flags & 3);
        break;
    case 5:
        w->OnPinchDown(xy[0], xy[1], xy[2], xy[3]);
        break;
    default:
        w->OnPinchMove(xy[0], xy[1], xy[2], xy[3]);
    }
}

}  // namespace

int FuzzMainWnd(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    static CGLHarness* harness = [] {
        fuzz_bounds::ScaleBudgets();
        // Camera surfaces from the input connect to whatever their records name: only a
        // network namespace of our own (loopback alone up) keeps that off every network.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            fprintf(stderr, "main window fuzz: no network namespace of its own: %s\n", strerror(errno));
            abort();
        }
        // Loopback up: stream servers there stay silent as lost ones do, and the relay below
        // takes connections, so that the probe and relay threads live as long as they would.
        if (!LoopbackUp()) {
            fprintf(stderr, "main window fuzz: loopback not up: %s\n", strerror(errno));
            abort();
        }
        g_relay = OpenRelay();
        SetStreamProbeWaitMs(kProbeWaitMs);
        // Files the inputs write (cache, fonts) go to a directory of this process alone, which
        // is emptied after every input and removed at exit.
        static std::string scratch;
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ovix-mainwnd-fuzz-XXXXXX";
        if (mkdtemp(pattern.data())) {
            scratch = pattern;
            setenv("TMPDIR", scratch.c_str(), 1);
            atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(scratch, ec);
            });
        }
        SetUiSendHook(&Ignore, nullptr);
        SetUiClock(&FuzzClock);
        // Sound goes to SDL's disk driver, into nothing and as fast as it comes: the handlers
        // run and nothing is heard, and a message of minutes of sound, which plays on the thread
        // that handles it, takes no longer than its samples take to copy (the silent driver plays
        // in real time).
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        CGLHarness* h = CGLHarness::Get(128, 128);
        // The harness holds the shader programs, so that each window finds them built: an input
        // then costs what its messages cost, not a compile of every program.
        if (h)
            CreateShaderPrograms();
        fuzz_bounds::TakeBase();
        return h;
    }();
    if (!harness)
        return 0;
    fuzz_bounds::Check(kName, "the session's start", -1, 0, true);
    // Everything an input can change starts anew, so that what an input does shows alone.
    g_currentLayout = 0;
    ClearStreamServerList();
    SetNetworkState(NETSTATE_NOT_PROBED);
    std::unique_ptr<CGraphicStore> store(new CGraphicStore());
    g_pGraphicStore = store.get();
    std::unique_ptr<CMainWnd> w(new CMainWnd(nullptr, 1, 128, 128, 128, 128, 1));
    w->m_animationWaitHook = &StepThroughWait;
    w->m_animationSleepHook = &SkipSleep;
    size_t pos = 0;
    while (pos + 6 <= size) {
        uint16_t sel, len;
        int16_t sink;
        memcpy(&sel, data + pos, 2);
        memcpy(&sink, data + pos + 2, 2);
        memcpy(&len, data + pos + 4, 2);
        pos += 6;
        len = static_cast<uint16_t>(std::min<size_t>(len, size - pos));
        if (sel == kPointerBase + kFrameKind) {
            // A frame drawn in between: hits need one, and gestures then meet a drawn plan.
            pos += len;
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            w->Render();
            // Ended as the viewer's swap ends it: the software rasteriser otherwise keeps the
            // bins of every frame drawn.
            glFinish();
            w->RenderStep();
            fuzz_bounds::Check(kName, "a frame", -1, pos);
            continue;
        }
        if (sel >= kTypingBase && sel < kPointerBase) {
            Typing(w.get(), sel - kTypingBase, data + pos, len);
            pos += len;
            w->RenderStep();
            fuzz_bounds::Check(kName, "typing record", sel - kTypingBase, pos);
            continue;
        }
        if (sel >= kPointerBase) {
            Pointer(w.get(), sel - kPointerBase, sink, data + pos, len);
            pos += len;
            w->RenderStep();
            fuzz_bounds::Check(kName, "pointer record", sel - kPointerBase, pos);
            continue;
        }
        const int id = kIds[sel % (sizeof kIds / sizeof kIds[0])];
        CKTMSG m(sink, id, len);
        if (len)
            m.AddBytes(data + pos, len);
        pos += len;
        w->OnMessage(&m);
        w->RenderStep();
        fuzz_bounds::Check(kName, "message", id, pos);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    w->Render();
    glFinish();
    fuzz_bounds::Check(kName, "the last frame", -1, pos);
    // The audio output closes with the window, so that queued sound never makes a later input
    // wait for the device.
    if (CClientAudioPlayer* player = w->GetPlayer()) {
        player->Close();
        player->StopRecorderCapture();
    }
    w.reset();
    g_pGraphicStore = nullptr;
    store.reset();
    g_currentLayout = 0;
    // Threads of this input end before the next input (or the exit's leak check) comes.
    if (!CKTThread::WaitUntilNoneRuns(kThreadEndMs))
        fprintf(stderr, "main window fuzz: a thread still runs %u ms after the window went\n", kThreadEndMs);
    // What the window queued for deletion goes now; nothing an input wrote stays for the next.
    CGLDeleteQueue::Instance()->FlushDeletes();
    EmptyPrivateDirectory();
    CloseRelayConnections();
    fuzz_bounds::Check(kName, "the session's end", -1, pos, true);
    return 0;
}
