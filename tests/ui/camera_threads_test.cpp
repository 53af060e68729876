// The threads a controller's records start for cameras and local images, through the window's
// message entry on the test clock: playback threads, STUN threads (after a stream-server list
// naming servers that do not answer) and relay stream threads are each bounded in the viewer,
// and a surface past a bound starts its thread at the first retry after one ends, however many
// retries were refused before.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_test_util.h"
#include "link/FakeStreamServer.h"
#include "link/NetworkState.h"
#include "link/StreamSockets.h"
#include "link/TURNStream.h"
#include "periphery_test_util.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/camera/SurfRTSP.h"

UiTime TestClock::now{1000000u, 0};

namespace {

using camera_test::WaitFor;

constexpr int kContainer = 10;
constexpr int kPropEnabled = 0x20000;
constexpr uint32_t kStyleStun = 0x40000;
// A hang guard: the waits below end at an event (a thread's end) that comes in milliseconds.
constexpr int kGuardS = 60;

// Threads of this process with that name.
int ThreadsNamed(const std::string& want)
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (e->d_name[0] != '.' && std::getline(comm, name) && name == want)
                ++n;
        }
        closedir(d);
    }
    return n;
}

// A stream server on loopback that reads every probe and answers none until told to; then it
// answers each probe with the address it came from.
class HeldStreamServer {
public:
    HeldStreamServer()
    {
        m_fd = fake_stream::BoundUdp(&m_addr);
        m_thread = std::thread([this] { Run(); });
    }
    ~HeldStreamServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    const sockaddr_in& Address() const { return m_addr; }
    void Answer() { m_answer = true; }
    int Probes() const { return m_probes.load(); }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            uint8_t buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) != 5 || buf[0] != 10)
                continue;
            ++m_probes;
            if (!m_answer)
                continue;
            uint8_t reply[21] = {11};
            fake_stream::ToWire(from, reply + 1);
            sendto(m_fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int m_fd = -1;
    sockaddr_in m_addr{};
    std::atomic<bool> m_answer{false}, m_stop{false};
    std::atomic<int> m_probes{0};
    std::thread m_thread;
};

class CameraThreads : public ClockedWindowTest<HarnessWindowTest> {
protected:
    void SetUp() override
    {
        ClockedWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
        // The threads of an earlier test have ended: each case counts its own.
        ASSERT_TRUE(WaitFor(
            [] {
                return CSurfRTSP::PlaybackThreadsCounted() == 0 && CSurfRTSP::StunThreadsCounted() == 0 &&
                       CTURNStream::ThreadsRunning() == 0;
            },
            kGuardS));
        wnd->OnMessage(CreateMessage(0, Rect(kContainer, CKTRect(0, 0, kSide, kSide), 0x202020)).get());
    }
    void TearDown() override
    {
        ClockedWindowTest::TearDown();
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }

    // A camera of 8 x 8 in the container, its profile naming url.
    void Camera(int id, int i, uint32_t style, const std::string& url)
    {
        wnd->OnMessage(PropsRecord(kContainer, id, 19, Cell(i), Cell(i), style, [&](CKTMSG& m) {
                           camera_test::AddCameraProfile(m, url, kCodecH264, 96, kTransportUdp);
                       }).get());
    }
    // A local image of type 43 in the container, its relay stream named by its id.
    void RelayedImage(int id, int i)
    {
        wnd->OnMessage(PropsRecord(kContainer, id, 43, Cell(i), Cell(i), 0, [&](CKTMSG& m) {
                           m.AddInt32(0);
                           m.AddInt32(0);
                           uint8_t rid[64] = {};
                           memcpy(rid, &id, sizeof id);
                           m.AddBytes(rid, 64);
                           m.AddString(CKTString("cam"));
                           m.AddInt32(0);  // no source surface
                           m.AddByte(0);
                       }).get());
    }
    static CKTRect Cell(int i) { return CKTRect((i % 32) * 8, (i / 32) * 8, 8, 8); }
    void Property(int id, int code, int value)
    {
        auto m = RecordMessage(SessionMsg::kSetProperty, 1);
        m->AddInt32(id);
        m->AddInt32(code);
        m->AddInt32(value);
        m->AddInt32(0);
        m->Rewind();
        wnd->OnMessage(m.get());
    }
    void Remove(int id)
    {
        auto m = RecordMessage(SessionMsg::kRemove, 1);
        m->AddInt32(kContainer);
        m->AddInt32(id);
        m->Rewind();
        wnd->OnMessage(m.get());
    }
    // The window's timers over one retry period: a timer set in a render step starts at the
    // next one, which comes at once (setting it wakes the render thread); a retry period later
    // it fires.
    void NextRetry()
    {
        At(m_ms);
        m_ms += CSurfRTSP::kSlotRetryMs;
        At(m_ms);
    }
    bool PlaybackRunning(int id)
    {
        auto* s = dynamic_cast<CSurfRTSP*>(wnd->FindById(id));
        return s && s->PlaybackRunning();
    }

    uint32_t m_ms = 0;
};

// Cameras past the playback bound are refused again at every retry while the slots stay held,
// for several retry periods; once playing ones are disabled and their threads have ended, each
// waiting camera starts at the next retry.
TEST_F(CameraThreads, ACameraPastThePlaybackBoundStartsAtTheFirstRetryAfterASlotFrees)
{
    const int kMax = CSurfRTSP::kMaxPlaybackThreads, kMore = 4, kFirst = 100;
    // Nothing listens there: the runs fail and go on after their pauses, holding their threads.
    const std::string url = "rtsp://127.0.0.1:9/none";
    for (int i = 0; i < kMax + kMore; ++i)
        Camera(kFirst + i, i, 0, url);
    for (int i = 0; i < kMax + kMore; ++i)
        Property(kFirst + i, kPropEnabled, 1);
    std::vector<int> playing, waiting;
    for (int i = 0; i < kMax + kMore; ++i)
        (PlaybackRunning(kFirst + i) ? playing : waiting).push_back(kFirst + i);
    ASSERT_EQ(int(playing.size()), kMax);
    EXPECT_LE(ThreadsNamed("RTSP Playback"), kMax);
    for (int round = 0; round < 3; ++round) {
        NextRetry();
        for (int id : waiting)
            EXPECT_FALSE(PlaybackRunning(id)) << id << " in retry " << round;
    }
    for (int i = 0; i < kMore; ++i)
        Property(playing[size_t(i)], kPropEnabled, 0);
    ASSERT_TRUE(WaitFor([&] { return CSurfRTSP::PlaybackThreadsCounted() <= kMax - kMore; }, kGuardS));
    NextRetry();
    for (int id : waiting)
        EXPECT_TRUE(PlaybackRunning(id)) << id << " did not start at the retry after the slots freed";
    EXPECT_EQ(CSurfRTSP::PlaybackThreadsCounted(), kMax);
}

// A stream-server list whose server does not answer, then many STUN cameras in one message:
// at most kMaxStunThreads STUN threads run, however many cameras ask, and they are still
// that many after retries refused while the server stays silent. Once it answers, the threads
// end, and the waiting cameras start theirs at the next retries until every camera has
// reported its socket's pair (20300) once. A disabled camera stops asking; enabled, it asks
// again.
TEST_F(CameraThreads, StunThreadsPastTheirBoundStartAsOthersEnd)
{
    const int kMax = CSurfRTSP::kMaxStunThreads, kCams = 3 * kMax + 5, kFirst = 300;
    HeldStreamServer server;
    {
        StreamServerList list{};
        list.count = 1;
        list.active = 0;
        list.servers[0] = fake_stream::Record(server.Address());
        auto m = RecordMessage(SessionMsg::kStream, 1);
        m->AddInt32(0);
        m->AddInt32(8);
        m->AddBytes(&list, int(sizeof list));
        m->Rewind();
        wnd->OnMessage(m.get());
    }
    SetNetworkState(NETSTATE_PUNCH);
    SendCatcher sent;
    // One message of many records, as a controller sends them.
    {
        auto m = RecordMessage(SessionMsg::kCreateLast, kCams);
        for (int i = 0; i < kCams; ++i) {
            m->AddInt32(kContainer);
            SurfRecord r;
            r.id = kFirst + i;
            r.type = 19;
            r.r0 = r.r1 = Cell(i);
            r.style = kStyleStun;
            r.props = [](CKTMSG& p) {
                camera_test::AddCameraProfile(p, "rtsp://127.0.0.1:9/none", kCodecH264, 96, kTransportUdp);
            };
            WriteRecord(*m, r);
        }
        m->Rewind();
        wnd->OnMessage(m.get());
    }
    ASSERT_NE(wnd->FindById(kFirst + kCams - 1), nullptr);
    EXPECT_EQ(CSurfRTSP::StunThreadsCounted(), kMax);
    // Every thread waits for its first answer now.
    ASSERT_TRUE(WaitFor([&] { return server.Probes() >= kMax; }, kGuardS));
    EXPECT_EQ(ThreadsNamed("STUN Thread"), kMax);
    // Disabled, the last camera stops asking.
    const int disabled = kFirst + kCams - 1;
    Property(disabled, kPropEnabled, 0);
    for (int round = 0; round < 3; ++round) {
        NextRetry();
        EXPECT_EQ(CSurfRTSP::StunThreadsCounted(), kMax) << "retry " << round;
        EXPECT_EQ(ThreadsNamed("STUN Thread"), kMax) << "retry " << round;
    }
    EXPECT_TRUE(sent.Of(SessionMsg::kStream).empty());

    server.Answer();
    const auto reported = [&] { return int(sent.Of(SessionMsg::kStream).size()); };
    for (int round = 0, before = 0; round < 20; ++round) {
        // The threads running end once answered; the retry after starts as many again (more when
        // some end while the retries are made).
        ASSERT_TRUE(WaitFor([] { return CSurfRTSP::StunThreadsCounted() == 0; }, kGuardS)) << "round " << round;
        EXPECT_GE(reported(), std::min(kCams - 1, before + kMax)) << "round " << round;
        before = reported();
        if (before >= kCams - 1)
            break;
        NextRetry();
        EXPECT_LE(CSurfRTSP::StunThreadsCounted(), kMax);
    }
    std::vector<int> once(size_t(kCams), 0);
    for (const SentMessage& m : sent.Of(SessionMsg::kStream))
        if (m.ints.size() > 2 && m.ints[1] >= kFirst && m.ints[1] < kFirst + kCams)
            ++once[size_t(m.ints[1] - kFirst)];
    for (int i = 0; i + 1 < kCams; ++i)
        EXPECT_EQ(once[size_t(i)], 1) << "camera " << kFirst + i;
    EXPECT_EQ(reported(), kCams - 1) << "every camera shown and enabled reported once";
    NextRetry();
    EXPECT_EQ(CSurfRTSP::StunThreadsCounted(), 0) << "the disabled camera asked";
    Property(disabled, kPropEnabled, 1);
    EXPECT_TRUE(WaitFor([&] { return reported() == kCams; }, kGuardS)) << "enabled again, it asks";
}

// Local images of type 43 each start a relay stream thread at their record: at most
// CTURNStream::kMaxThreads run at once (the relay holds every connection open), also across
// retries; removing images ends their threads, and the waiting images start theirs at the
// next retry.
TEST_F(CameraThreads, RelayStreamThreadsPastTheirBoundStartAsOthersEnd)
{
    const int kMax = CTURNStream::kMaxThreads, kMore = 5, kFirst = 500;
    // A relay whose kernel completes every handshake and which never reads or answers.
    const int relay = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(relay, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(relay, 4 * kMax), 0);
    ASSERT_EQ(getsockname(relay, reinterpret_cast<sockaddr*>(&a), &len), 0);
    SetRelayAuthHost(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());

    for (int i = 0; i < kMax + kMore; ++i)
        RelayedImage(kFirst + i, i);
    EXPECT_EQ(CTURNStream::ThreadsRunning(), kMax);
    EXPECT_LE(ThreadsNamed("TURN Stream"), kMax);
    for (int round = 0; round < 3; ++round) {
        NextRetry();
        EXPECT_EQ(CTURNStream::ThreadsRunning(), kMax) << "retry " << round;
    }
    for (int i = 0; i < kMore; ++i)
        Remove(kFirst + i);
    At(m_ms);  // the removed surfaces go
    ASSERT_TRUE(WaitFor([] { return CTURNStream::ThreadsRunning() <= kMax - kMore; }, kGuardS));
    NextRetry();
    EXPECT_EQ(CTURNStream::ThreadsRunning(), kMax) << "the waiting images started theirs";
    EXPECT_LE(ThreadsNamed("TURN Stream"), kMax + kMore) << "(the removed ones' threads may still be ending)";
    wnd.reset();
    EXPECT_TRUE(WaitFor([] { return CTURNStream::ThreadsRunning() == 0; }, kGuardS)) << "their threads end with them";
    SetRelayAuthHost("");
    close(relay);
}

}  // namespace
