// A camera plays again after every stop, for every way its stream comes: RTSP over UDP and
// interleaved (the RTSP test server), a fixed port and a STUN socket fed by a peer, the relay
// (profile kind 3), and a type-43 relay that drops and is sent again. The stops are those the
// controller makes (disable then enable, a second property record, hide then show), called
// under the host's draw lock as the session dispatches them. Once it plays again and its
// source falls quiet, the camera costs little CPU; a server or relay that drops the
// connection ends the run at once; a server that answers junk is asked less and less often.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../link/FakeRelay.h"
#include "../link/FakeStreamServer.h"
#include "../link/HeldLookup.h"
#include "../media/RtspTestServer.h"
#include "../media/ScriptedRtspServer.h"
#include "camera_feed.h"
#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "foundation/refused_starts.h"
#include "foundation/scratch_dir.h"
#include "link/HttpHelpers.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "link/NetworkState.h"
#include "link/TURNStream.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/CameraPlayback.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;
using camera_feed::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kW = 64, kH = 48;
constexpr int kCamId = 7;
constexpr int kPropEnabled = 0x20000;
// Disable and enable pairs the controller sends in a row.
constexpr int kToggles = 500;
constexpr uint32_t kStyleStun = 0x40000;
// A call that waited for a playback thread took seconds; far above what a loaded machine
// needs for one that does not.
constexpr long long kCallMs = 5000;
// A run that spins takes a whole core; an idle one next to nothing.
constexpr double kIdleShare = 0.25;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The share of one core this process used over ms of wall time.
double CpuShareOver(int ms)
{
    const double c0 = ProcessCpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return (ProcessCpuSeconds() - c0) * 1000.0 / double(std::max<long long>(1, MsSince(w0)));
}

CKTMSG CameraRecord(const std::string& url, int transport)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    AddCameraProfile(m, url, kCodecH264, 96, transport);
    m.Rewind();
    return m;
}

// Profile kind 3: no crop, then the relay record.
CKTMSG RelayCameraRecord()
{
    CKTMSG m(0, SessionMsg::kProperties, 512);
    AddCameraProfile(m, "rtsp://relayed.invalid/cam", kCodecH264, 96, kTransportInterleaved, 3);
    for (int i = 0; i < 4; ++i)
        m.AddByte(0);
    m.AddInt32(0);
    m.AddInt32(0);
    uint8_t id[64] = {3, 3};
    m.AddBytes(id, 64);
    m.AddString(CKTString("camera-relay"));
    m.Rewind();
    return m;
}

// A type-43 property record: the relay stream's id and name, no fallback source.
CKTMSG LocalImageRelayRecord()
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    m.AddInt32(0);
    m.AddInt32(0);
    uint8_t id[64] = {4, 3};
    m.AddBytes(id, 64);
    m.AddString(CKTString("image-relay"));
    m.AddInt32(0);
    m.AddByte(0);
    m.Rewind();
    return m;
}

// The viewer's end of a loopback connection to port has received the peer's close (CLOSE_WAIT),
// whether or not its reader has seen it yet.
bool PeerCloseArrived(int port)
{
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        unsigned remotePort = 0, state = 0;
        if (sscanf(line.c_str(), " %*d: %*x:%*x %*x:%x %x", &remotePort, &state) == 2 && int(remotePort) == port &&
            state == 0x08)
            return true;
    }
    return false;
}

// Threads of this process now.
int Threads()
{
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

void ToWire(int fd, uint8_t out[16])
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    fake_stream::ToWire(a, out);
}

// 20300 sub-type 2: the controller names the peer (both halves: a direct address).
void NamePeer(CFakeSurfaceHost& host, CSurfRTSP* s, int peerFd)
{
    CKTMSG m(0, SessionMsg::kStream, 64);
    m.AddInt32(2);
    uint8_t bsd[16];
    ToWire(peerFd, bsd);
    m.AddBytes(bsd, 16);
    m.AddBytes(bsd, 16);
    m.Rewind();
    CKTMSGReader r = m.Reader();
    CScopedLock lock(*host.GetDrawLock());
    s->HandleStreamMessage(&r);
}

bool SendUdp(int fd, uint16_t port, const Bytes& p)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return port && sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == ssize_t(p.size());
}

std::string Interleaved(const Bytes& p)
{
    std::string f = "$";
    f += char(0);
    f += char(p.size() >> 8);
    f += char(p.size() & 0xff);
    f.append(p.begin(), p.end());
    return f;
}

// How a camera gets its stream, and what the controller does each time a run starts.
struct Rig {
    virtual ~Rig() = default;
    virtual uint32_t Style() const { return 0; }
    virtual CKTMSG Record() = 0;
    // After a start or a restart: the controller's part (a peer named, a relay accepted).
    virtual ::testing::AssertionResult Started(CFakeSurfaceHost&, CSurfRTSP*) { return ::testing::AssertionSuccess(); }
    // The source falls quiet (false: it sends again); a rig without one disables the camera.
    virtual bool Quiet(bool) { return false; }
};

struct RtspRig : Rig {
    RtspRig(std::string u, int t) : url(std::move(u)), transport(t) {}
    CKTMSG Record() override { return CameraRecord(url, transport); }
    std::string url;
    int transport;
};

// A UDP socket on loopback, closed when it goes.
struct Udp {
    int fd = fake_stream::BoundUdp(nullptr);
    ~Udp() { close(fd); }
};

// A peer on loopback that feeds the fixed port 9500 + offset once the controller named it.
struct FixedPortRig : Rig {
    FixedPortRig(const std::vector<camera_feed::Unit>& units, int offset)
        : port(uint16_t(9500 + offset)), style(0x80000 | (uint32_t(offset) << 24)),
          feed(units, [this](const Bytes& p) { return SendUdp(peer.fd, port, p); })
    {
    }
    uint32_t Style() const override { return style; }
    CKTMSG Record() override { return CameraRecord("rtsp://peer.invalid/cam", kTransportUdp); }
    ::testing::AssertionResult Started(CFakeSurfaceHost& host, CSurfRTSP* s) override
    {
        if (!named)
            NamePeer(host, s, peer.fd);
        named = true;
        return ::testing::AssertionSuccess();
    }
    bool Quiet(bool quiet) override
    {
        feed.Pause(quiet);
        return true;
    }
    uint16_t port;
    uint32_t style;
    Udp peer;  // before the feed: it goes after the feed's thread
    bool named = false;
    camera_feed::Feeder feed;
};

// A STUN socket from a stream server on loopback: each start reports its pair in 20300, the
// controller names the peer, which feeds the reported port.
struct StunRig : Rig {
    explicit StunRig(const std::vector<camera_feed::Unit>& units)
        : feed(units, [this](const Bytes& p) { return SendUdp(peer.fd, target, p); })
    {
        SetStreamProbeWaitMs(1000);
        const std::vector<uint8_t> block = fake_stream::ListBlock({&server}, 1, 0);
        SetStreamServerList(block.data(), int(block.size()));
        SetNetworkState(NETSTATE_PUNCH);
    }
    ~StunRig() override
    {
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }
    uint32_t Style() const override { return kStyleStun; }
    CKTMSG Record() override { return CameraRecord("rtsp://peer.invalid/cam", kTransportUdp); }
    ::testing::AssertionResult Started(CFakeSurfaceHost& host, CSurfRTSP* s) override
    {
        // A fresh socket for every start: a new report each time.
        if (!WaitFor([&] { return host.SentOf(SessionMsg::kStream).size() > reports; }, 30))
            return ::testing::AssertionFailure() << "no 20300 for start " << reports + 1;
        const auto sent = host.SentOf(SessionMsg::kStream)[reports++];
        if (sent.bytes.size() != 44)
            return ::testing::AssertionFailure() << "20300 of " << sent.bytes.size() << " bytes";
        target = ntohs(fake_stream::FromWire(sent.bytes.data() + 12).sin_port);
        NamePeer(host, s, peer.fd);
        return ::testing::AssertionSuccess();
    }
    bool Quiet(bool quiet) override
    {
        feed.Pause(quiet);
        return true;
    }
    fake_stream::FakeStreamServer server;
    Udp peer;
    std::atomic<uint16_t> target{0};
    size_t reports = 0;
    camera_feed::Feeder feed;
};

// The relay service on loopback: the camera's runs share the one connection its surface opens,
// until the relay drops it.
struct RelayRig : Rig {
    explicit RelayRig(const std::vector<camera_feed::Unit>& units)
        : feed(units, [this](const Bytes& p) {
              return relay.TrySend(fake_relay::DataMessage(int32_t(p.size()), std::string(p.begin(), p.end())));
          })
    {
    }
    CKTMSG Record() override { return RelayCameraRecord(); }
    ::testing::AssertionResult Started(CFakeSurfaceHost&, CSurfRTSP*) override
    {
        // A restart makes no connection: the feed goes to the one already there.
        if (connected)
            return ::testing::AssertionSuccess();
        if (relay.AcceptOpening(10000).size() != 80u)
            return ::testing::AssertionFailure() << "no relay connection";
        connected = true;
        return ::testing::AssertionSuccess();
    }
    void Drop()
    {
        relay.Drop();
        connected = false;
    }
    bool Quiet(bool quiet) override
    {
        feed.Pause(quiet);
        return true;
    }
    fake_relay::FakeRelay relay;
    bool connected = false;
    camera_feed::Feeder feed;
};

// The relay camera of a relay whose host name is to be looked up.
struct RelayNameRig : Rig {
    RelayNameRig() { SetRelayAuthHost("relay.test"); }
    ~RelayNameRig() override { SetRelayAuthHost(""); }
    CKTMSG Record() override { return RelayCameraRecord(); }
};

// Cameras whose runs look a host name up: the RTSP server's, the relay's.
struct NameCase {
    const char* what;
    std::function<std::unique_ptr<Rig>()> rig;
};
std::vector<NameCase> NameCases()
{
    return {
        {"RTSP server", [] { return std::make_unique<RtspRig>("rtsp://cam.test/cam", kTransportInterleaved); }},
        {"relay", [] { return std::make_unique<RelayNameRig>(); }},
    };
}

struct Restart {
    const char* what;
    std::function<void(CSurfRTSP*, Rig&)> apply;
};

class CameraRestart : public camera_test::HarnessSuite<kW, kH> {
protected:
    static void SetUpTestSuite()
    {
        HarnessSuite::SetUpTestSuite();
        CRTSP::ResetClientPortCounter(8000);
        ScratchDir dir;
        s_units = camera_feed::Units(camera_feed::Encode(dir.File("feed.h264"), {"red", "green", "blue", "red", "green"}));
    }

    // What the session's dispatch does with a message, under the draw lock; how long it took.
    template <typename F>
    long long Dispatch(F f)
    {
        const auto t0 = Clock::now();
        CScopedLock lock(*m_host.GetDrawLock());
        f();
        return MsSince(t0);
    }
    void ApplyRecord(CSurfRTSP* s, const CKTMSG& rec)
    {
        CKTMSGReader r = rec.Reader();
        EXPECT_LT(Dispatch([&] { EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1); }), kCallMs);
    }
    CSurfRTSP* Make(Rig& rig)
    {
        auto* s = static_cast<CSurfRTSP*>(CreateSurfOfType(m_host.Root(), 19, kCamId, CKTRect(0, 0, kW, kH),
                                                           CKTRect(0, 0, kW, kH)));
        if (!s)
            return nullptr;
        s->m_style = rig.Style();
        m_host.Adopt(s);
        ApplyRecord(s, rig.Record());
        Dispatch([&] { s->UpdateVisibility(); });
        return s;
    }
    // A camera of the rig, started and playing; null (with the failure said) when it does not.
    CSurfRTSP* MakePlaying(Rig& rig)
    {
        CSurfRTSP* s = Make(rig);
        if (!s) {
            ADD_FAILURE() << "no camera surface";
            return nullptr;
        }
        const ::testing::AssertionResult started = rig.Started(m_host, s);
        const ::testing::AssertionResult plays = started ? Plays(s) : started;
        if (!plays) {
            ADD_FAILURE() << plays.message();
            return nullptr;
        }
        return s;
    }
    // A playing relay camera whose run is then held inside a call to its host (a link that
    // takes nothing): its next report, the stream going off at its stall, waits in Send. Null
    // (with the failure said) when it does not get there.
    CSurfRTSP* MakeHeldInASend(RelayRig& rig)
    {
        CSurfRTSP* s = MakePlaying(rig);
        if (!s)
            return nullptr;
        m_host.HoldSends(true);
        rig.Quiet(true);
        if (!WaitFor([&] { return m_host.WaitingSends() > 0; }, 30)) {
            ADD_FAILURE() << "the run never sent";
            return nullptr;
        }
        return s;
    }
    // Frames come within the bound (the render thread here takes them out).
    ::testing::AssertionResult Plays(CSurfRTSP* s)
    {
        const int before = s->Output()->Frames();
        const auto t0 = Clock::now();
        if (!WaitFor([&] { return s->Output()->Frames() > before; }, 30))
            return ::testing::AssertionFailure() << "no picture within 30 s";
        m_slowestStart = std::max(m_slowestStart, MsSince(t0));
        DrawCentre(s);
        return ::testing::AssertionSuccess();
    }
    // What the controller sends that starts a camera's threads again without stopping it first.
    std::vector<Restart> StartsAgain()
    {
        return {
            {"a show", [this](CSurfRTSP* s, Rig&) { Dispatch([&] { s->SetAlpha(255, 0); }); }},
            {"an enable", [this](CSurfRTSP* s, Rig&) { Dispatch([&] { s->SetProperty(kPropEnabled, 1, 0); }); }},
            {"a record", [this](CSurfRTSP* s, Rig& rig) { ApplyRecord(s, rig.Record()); }},
        };
    }
    // A type-43 property record, under the draw lock as the session applies it.
    void ApplyImageRecord(CSurfImageLocal* s)
    {
        CKTMSG rec = LocalImageRelayRecord();
        CKTMSGReader r = rec.Reader();
        CScopedLock lock(*m_host.GetDrawLock());
        EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1);
    }
    // 20217 {0, id, 0}: the stream went off.
    bool HasOff()
    {
        for (const auto& m : m_host.SentOf(SessionMsg::kStreamOnOff))
            if (m.ints == std::vector<int>{0, kCamId, 0})
                return true;
        return false;
    }
    void Remove(CSurfRTSP* s)
    {
        Dispatch([&] {
            m_host.Root()->RemoveChild(s);
            s->DetachFromWindow();
        });
        delete s;
    }

    CFakeSurfaceHost m_host{kW, kH};
    long long m_slowestStart = 0;
    static inline std::vector<camera_feed::Unit> s_units;
};

TEST_F(CameraRestart, EveryKindPlaysAgainAfterEveryStopAndThenIdles)
{
    ASSERT_FALSE(s_units.empty());
    RtspTestServer server({"--seconds", "900"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    const Restart restarts[] = {
        {"disable, enable",
         [this](CSurfRTSP* s, Rig&) {
             EXPECT_LT(Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); }), kCallMs);
             EXPECT_LT(Dispatch([&] { s->SetProperty(kPropEnabled, 1, 0); }), kCallMs);
         }},
        {"a second record", [this](CSurfRTSP* s, Rig& rig) { ApplyRecord(s, rig.Record()); }},
        {"hide, show",
         [this](CSurfRTSP* s, Rig&) {
             EXPECT_LT(Dispatch([&] { s->SetAlpha(0, 0); }), kCallMs);
             EXPECT_LT(Dispatch([&] { s->SetAlpha(255, 0); }), kCallMs);
         }},
    };
    struct Kind {
        const char* what;
        std::function<std::unique_ptr<Rig>(int)> make;  // the argument differs for each restart
    } kinds[] = {
        {"RTSP over UDP", [&](int) { return std::make_unique<RtspRig>(server.Url() + "/h264", kTransportUdp); }},
        {"RTSP interleaved",
         [&](int) { return std::make_unique<RtspRig>(server.Url() + "/h264", kTransportInterleaved); }},
        // Every restart on a port of its own: tests run in parallel.
        {"fixed port", [&](int k) { return std::make_unique<FixedPortRig>(s_units, 0x30 + k); }},
        {"STUN", [&](int) { return std::make_unique<StunRig>(s_units); }},
        {"relay", [&](int) { return std::make_unique<RelayRig>(s_units); }},
    };
    for (const Kind& kind : kinds) {
        for (int k = 0; k < 3; ++k) {
            const Restart& restart = restarts[k];
            SCOPED_TRACE(std::string(kind.what) + ": " + restart.what);
            m_host.m_sent.clear();
            std::unique_ptr<Rig> rig = kind.make(k);
            CSurfRTSP* s = MakePlaying(*rig);
            ASSERT_NE(s, nullptr) << server.Log();
            restart.apply(s, *rig);
            ASSERT_TRUE(rig->Started(m_host, s));
            EXPECT_TRUE(Plays(s)) << "after the restart";

            // Nothing to read: the run waits without spinning.
            if (!rig->Quiet(true))
                Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
            const double share = CpuShareOver(3000);
            EXPECT_LT(share, kIdleShare);
            printf("idle CPU, %s, %s: %.3f of a core\n", kind.what, restart.what, share);
            Remove(s);
        }
    }
    printf("slowest start: %lld ms\n", m_slowestStart);
}

// A second record after the STUN socket was reported and before the controller named the peer
// for it: the socket stays and its pair is reported again, so the peer the controller names
// feeds the socket the camera plays on.
TEST_F(CameraRestart, AStunSocketReportedStaysThroughASecondRecord)
{
    StunRig rig(s_units);
    CSurfRTSP* s = Make(rig);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_host.SentOf(SessionMsg::kStream).size() >= 1; }, 30));
    ApplyRecord(s, rig.Record());
    ASSERT_TRUE(WaitFor([&] { return m_host.SentOf(SessionMsg::kStream).size() >= 2; }, 30))
        << "the second record reports the socket";
    const auto sent = m_host.SentOf(SessionMsg::kStream);
    EXPECT_EQ(sent[1].bytes, sent[0].bytes) << "the same pair, not a fresh socket";
    ASSERT_TRUE(rig.Started(m_host, s));
    EXPECT_TRUE(Plays(s));
    Remove(s);
}

// The playback thread is held inside a call to its host (a link that takes nothing): what the
// controller sends meanwhile, and the surface's removal and deletion, return at once, under
// the draw lock as the session calls them; none waits for the thread.
TEST_F(CameraRestart, NothingWaitsForAPlaybackThread)
{
    RelayRig rig(s_units);
    CSurfRTSP* s = MakeHeldInASend(rig);
    ASSERT_NE(s, nullptr);
    // Each on a thread of its own: one that waits fails here, then the send is let go.
    auto bounded = [&](const char* what, std::function<void()> f) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([this, f, done] {
            Dispatch(f);
            *done = true;
        });
        const bool returned = WaitFor([&] { return done->load(); }, int(kCallMs / 1000), 5);
        EXPECT_TRUE(returned) << what << " waited for the playback thread";
        if (!returned)
            m_host.HoldSends(false);
        t.join();
    };
    bounded("disable", [&] { s->SetProperty(kPropEnabled, 0, 0); });
    bounded("enable", [&] { s->SetProperty(kPropEnabled, 1, 0); });
    bounded("a record", [&] {
        CKTMSG rec = rig.Record();
        CKTMSGReader r = rec.Reader();
        s->UpdateFromMessage(&r, 0);
    });
    bounded("hide", [&] { s->SetAlpha(0, 0); });
    bounded("show", [&] { s->SetAlpha(255, 0); });
    bounded("disconnect", [&] { s->OnDisconnect(); });
    bounded("removal", [&] {
        m_host.Root()->RemoveChild(s);
        s->DetachFromWindow();
    });
    bounded("deletion", [&] { delete s; });
    EXPECT_GT(m_host.WaitingSends(), 0) << "the thread is still held";
    m_host.HoldSends(false);
}

// The controller disables and enables a camera many times while its run is held inside a call
// to its host (a link that takes nothing): each new run waits for the held one, and each that
// is stopped while it waits ends at once. Only the held run and the last new one stay, and the
// last one plays once the held run has ended.
TEST_F(CameraRestart, TogglesWhileARunIsHeldLeaveOneWaitingRun)
{
    RelayRig rig(s_units);
    CSurfRTSP* s = MakeHeldInASend(rig);
    ASSERT_NE(s, nullptr);
    const int held = Threads();
    for (int i = 0; i < kToggles; ++i) {
        Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
        Dispatch([&] { s->SetProperty(kPropEnabled, 1, 0); });
    }
    const int after = Threads();
    // Well inside the time a new run waits for the one before it: a run that only ended at the
    // end of that wait is still there.
    EXPECT_TRUE(WaitFor([&] { return Threads() <= held + 1; }, int(CCameraPlayback::kPreviousWaitMs / 2000)))
        << Threads() - held << " threads more than the held run";
    printf("%d toggles with the run held: %d threads before, %d right after, %d a moment later\n", kToggles, held,
           after, Threads());
    // The last enable may have found every playback slot taken by runs still ending: it starts
    // at its retry timer, which the window ticks.
    Dispatch([&] { m_host.FireTimers(); });
    m_host.HoldSends(false);
    rig.Quiet(false);
    ASSERT_TRUE(rig.Started(m_host, s));
    EXPECT_TRUE(Plays(s));
    EXPECT_EQ(s->Output()->MostRunningAtOnce(), 1) << "the last run did not wait for the held one";
    Remove(s);
}

// A camera whose server's or relay's host name never resolves (the name server does not
// answer): each run waits in its lookup, which the run's stop ends, and every run shares the
// one lookup of the name. The toggles leave no thread behind but that lookup and the last run.
TEST_F(CameraRestart, TogglesWhileTheLookupHangsLeaveNoThreads)
{
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.what);
        HeldLookup lookup;
        std::unique_ptr<Rig> rig = c.rig();
        CSurfRTSP* s = Make(*rig);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(lookup.WaitForCallers(1));
        const int lookingUp = Threads();
        for (int i = 0; i < kToggles; ++i) {
            Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
            Dispatch([&] { s->SetProperty(kPropEnabled, 1, 0); });
        }
        const int after = Threads();
        EXPECT_TRUE(WaitFor([&] { return Threads() <= lookingUp; }, int(CCameraPlayback::kPreviousWaitMs / 2000)))
            << Threads() - lookingUp << " threads more than one run and its lookup";
        printf("%d toggles in a %s lookup that never returns: %d threads before, %d right after, %d a moment later\n",
               kToggles, c.what, lookingUp, after, Threads());
        EXPECT_EQ(lookup.Callers(), 1);
        // Disabled for good: the run in the lookup ends, the lookup does not.
        Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
        EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, int(CCameraPlayback::kPreviousWaitMs / 2000)));
        EXPECT_EQ(lookup.Callers(), 1);
        Remove(s);
    }
}

// A camera whose server's or relay's host name never resolves is disabled while its run waits
// for the lookup: the stop ends the run. The lookup's own bound is a poll's time-out on the wall
// clock, so the wait here is half that bound: a run that only the bound ended is still there.
TEST_F(CameraRestart, AStopEndsARunWaitingForItsLookup)
{
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.what);
        HeldLookup lookup;
        std::unique_ptr<Rig> rig = c.rig();
        CSurfRTSP* s = Make(*rig);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(lookup.WaitForCallers(1));
        const auto t0 = Clock::now();
        Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
        const bool ended = WaitFor([&] { return !s->PlaybackRunning(); }, int(kHostLookupMs / 2000), 5);
        EXPECT_TRUE(ended) << "the stop left the run in its lookup";
        printf("%s: the run %s %lld ms after its stop, its lookup still out\n", c.what, ended ? "ended" : "still there",
               MsSince(t0));
        EXPECT_EQ(lookup.Callers(), 1);
        Remove(s);
    }
}

// The system refuses the playback thread, or the STUN thread: the camera does not count as
// playing, and the next show, enable or record starts the thread and the camera plays.
TEST_F(CameraRestart, ARefusedCameraThreadStartsWithTheNextShowEnableOrRecord)
{
    struct Case {
        const char* thread;
        std::function<std::unique_ptr<Rig>()> rig;
        // A relay takes each camera's one connection; a STUN rig counts the reports of every
        // camera the host saw.
        bool rigPerCamera;
    } cases[] = {
        {"RTSP Playback", [] { return std::make_unique<RelayRig>(s_units); }, true},
        {"STUN Thread", [] { return std::make_unique<StunRig>(s_units); }, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Rig> rig;
        for (const Restart& again : StartsAgain()) {
            SCOPED_TRACE(std::string(c.thread) + ", " + again.what);
            if (!rig || c.rigPerCamera) {
                rig.reset();  // the old one's settings go before the new one's are made
                rig = c.rig();
            }
            CSurfRTSP* s = nullptr;
            {
                RefusedStarts refuse(c.thread);
                s = Make(*rig);
                ASSERT_NE(s, nullptr);
                EXPECT_GE(refuse.Refused(), 1);
                EXPECT_FALSE(s->PlaybackRunning());
                again.apply(s, *rig);
                EXPECT_FALSE(s->PlaybackRunning());
            }
            again.apply(s, *rig);
            ASSERT_TRUE(rig->Started(m_host, s));
            EXPECT_TRUE(Plays(s));
            Remove(s);
        }
    }
}

// A fixed-port camera's run is held inside a call to its host (a link that takes nothing) when
// the controller disables the camera, sends a second record and enables it: the next run waits
// for the held one as long as it may, then goes on and finds the port still held. It tries
// again as a run that showed nothing does, so once the held run has ended the camera plays
// again without a further record.
TEST_F(CameraRestart, ARunThatCannotBindItsPortTriesAgain)
{
    FixedPortRig rig(s_units, 0x3a);
    CSurfRTSP* s = MakePlaying(rig);
    ASSERT_NE(s, nullptr);
    m_host.HoldSends(true);
    // The run's next statistics report waits in Send.
    ASSERT_TRUE(WaitFor([&] { return m_host.WaitingSends() > 0; }, 30));
    // Disabled first, so that the record reports nothing (its report would wait too).
    Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
    ApplyRecord(s, rig.Record());
    Dispatch([&] { s->SetProperty(kPropEnabled, 1, 0); });
    ASSERT_TRUE(s->PlaybackRunning());
    EXPECT_FALSE(WaitFor([&] { return !s->PlaybackRunning(); }, int(CCameraPlayback::kPreviousWaitMs / 1000) + 10))
        << "the run that could not bind the port ended the camera";
    m_host.HoldSends(false);
    EXPECT_TRUE(Plays(s)) << "once the port is free";
    Remove(s);
}

// A type-43 image shows what its relay sends; the relay drops; the next record opens it again.
TEST_F(CameraRestart, LocalImageRelayConnectsAgainWithTheNextRecord)
{
    ScratchDir dir;
    auto png = [&](const char* colour) {
        const std::string out = dir.File(std::string(colour) + ".png");
        const std::string cmd = std::string("timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=") +
                                colour + ":s=8x8 -frames:v 1 -pix_fmt rgb24 '" + out + "' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::ifstream f(out, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    auto content = [](const Bytes& image) {
        std::vector<uint8_t> p;
        auto put = [&](int32_t v) {
            for (int i = 0; i < 4; ++i)
                p.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        };
        put(kCamId);
        put(CSurfImageLocal::kEncodingPNG);
        put(int32_t(image.size()));
        p.insert(p.end(), image.begin(), image.end());
        while (p.size() % 4)
            p.push_back(0);
        return fake_relay::Message(SessionMsg::kUpdateContent, p);
    };
    const Bytes red = png("red"), blue = png("blue");
    fake_relay::FakeRelay relay;
    auto* s = m_host.Adopt(new CSurfImageLocal(m_host.Root(), kCamId, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 43));
    auto apply = [&] { ApplyImageRecord(s); };
    auto shows = [&](int r, int b) {
        return WaitFor(
            [&] {
                const Rgb c = DrawCentre(s);
                return std::abs(c.r - r) < 8 && std::abs(c.b - b) < 8 && c.g < 8;
            },
            30);
    };
    apply();
    ASSERT_EQ(relay.AcceptOpening(10000).size(), 80u);
    relay.Send(content(red));
    EXPECT_TRUE(shows(255, 0));

    // The relay drops while the stream's thread is busy with a picture (it waits for the draw
    // lock the session's dispatch holds), and the next record comes before the thread has seen
    // the drop: that one record opens the relay again once the old run has ended.
    {
        CScopedLock lock(*m_host.GetDrawLock());
        relay.Send(content(blue));
        relay.Drop();
        ASSERT_TRUE(WaitFor([&] { return PeerCloseArrived(relay.Port()); }, 10));
        apply();
    }
    EXPECT_TRUE(shows(0, 255)) << "the last picture of the old connection";
    ASSERT_EQ(relay.AcceptOpening(10000).size(), 80u) << "the record starts the ending stream again";
    relay.Send(content(red));
    EXPECT_TRUE(shows(255, 0));
    // A record while it runs changes nothing.
    apply();
    EXPECT_FALSE(relay.Pending(300));
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
}

// The system refuses a type-43 image's relay thread: the next record starts it.
TEST_F(CameraRestart, ARefusedImageRelayThreadStartsWithTheNextRecord)
{
    fake_relay::FakeRelay relay;
    auto* s = m_host.Adopt(new CSurfImageLocal(m_host.Root(), kCamId, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 43));
    {
        RefusedStarts refuse("TURN Stream");
        ApplyImageRecord(s);
        EXPECT_EQ(1, refuse.Refused());
    }
    ApplyImageRecord(s);
    EXPECT_EQ(relay.AcceptOpening(10000).size(), 80u) << "the record starts the stream";
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
}

// The relay's name never resolves (its lookup holds its thread, as a name server that does
// not answer does): removing type-43 images with their relay threads waiting for that lookup,
// in one go under the draw lock as the session frees them, waits for none of those threads.
TEST_F(CameraRestart, RemovingLocalImagesWaitsForNoRelayThread)
{
    HeldLookup lookup;
    SetRelayAuthHost("relay.test");
    // Each used to wait 1 s for its thread: together far beyond kCallMs.
    constexpr int kImages = 10;
    std::vector<CSurfImageLocal*> images;
    for (int i = 0; i < kImages; ++i) {
        auto* s = m_host.Adopt(
            new CSurfImageLocal(m_host.Root(), kCamId + 1 + i, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 43));
        CKTMSG rec = LocalImageRelayRecord();
        CKTMSGReader r = rec.Reader();
        Dispatch([&] { EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1); });
        images.push_back(s);
    }
    // The threads share the one lookup of the name.
    ASSERT_TRUE(lookup.WaitForCallers(1)) << "the relay threads look the name up";
    const long long ms = Dispatch([&] {
        for (CSurfImageLocal* s : images) {
            m_host.Root()->RemoveChild(s);
            s->DetachFromWindow();
            delete s;
        }
    });
    EXPECT_LT(ms, kCallMs) << "the removal waited for the relay threads";
    lookup.Release();
    EXPECT_TRUE(lookup.WaitForReturns(lookup.Callers()));
    SetRelayAuthHost("");
}

// OPTIONS, DESCRIBE, SETUP interleaved and PLAY answered on every connection.
std::string PlainSession(const std::string& req, int)
{
    if (MethodOf(req) == "SETUP")
        return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 7F3A\r\n");
    return Reply(req, "200 OK");
}

// The server, or the relay, closes the connection in the middle of a run: the run ends at once
// (it used to read a closed connection in a loop until the 5 s stall), and the next one plays.
TEST_F(CameraRestart, AConnectionDroppedMidRunEndsTheRunAtOnce)
{
    ScriptedRtspServer rtsp(PlainSession);
    camera_feed::Feeder rtspFeed(s_units, [&](const Bytes& p) {
        rtsp.Send(Interleaved(p));
        return true;
    });
    RtspRig rtspRig(rtsp.Url("/cam"), kTransportInterleaved);
    RelayRig relayRig(s_units);
    struct Case {
        const char* what;
        Rig& rig;
        std::function<void()> drop;
        std::function<size_t()> connections;
    } cases[] = {
        {"RTSP server", rtspRig, [&] { rtsp.Drop(); }, [&] { return rtsp.Accepted().size(); }},
        {"relay", relayRig, [&] { relayRig.Drop(); }, [&] { return relayRig.relay.Pending(0) ? 2u : 1u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSurfRTSP* s = MakePlaying(c.rig);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(c.connections(), 1u);
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        c.drop();
        ASSERT_TRUE(WaitFor([&] { return c.connections() > 1; }, 30));
        const long long ms = MsSince(t0);
        const double cpu = ProcessCpuSeconds() - cpu0;
        // Far below the 5 s stall (and the core it spun), however slow the machine.
        EXPECT_LT(ms, 2500);
        EXPECT_LT(cpu, 1.0);
        printf("%s: next run %lld ms after the drop, %.3f s of CPU meanwhile\n", c.what, ms, cpu);
        ASSERT_TRUE(c.rig.Started(m_host, s));
        EXPECT_TRUE(Plays(s)) << "the next run";
        Remove(s);
    }
}

// A camera stopped while its PLAY is unanswered ends the session the server has set up, as
// a run that ends playing does; left alone, a server goes on streaming to the camera's UDP
// port until its own time-out, and whatever run gets that port next takes both streams.
TEST_F(CameraRestart, AStopDuringTheSetUpEndsTheServersSession)
{
    ScriptedRtspServer rtsp([](const std::string& req, int index) {
        return MethodOf(req) == "PLAY" ? std::string() : PlainSession(req, index);
    });
    const auto asked = [&](const char* method) {
        for (const std::string& r : rtsp.Requests())
            if (MethodOf(r) == method)
                return true;
        return false;
    };
    RtspRig rig(rtsp.Url("/cam"), kTransportInterleaved);
    CSurfRTSP* s = Make(rig);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(WaitFor([&] { return asked("PLAY"); }, 30));
    Dispatch([&] { s->SetProperty(kPropEnabled, 0, 0); });
    EXPECT_TRUE(WaitFor([&] { return asked("TEARDOWN"); }, 30)) << "the server's session is left running";
    const std::vector<std::string> requests = rtsp.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("Session: 7F3A"), std::string::npos) << requests.back();
    Remove(s);
}

// A relay that stays connected and sends nothing: the run ends by the stall rule as other runs
// do (it used to wait on the silent connection for good); the connection stays, and the next
// run plays on it once the relay sends again.
TEST_F(CameraRestart, ASilentRelayEndsTheRunByTheStallRule)
{
    RelayRig rig(s_units);
    CSurfRTSP* s = MakePlaying(rig);
    ASSERT_NE(s, nullptr);
    rig.Quiet(true);
    const auto t0 = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return HasOff(); }, 30)) << "the stream is reported off";
    EXPECT_GE(MsSince(t0), int(CCameraPlayback::kStallMs) - 300) << "not before the stall limit";
    EXPECT_FALSE(rig.relay.PeerClosed(0)) << "the stall closed the relay connection";
    rig.Quiet(false);
    EXPECT_TRUE(Plays(s)) << "the next run";
    EXPECT_FALSE(rig.relay.Pending(0)) << "a second relay connection";
    Remove(s);
}

// A server that answers every request with junk: each run ends without a picture, and each
// waits twice as long as the one before to try again; the first picture puts the pause back.
TEST_F(CameraRestart, RunsWithoutAPictureBackOff)
{
    std::atomic<bool> junk{true};
    ScriptedRtspServer rtsp([&](const std::string& req, int index) {
        return junk ? std::string("junk\r\n\r\n") : PlainSession(req, index);
    });
    camera_feed::Feeder feed(s_units, [&](const Bytes& p) {
        if (!junk)
            rtsp.Send(Interleaved(p));
        return true;
    });
    RtspRig rig(rtsp.Url("/cam"), kTransportInterleaved);
    CSurfRTSP* s = Make(rig);
    ASSERT_NE(s, nullptr);
    // Gaps between connections are at least the pauses: 100, 200, 400, 800, 1600 ms (a slow
    // machine makes them longer, never shorter).
    const int pauses[] = {100, 200, 400, 800, 1600};
    constexpr size_t kRuns = std::size(pauses) + 1;
    ASSERT_TRUE(WaitFor([&] { return rtsp.Accepted().size() >= kRuns; }, 60));
    std::vector<Clock::time_point> at = rtsp.Accepted();
    for (size_t k = 1; k < kRuns; ++k) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[k] - at[k - 1]);
        EXPECT_GE(gap.count(), pauses[k - 1]) << "gap before run " << k + 1;
    }
    // Up to 10 s, and no further.
    EXPECT_EQ(CCameraPlayback::PauseAfter(7), 6400u);
    EXPECT_EQ(CCameraPlayback::PauseAfter(8), 10000u);
    EXPECT_EQ(CCameraPlayback::PauseAfter(40), 10000u);

    // The server comes good: a picture; then junk again: the next try comes after the short
    // pause, not after the long one (3200 ms by now).
    junk = false;
    ASSERT_TRUE(Plays(s));
    const size_t before = rtsp.Accepted().size();
    junk = true;
    rtsp.Drop();
    ASSERT_TRUE(WaitFor([&] { return rtsp.Accepted().size() > before; }, 30));
    ASSERT_TRUE(WaitFor([&] { return rtsp.Accepted().size() > before + 1; }, 30));
    at = rtsp.Accepted();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[before + 1] - at[before]);
    EXPECT_LT(gap.count(), 2500) << "the picture reset the pause";
    Remove(s);
}

}  // namespace
