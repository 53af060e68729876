#include <epoxy/gl.h>

#include "app/AppDelegate.h"
#include "foundation/Clock.h"
#include "app/Comm.h"
#include "app/ConnectPage.h"
#include "app/InputMap.h"
#include "app/LocalSystems.h"
#include "app/MainWndBridge.h"
#include "app/SleepWatcher.h"
#include "foundation/refused_starts.h"
#include "link/KTServer.h"
#include "link/SysLocator.h"
#include "TestController.h"

#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// Caches that fontconfig keeps for the process, reached through Qt.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "app_shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Settings of each test process stay in a directory of its own.
        static QTemporaryDir config;
        setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return app;
}

// Runs the event loop until done() or the time is up.
template <typename F>
bool SpinUntil(F done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}


std::unique_ptr<CLocalSystem> Sys(const char* name, uint32_t ip, int type = 0, int sub = 0)
{
    return std::unique_ptr<CLocalSystem>(new CLocalSystem(name, ip, 2198, type, sub));
}

// A UDP socket on a free loopback port, where a test plays a controller answering the LAN
// locator; -1 when none can be had.
int LoopbackUdp(sockaddr_in* at)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *at = sockaddr_in{};
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*at);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(at), sizeof(*at)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(at), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// A controller's answer to the LAN locator: address 127.0.0.x given in host order, port 2198.
void SendLocatorReply(int fd, const sockaddr_in& to, socklen_t length, uint32_t address, const char* name)
{
    SysLocatorReply r{};
    r.code = 2;
    r.address = htonl(address);
    r.port = 2198;
    strncpy(r.name, name, sizeof(r.name));
    sendto(fd, &r, sizeof(r), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

// A LAN locator whose queries go to a loopback port where nobody answers.
CNSSysLocator* QuietLocator()
{
    auto* l = new CSysLocator(300);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(9); // discard
    l->SetDestination(to);
    return new CNSSysLocator(l);
}

} // namespace

TEST(LocalSystems, ListingRules)
{
    CManualClock clock(1000000);
    SetSecondsClock(&clock);
    CLocalSystemList list;
    struct Case {
        int type, sub;
        bool listed;
    } cases[] = {{0, 0, true}, {6, 0, true},  {1, 0x80, true}, {2, 0, false}, {5, 0, false},
                 {0, 0x10, false}, {0, 0x20, false}, {0, 0x40, false}, {6, 0x21, false}};
    uint32_t ip = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " sub " << c.sub);
        EXPECT_EQ(c.listed, list.Add(Sys("x", ip++, c.type, c.sub)));
    }
    EXPECT_EQ(3, list.Count());

    // The same address under another name refreshes the first entry only.
    list.Clear();
    EXPECT_TRUE(list.Add(Sys("First", 0x0100007f)));
    clock.AdvanceMs(2000);
    EXPECT_FALSE(list.Add(Sys("Second", 0x0100007f)));
    ASSERT_EQ(1, list.Count());
    EXPECT_EQ("First", list.At(0).Name());
    EXPECT_EQ(-1, list.Find("Second"));
    EXPECT_EQ(0, list.Find("First"));
    EXPECT_EQ(-1, list.Find("first"));

    // Silence: kept at 2.5 s, gone after it.
    clock.AdvanceMs(2500);
    EXPECT_FALSE(list.DropSilent());
    clock.AdvanceMs(10);
    EXPECT_TRUE(list.DropSilent());
    EXPECT_EQ(0, list.Count());
    SetSecondsClock(nullptr);
}

TEST(LocalSystems, RepliesFromTheLocatorAreDecodedAndBounded)
{
    // A responder on loopback answers every query with a reply whose name fills all 28 bytes.
    sockaddr_in at{};
    int responder = LoopbackUdp(&at);
    ASSERT_GE(responder, 0);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        while (!stop) {
            char buf[64];
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            timeval tv{0, 50000};
            setsockopt(responder, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            if (recvfrom(responder, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl) <= 0)
                continue;
            SysLocatorReply r{};
            r.code = 2;
            r.address = htonl(0x7f000005);
            r.port = 2198;
            r.type = 6;
            memset(r.name, 'N', sizeof(r.name));
            r.name[3] = '\x01';
            sendto(responder, &r, sizeof(r), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
    auto* l = new CSysLocator(300);
    l->SetDestination(at);
    CNSSysLocator locator(l);
    std::unique_ptr<CLocalSystem> s;
    for (int i = 0; i < 40 && !s; i++)
        s = locator.FindNextLocalSystem();
    stop = true;
    t.join();
    close(responder);
    ASSERT_TRUE(s);
    EXPECT_EQ(28u, s->Name().size());
    EXPECT_EQ("NNN?", s->Name().substr(0, 4));
    EXPECT_EQ(htonl(0x7f000005), s->IP());
    EXPECT_EQ(2198, s->Port());
    EXPECT_EQ(6, s->Type());
}

TEST(LocalSystems, AReplyIsHeardWhenItArrivedNotWhenTheTickReadIt)
{
    // A responder that answers its first query only after the tick's wait, then goes quiet.
    sockaddr_in at{};
    int responder = LoopbackUdp(&at);
    ASSERT_GE(responder, 0);
    std::atomic<bool> sent{false};
    std::thread t([&] {
        char buf[64];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        timeval tv{10, 0};
        setsockopt(responder, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (recvfrom(responder, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl) <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SendLocatorReply(responder, from, fl, 0x7f000009, "Late");
        sent = true;
    });
    CManualClock clock(2000000);
    SetSecondsClock(&clock);
    auto* l = new CSysLocator(300);
    l->SetDestination(at);
    CNSSysLocator locator(l);
    CLocalSystemList list;
    EXPECT_FALSE(list.Refresh(locator)); // the query goes out; no answer within the wait
    EXPECT_EQ(0, list.Count());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sent && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.join();
    close(responder);
    ASSERT_TRUE(sent.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // it waits in the socket

    clock.AdvanceMs(500); // the next tick reads it: heard between the two ticks
    EXPECT_TRUE(list.Refresh(locator));
    ASSERT_EQ(1, list.Count());
    EXPECT_GE(list.At(0).PingTime(), 2000.0);
    EXPECT_LT(list.At(0).PingTime(), 2000.5);
    // Ticks every 0.5 s: still listed at 2.5 s, since the reply may have come just after the
    // first tick; gone at the first tick more than 2.5 s after it came in, not one later.
    for (double tick = 1.0; tick <= 2.5; tick += 0.5) {
        clock.SetMs(2000000 + uint32_t(tick * 1000));
        list.Refresh(locator);
        EXPECT_EQ(1, list.Count()) << "tick " << tick;
    }
    clock.SetMs(2003000);
    EXPECT_TRUE(list.Refresh(locator));
    EXPECT_EQ(0, list.Count());
    SetSecondsClock(nullptr);
}

namespace {

// Answers one query of the LAN locator on a loopback socket, the one numbered `which` (from 0):
// at once, or, when `held`, only once Release is called. Every other query goes unanswered.
class OneAnswer {
public:
    OneAnswer(int which, bool held) : m_which(which), m_held(held)
    {
        m_fd = LoopbackUdp(&m_at);
        if (m_fd >= 0)
            m_thread = std::thread([this] { Run(); });
    }
    ~OneAnswer()
    {
        Release();
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    const sockaddr_in& Address() const { return m_at; }
    void Release()
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void Run()
    {
        for (int n = 0; !m_stop;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[64];
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            if (recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl) != 8 || n++ != m_which)
                continue;
            if (m_held) {
                std::unique_lock<std::mutex> l(m_lock);
                m_changed.wait(l, [this] { return m_released; });
            }
            SendLocatorReply(m_fd, from, fl, 0x7f00000a, "Heard Once");
        }
    }

    const int m_which;
    const bool m_held;
    int m_fd = -1;
    sockaddr_in m_at{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(LocalSystems, AnEntryGoesAtTheFirstTickMoreThanItsSilenceAfterTheQueryItAnswered)
{
    // Ticks every 0.5 s on the viewer's clock, each sending the LAN query; only the query of
    // the tick at 1.5 s is answered, its reply read within that tick's wait or only by the next
    // tick. Either way the controller was heard at 1.5 s: listed up to the tick at 4.0 s, gone
    // at the first tick more than 2.5 s after, 4.5 s.
    constexpr int kAnswered = 3, kLastListed = 8, kTicks = 12;
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "read one tick late" : "read in its tick");
        OneAnswer responder(kAnswered, late);
        ASSERT_TRUE(responder.Ok());
        CManualClock clock(3000000);
        SetCurrentClock(&clock);
        std::vector<int> listed;
        {
            auto* l = new CSysLocator(300);
            l->SetDestination(responder.Address());
            CNSSysLocator locator(l);
            CLocalSystemList list;
            for (int tick = 0; tick <= kTicks; ++tick) {
                list.Refresh(locator);
                if (list.Count())
                    listed.push_back(tick);
                if (late && tick == kAnswered) {
                    responder.Release(); // it answers now: the reply waits for the next tick
                    pollfd p{l->GetSocket(), POLLIN, 0};
                    ASSERT_EQ(1, poll(&p, 1, 30000));
                }
                clock.AdvanceMs(500);
            }
        }
        SetCurrentClock(nullptr);
        ASSERT_FALSE(listed.empty());
        // A reply in its tick may still come after the wait on a loaded machine.
        if (late)
            EXPECT_EQ(kAnswered + 1, listed.front());
        else
            EXPECT_LE(listed.front(), kAnswered + 1);
        EXPECT_EQ(kLastListed, listed.back());
        EXPECT_EQ(size_t(kLastListed - listed.front() + 1), listed.size());
    }
}

TEST(LocalSystems, AReplyReadAfterAHeldTickCountsFromTheTickItCameAfter)
{
    // The tick at 0 s queries and its answer comes only after the tick's wait; the GUI thread is
    // then held, and the next tick, 2 s later, reads the reply. It was heard just after 0 s, not
    // at 2 s: listed at 2.5 s and gone at the first tick more than 2.5 s after its arrival.
    OneAnswer responder(0, true);
    ASSERT_TRUE(responder.Ok());
    CManualClock clock(5000000);
    SetCurrentClock(&clock);
    {
        auto* l = new CSysLocator(300);
        l->SetDestination(responder.Address());
        CNSSysLocator locator(l);
        CLocalSystemList list;
        timeval before{}, queued{};
        gettimeofday(&before, nullptr);
        EXPECT_FALSE(list.Refresh(locator));
        responder.Release();
        pollfd p{l->GetSocket(), POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000));
        gettimeofday(&queued, nullptr);
        // The most, on the wall clock, by which the reply came after the first tick began.
        const int64_t spanUs = (queued.tv_sec - before.tv_sec) * 1000000LL + (queued.tv_usec - before.tv_usec);
        const uint32_t spanMs = uint32_t(spanUs / 1000) + 2;

        clock.SetMs(5002000);
        EXPECT_TRUE(list.Refresh(locator));
        ASSERT_EQ(1, list.Count());
        EXPECT_GE(list.At(0).PingTime(), 5000.0);
        EXPECT_LE(list.At(0).PingTime(), 5000.0 + spanMs / 1000.0);
        clock.SetMs(5002500);
        EXPECT_FALSE(list.Refresh(locator));
        EXPECT_EQ(1, list.Count());
        clock.SetMs(5002500 + spanMs);
        EXPECT_TRUE(list.Refresh(locator));
        EXPECT_EQ(0, list.Count());
    }
    SetCurrentClock(nullptr);
}

TEST(InputMap, PointerFlagsAndKeys)
{
    EXPECT_EQ(0, PressFlags(Qt::LeftButton, Qt::NoModifier));
    EXPECT_EQ(1, PressFlags(Qt::LeftButton, Qt::ControlModifier));
    EXPECT_EQ(2, PressFlags(Qt::RightButton, Qt::NoModifier));
    EXPECT_EQ(3, PressFlags(Qt::RightButton, Qt::ControlModifier));
    EXPECT_EQ(2, PressFlags(Qt::LeftButton, Qt::MetaModifier));
    EXPECT_EQ(0, PressFlags(Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier));
    EXPECT_EQ(2, DragFlags(Qt::RightButton, Qt::NoModifier));
    EXPECT_EQ(1, DragFlags(Qt::LeftButton, Qt::ControlModifier));

    struct Key {
        int qt;
        KeyTarget target;
        int code;
    } keys[] = {{Qt::Key_Return, kKeyAsChar, 157}, {Qt::Key_Enter, kKeyAsChar, 157},
                {Qt::Key_Backspace, kKeyAsChar, 8}, {Qt::Key_Delete, kKeyAsKey, 46},
                {Qt::Key_Left, kKeyAsKey, 37},      {Qt::Key_Up, kKeyAsKey, 38},
                {Qt::Key_Right, kKeyAsKey, 39},     {Qt::Key_Down, kKeyAsKey, 40},
                {Qt::Key_A, kKeyNotMapped, 0},      {Qt::Key_Tab, kKeyNotMapped, 0}};
    for (const Key& k : keys) {
        int code = 0;
        EXPECT_EQ(k.target, MapKey(k.qt, &code)) << k.qt;
        EXPECT_EQ(k.code, code) << k.qt;
    }
    // Escape, Control with a letter and DEL bring no text to type; the rest is typed, halves of
    // surrogate pairs included.
    for (int unit : {0x1B, 0x01, 0x09, 0x0D, 0x7F, 0x9D})
        EXPECT_TRUE(IsControlChar(unit)) << unit;
    for (int unit : {0x20, 0x61, 0xA0, 0xE9, 0x20AC, 0xD83D, 0xDE00})
        EXPECT_FALSE(IsControlChar(unit)) << unit;
}

class CommTest : public testing::Test {
protected:
    void TearDown() override { CKTComm::ReleaseInstance(); }
};

TEST_F(CommTest, InstanceLifeAndLocalLogin)
{
    EXPECT_FALSE(CKTComm::Connected());
    EXPECT_FALSE(CKTComm::CreateLocalConnectionToIP(htonl(INADDR_LOOPBACK), 1));
    CKTComm::InitInstance();
    void* first = CKTComm::GetInstanceHandle();
    ASSERT_TRUE(first);
    CKTComm::InitInstance();
    EXPECT_EQ(first, CKTComm::GetInstanceHandle());
    EXPECT_EQ(22, GetLoginValue());

    CTestController ctl;
    CTestController::Options o; // a local link logs in with the empty password
    ASSERT_GT(ctl.Start(o), 0);
    ASSERT_TRUE(CKTComm::CreateLocalConnectionToIP(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(ctl.GetPort())));
    EXPECT_TRUE(CKTComm::Connected());
    TestCtlLogin login = ctl.GetLogin();
    EXPECT_TRUE(login.parsed);
    EXPECT_EQ(22, login.loginValue);
    EXPECT_FALSE(login.uuid.empty());
    EXPECT_EQ(login.uuid, login.uuid2);
    EXPECT_FALSE(login.osVersion.empty());
    EXPECT_EQ("Test Controller", CNSMainWnd::GetSystemName());

    CKTComm::Disconnect();
    EXPECT_FALSE(CKTComm::Connected());
    CKTComm::ReleaseInstance();
    EXPECT_FALSE(CKTComm::Connected());
    EXPECT_FALSE(CKTComm::GetInstanceHandle());
    EXPECT_EQ("ERROR", CNSMainWnd::GetSystemName());
    ctl.Stop();
}

class Statuses : public CStatusTarget {
public:
    void SetStatusString(const char* t) override
    {
        std::lock_guard<std::mutex> l(m);
        texts.push_back(t);
    }
    std::mutex m;
    std::vector<std::string> texts;
};

TEST_F(CommTest, RemoteConnectReportsProgressAndFailsWithoutServers)
{
    CKTComm::InitInstance();
    Statuses s;
    // No connect server is configured: the set-up fails and says why.
    EXPECT_FALSE(CKTComm::CreateRemoteConnection(&s, "Nowhere", CCredentials("", "secret")));
    std::lock_guard<std::mutex> l(s.m);
    EXPECT_FALSE(s.texts.empty());
    for (const std::string& t : s.texts)
        EXPECT_EQ(std::string::npos, t.find("secret"));
}

TEST_F(CommTest, CancelEndsALoginThatWaitsForTheController)
{
    App();
    CKTComm::InitInstance();
    CTestController ctl;
    CTestController::Options o;
    o.answerChallenge = false; // the login would wait 5 s for the challenge
    ASSERT_GT(ctl.Start(o), 0);

    CConnectPage page(QuietLocator());
    page.ConnectToAddress(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(ctl.GetPort()), "127.0.0.1");
    EXPECT_EQ(kStateConnecting, page.GetConnectionState());
    ASSERT_TRUE(ctl.WaitForClient(3000));
    auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(page.CancelConnect(3000));
    const std::string printed = testing::internal::GetCapturedStdout();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    // The cancel ended the login, not a silent controller.
    EXPECT_EQ(std::string::npos, printed.find("no answer")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Connection Failed (cancelled)")) << printed;
    EXPECT_EQ(kStateFailed, page.GetConnectionState());
    EXPECT_FALSE(CKTComm::Connected());
    // The next tick enables the controls again and goes back to idle.
    page.OnSearchTimer();
    EXPECT_EQ(kStateIdle, page.GetConnectionState());
    EXPECT_TRUE(page.ConnectButton()->isEnabled());
    ctl.Stop();
}

TEST_F(CommTest, ReleaseDuringAConnectLeavesTheServerToTheThread)
{
    App();
    CKTComm::InitInstance();
    CTestController ctl;
    CTestController::Options o;
    o.answerChallenge = false;
    ASSERT_GT(ctl.Start(o), 0);
    {
        CConnectPage page(QuietLocator());
        page.ConnectToAddress(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(ctl.GetPort()), "127.0.0.1");
        ASSERT_TRUE(ctl.WaitForClient(3000));
        // No cancel: released while the thread is inside the login (sanitizers watch the rest).
        CKTComm::ReleaseInstance();
        EXPECT_FALSE(CKTComm::GetInstanceHandle());
        EXPECT_FALSE(CKTComm::Connected());
        CKTComm::InitInstance(); // a wake meanwhile
        EXPECT_TRUE(CKTComm::GetInstanceHandle());
    } // the page waits for its thread
    EXPECT_TRUE(CKTComm::GetInstanceHandle());
    ctl.Stop();
}

TEST(ConnectPage, SettingsNeverHoldThePassword)
{
    App();
    QSettings user(QStringLiteral("OVIX"), QStringLiteral("OVIX Viewer"));
    user.clear();
    user.sync();
    {
        CConnectPage page(QuietLocator());
        EXPECT_EQ(QStringLiteral("OVIX"), page.NameField()->text());
        EXPECT_TRUE(page.PasswordField()->text().isEmpty()); // no default password configured
        EXPECT_FALSE(page.LegalButton()->isVisibleTo(&page)); // no privacy-policy address
        page.NameField()->setText(QStringLiteral("Home"));
        page.PasswordField()->setText(QStringLiteral("pw-123456"));
        page.SaveSettings();
    }
    user.sync();
    EXPECT_EQ(QStringLiteral("Home"), user.value(QStringLiteral("KTUserName")).toString());
    QFile f(user.fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("pw-123456"));
    user.clear();
}

TEST(ConnectPage, TypingANameSelectsItsRowAndPickingARowFillsTheName)
{
    App();
    QSettings(QStringLiteral("OVIX"), QStringLiteral("OVIX Viewer")).clear();
    CConnectPage page(QuietLocator());
    page.GetList().Add(Sys("Kitchen", 0x0100007f));
    page.GetList().Add(Sys("Garage", 0x0200007f));
    page.Table()->addItem(QStringLiteral("Kitchen"));
    page.Table()->addItem(QStringLiteral("Garage"));
    page.PasswordField()->setText(QStringLiteral("x"));
    page.Table()->setCurrentRow(1);
    EXPECT_EQ(QStringLiteral("Garage"), page.NameField()->text());
    EXPECT_TRUE(page.PasswordField()->text().isEmpty());

    page.SelectLocalSystem(QStringLiteral("Kitchen"));
    EXPECT_EQ(0, page.Table()->currentRow());
    page.SelectLocalSystem(QStringLiteral("Kitche"));
    EXPECT_EQ(-1, page.Table()->currentRow());
}

TEST(ConnectPage, ProgressHasItsPlaceFromTheStartAndRunsOnlyWhileConnecting)
{
    App();
    CKTComm::ReleaseInstance(); // without a comm server the connect fails at once
    CConnectPage page(QuietLocator());
    page.show();
    QCoreApplication::processEvents();
    QRect name = page.NameField()->geometry(), button = page.ConnectButton()->geometry();
    EXPECT_FALSE(page.IsBusy());

    page.ConnectToAddress(htonl(INADDR_LOOPBACK), 1, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(page.IsBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(name, page.NameField()->geometry());
    EXPECT_EQ(button, page.ConnectButton()->geometry());

    // The failure's tick ends the progress; the status line keeps its text and its place.
    EXPECT_TRUE(SpinUntil([&] { return page.GetConnectionState() == kStateIdle; }, 10000));
    EXPECT_FALSE(page.IsBusy());
    EXPECT_EQ(QStringLiteral("Connection Failed"), page.GetStatusText());
    EXPECT_EQ(name, page.NameField()->geometry());
    page.hide();
}

TEST(ConnectPage, AConnectThreadTheSystemRefusesFailsTheConnectAndTheNextOneRuns)
{
    App();
    CKTComm::ReleaseInstance(); // without a comm server a connect that runs fails at once
    CConnectPage page(QuietLocator());
    page.show();
    testing::internal::CaptureStdout();
    {
        RefusedStarts refuse("Connect Thread");
        page.ConnectToAddress(htonl(INADDR_LOOPBACK), 1, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(1, refuse.Refused());
    }
    EXPECT_EQ(QStringLiteral("Connection Failed"), page.GetStatusText());
    // The next tick gives the controls back, as after any failed connect.
    EXPECT_TRUE(SpinUntil([&] { return page.GetConnectionState() == kStateIdle; }, 10000));
    EXPECT_FALSE(page.IsBusy());
    EXPECT_TRUE(page.ConnectButton()->isEnabled());

    page.Connect();
    EXPECT_TRUE(SpinUntil([&] { return page.GetConnectionState() == kStateIdle; }, 10000));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string refused = std::string("Connection Failed (") + strerror(EAGAIN) + ")\n";
    EXPECT_NE(std::string::npos, out.find(refused)) << out;
    EXPECT_NE(std::string::npos, out.find("Connecting...\nConnection Failed (no link)\n", out.find(refused))) << out;
    page.hide();
}

namespace {
std::atomic<int> g_panelCalls{0};
QString g_panelExt;
bool CancelPanel(const QString& ext, QString*)
{
    g_panelExt = ext;
    g_panelCalls++;
    return false;
}
bool ChoosePanel(const QString&, QString* chosen)
{
    g_panelCalls++;
    *chosen = QStringLiteral("/home/u/Bilder/plan \u00e4.png");
    return true;
}
bool NeverAnswered(const QString&, QString*)
{
    ADD_FAILURE() << "the panel ran after the wait was ended";
    return false;
}

// Calls hook on the GUI thread when a queued call reaches the application object, before
// the call runs.
class QueuedCallWatch : public QObject {
public:
    explicit QueuedCallWatch(std::function<void()> hook) : m_hook(std::move(hook))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~QueuedCallWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* to, QEvent* e) override
    {
        if (to == QCoreApplication::instance() && e->type() == QEvent::MetaCall) {
            seen++;
            if (m_hook)
                m_hook();
        }
        return false;
    }
    int seen = 0;

private:
    std::function<void()> m_hook;
};

// How long a core thread may take to end before the test counts it as hung; no answer
// is expected to take near this long.
constexpr int kHangGuardMs = 30000;
} // namespace

TEST(SavePrompt, CancelKeepsTheBufferAndAChoiceIsCopiedTerminated)
{
    App();
    wchar_t buf[8];
    for (wchar_t& c : buf)
        c = L'#';
    const wchar_t ext[] = L"png";
    CNSMainWnd::ReopenGuiWaits();
    CNSMainWnd::SetSavePanel(CancelPanel);
    int result = -1;
    const int before = g_panelCalls.load();
    // From a core thread, answered by the GUI thread's event loop.
    std::thread core([&] { result = CNSMainWnd::SavePrompt(buf, 8, ext); });
    ASSERT_TRUE(SpinUntil([&] { return g_panelCalls.load() == before + 1; }, kHangGuardMs));
    core.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(QStringLiteral("png"), g_panelExt);
    for (wchar_t c : buf)
        EXPECT_EQ(L'#', c);

    CNSMainWnd::SetSavePanel(ChoosePanel);
    std::thread core2([&] { result = CNSMainWnd::SavePrompt(buf, 8, ext); });
    ASSERT_TRUE(SpinUntil([&] { return g_panelCalls.load() == before + 2; }, kHangGuardMs));
    core2.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(std::wstring(L"/home/u"), std::wstring(buf)); // 7 characters and the zero
    CNSMainWnd::SetSavePanel(nullptr);
}

TEST(SavePrompt, ShutdownEndsAWaitingCoreThread)
{
    App();
    CNSMainWnd::ReopenGuiWaits();
    CNSMainWnd::SetSavePanel(NeverAnswered);
    wchar_t buf[16] = {};
    std::atomic<int> result{-1};
    {
        // The question reaches the GUI thread only after the core thread began its wait: the
        // abort comes there, and the question then delivered asks nothing.
        QueuedCallWatch watch([&] {
            EXPECT_EQ(-1, result.load());
            CNSMainWnd::AbortGuiWaits();
        });
        std::thread core([&] { result = CNSMainWnd::SavePrompt(buf, 16, L"txt"); });
        EXPECT_TRUE(SpinUntil([&] { return watch.seen > 0 && result.load() != -1; }, kHangGuardMs));
        if (result.load() == -1)
            CNSMainWnd::AbortGuiWaits(); // hung: free the thread so that the test ends
        core.join();
        EXPECT_EQ(0, result.load());
    }
    CNSMainWnd::ReopenGuiWaits();
    CNSMainWnd::SetSavePanel(nullptr);
}

TEST(SavePrompt, AWaitBegunAfterShutdownEndsAtOnce)
{
    App();
    CNSMainWnd::ReopenGuiWaits();
    CNSMainWnd::SetSavePanel(NeverAnswered);
    CNSMainWnd::AbortGuiWaits();
    wchar_t buf[16] = {};
    std::atomic<int> result{-1};
    // The GUI loop runs here only to show the late question is never asked; at shutdown it
    // would not run at all.
    QueuedCallWatch watch(nullptr);
    std::thread core([&] { result = CNSMainWnd::SavePrompt(buf, 16, L"txt"); });
    EXPECT_TRUE(SpinUntil([&] { return result.load() != -1; }, kHangGuardMs));
    core.join();
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(0, watch.seen);
    std::atomic<int> ran{-1};
    std::thread camera([&] {
        ran = CNSMainWnd::RunOnGui([] { ADD_FAILURE() << "ran on the GUI after shutdown"; }, kHangGuardMs);
    });
    EXPECT_TRUE(SpinUntil([&] { return ran.load() != -1; }, kHangGuardMs));
    camera.join();
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(0, watch.seen);

    // A session's threads starting again may wait on the GUI once more.
    CNSMainWnd::ReopenGuiWaits();
    CNSMainWnd::SetSavePanel(CancelPanel);
    int before = g_panelCalls.load();
    std::thread again([&] { result = CNSMainWnd::SavePrompt(buf, 16, L"txt"); });
    EXPECT_TRUE(SpinUntil([&] { return g_panelCalls.load() == before + 1; }, kHangGuardMs));
    again.join();
    CNSMainWnd::SetSavePanel(nullptr);
}

// ---- sleep and wake through a private bus

namespace {

// A stand-in for logind on the private bus, served on its own thread.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    static int Inhibits()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_inhibits;
    }
    static int ReadEnd()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_readEnd;
    }
public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString&, const QString&)
    {
        std::lock_guard<std::mutex> hold(s_lock);
        int p[2];
        if (pipe(p) != 0)
            return QDBusUnixFileDescriptor();
        if (s_readEnd >= 0)
            close(s_readEnd);
        s_readEnd = p[0];
        QDBusUnixFileDescriptor fd(p[1]);
        close(p[1]);
        s_inhibits++;
        return fd;
    }

private:
    // The slot runs on the service thread, reached through Qt's own locks, which the thread
    // sanitizer does not see: what it shares lives in static storage, set before any thread
    // starts, under a lock of our own (one test in the program uses it).
    static std::mutex s_lock;
    static int s_inhibits;
    static int s_readEnd;
};
std::mutex FakeLogind::s_lock;
int FakeLogind::s_inhibits = 0;
int FakeLogind::s_readEnd = -1;

class PrivateBus {
public:
    bool Start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    QString m_address;

private:
    QProcess m_daemon;
};

// The inhibitor's pipe is closed by the viewer when reading gives end of file.
bool WriterClosed(int readEnd)
{
    int flags = fcntl(readEnd, F_GETFL);
    fcntl(readEnd, F_SETFL, flags | O_NONBLOCK);
    char c;
    return read(readEnd, &c, 1) == 0;
}

} // namespace

TEST(SleepWake, PrepareForSleepTearsDownAndWakeStartsAgain)
{
    App();
    PrivateBus bus;
    if (!bus.Start())
        GTEST_SKIP() << "no dbus-daemon";

    QThread serviceThread;
    serviceThread.start();
    FakeLogind fake;
    fake.moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(bus.m_address, QStringLiteral("fake-logind"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &fake,
                                       QDBusConnection::ExportScriptableSlots));

    QDBusConnection viewerBus = QDBusConnection::connectToBus(bus.m_address, QStringLiteral("viewer"));
    {
        CAppDelegate delegate(nullptr);
        delegate.ApplicationDidFinishLaunching(viewerBus);
        ASSERT_TRUE(delegate.GetSleepWatcher()->IsWatching());
        EXPECT_TRUE(CKTComm::GetInstanceHandle());
        EXPECT_TRUE(CNSMainWnd::HasGraphStore());
        EXPECT_TRUE(delegate.GetSleepWatcher()->HoldsInhibitor());
        EXPECT_EQ(1, fake.Inhibits());
        int firstPipe = fake.ReadEnd();

        auto emitSleep = [&](bool start) {
            QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("PrepareForSleep"));
            m << start;
            service.send(m);
        };
        emitSleep(true);
        ASSERT_TRUE(SpinUntil([] { return !CKTComm::GetInstanceHandle(); }, 3000));
        EXPECT_FALSE(CNSMainWnd::HasGraphStore());
        EXPECT_FALSE(CNSMainWnd::HasMainWnd());
        // The delay inhibitor is given back once the teardown is done.
        EXPECT_TRUE(SpinUntil([&] { return WriterClosed(firstPipe); }, 3000));

        emitSleep(false);
        ASSERT_TRUE(SpinUntil([] { return CKTComm::GetInstanceHandle() != nullptr; }, 3000));
        EXPECT_TRUE(CNSMainWnd::HasGraphStore());
        EXPECT_TRUE(SpinUntil([&] { return fake.Inhibits() == 2; }, 3000));
        EXPECT_TRUE(delegate.GetSleepWatcher()->HoldsInhibitor());
    }
    // Termination released everything.
    EXPECT_FALSE(CKTComm::GetInstanceHandle());
    EXPECT_FALSE(CNSMainWnd::HasGraphStore());
    service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("viewer"));
    serviceThread.quit();
    serviceThread.wait();
    fake.moveToThread(QThread::currentThread());
}

TEST(SleepWake, WithoutLogindNothingHappens)
{
    App();
    PrivateBus bus;
    if (!bus.Start())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection viewerBus = QDBusConnection::connectToBus(bus.m_address, QStringLiteral("viewer2"));
    CSleepWatcher w(viewerBus, [] { FAIL(); }, [] { FAIL(); });
    EXPECT_FALSE(w.HoldsInhibitor());
    QDBusConnection::disconnectFromBus(QStringLiteral("viewer2"));
}

#include "shell_test.moc"
