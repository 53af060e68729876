// Starts the viewer as a user would, on a private X server, against the test controller.
#include <epoxy/gl.h>

#include "app/AppDelegate.h"
#include "app/Comm.h"
#include "app/ConnectPage.h"
#include "app/GLView.h"
#include "app/MainWndBridge.h"
#include "app/child_output_util.h"
#include "media/RtspTestServer.h"
#include "media/audio_test_util.h"
#include "DemoInterface.h"
#include "TestController.h"

#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

// Caches that fontconfig and D-Bus keep for the process, reached through Qt by the connect
// window that some tests run here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for what must come: only a guard against a hang. With the sanitizers on
// a busy machine the viewer can take seconds for a step.
constexpr int kHangGuardMs = 60000;

std::string g_skip; // why the desktop cannot be run here
std::string g_display;
pid_t g_xvfb = -1;

long MsSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The process holding display ":n"'s lock file, or 0.
pid_t LockHolder(const std::string& display)
{
    std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
    long pid = 0;
    lock >> pid;
    return pid_t(pid);
}

// A fresh network namespace with only loopback, then Xvfb inside it.
void SetUpDesktop()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        g_skip = "needs a network namespace of its own (root)";
        return;
    }
    if (system("ip link set lo up") != 0) {
        g_skip = "cannot bring loopback up";
        return;
    }
    // A display number of this process's own: parallel tests each run their own server.
    for (int attempt = 0; attempt < 5 && g_display.empty(); attempt++) {
        std::string display = ":" + std::to_string(200 + (getpid() * 7 + attempt * 131) % 3000);
        g_xvfb = fork();
        if (g_xvfb == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // A bound for a loaded machine; the loop ends as soon as the server answers.
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            if (waitpid(g_xvfb, nullptr, WNOHANG) == g_xvfb) {
                g_xvfb = -1;
                break; // taken or failed: the next number
            }
            // The display's socket file is shared with every namespace: a server another test
            // runs on the same number answers there too. Only the lock names the server ours.
            if (LockHolder(display) != g_xvfb) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                g_display = display;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (g_display.empty() && g_xvfb > 0) {
            kill(g_xvfb, SIGKILL);
            waitpid(g_xvfb, nullptr, 0);
            g_xvfb = -1;
        }
    }
    if (g_display.empty())
        g_skip = "Xvfb did not start";
}

void TearDownDesktop()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
    }
}

// The viewer as a child process; its standard output is collected.
class Viewer {
public:
    bool Start(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_started = Clock::now();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            if (m_trace) {
                dup2(out[1], 2);
                setenv("OVIX_TRACE", "1", 1);
            }
            close(out[0]);
            setenv("DISPLAY", g_display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
            setenv("TMPDIR", m_home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
            if (!m_sleepBus.empty())
                setenv("OVIX_SLEEP_BUS", m_sleepBus.c_str(), 1);
            for (const auto& e : m_env)
                e.second.empty() ? unsetenv(e.first.c_str()) : setenv(e.first.c_str(), e.second.c_str(), 1);
            ExecChild(OVIX_VIEWER_PATH, {OVIX_VIEWER_PATH}, args);
        }
        close(out[1]);
        m_output.Start(out[0]);
        return m_pid > 0;
    }
    ~Viewer() { Stop(); }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_output.Close();
    }
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            m_pid = -1; // reaped: its number may soon be another process's
        return r == 0;
    }
    bool WaitForLine(const std::string& text, int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (m_output.Contains(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string Output() { return m_output.Text(); }
    Clock::time_point Started() const { return m_started; }
    void SetSleepBus(const std::string& address) { m_sleepBus = address; }
    // Trace lines (standard error) go into the output too.
    void SetTrace(bool on) { m_trace = on; }
    // A variable of the viewer's environment; an empty value removes it.
    void SetEnv(const std::string& name, const std::string& value) { m_env.push_back({name, value}); }
    // The scratch directory the viewer has as home, settings and temporary directory.
    std::string Home() const { return m_home.c_str(); }
    // The exit status once the viewer ended within the time; -1 otherwise.
    int Wait(int ms)
    {
        int status = 0;
        if (m_pid <= 0 || !::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms, 10))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    ChildOutput m_output;
    ChildHome m_home{"ovix-desktop"};
    std::string m_sleepBus;
    std::vector<std::pair<std::string, std::string>> m_env;
    bool m_trace = false;
    Clock::time_point m_started;
};

// Windows come and go while the test looks at them: such errors are not failures.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class X {
public:
    X() : m_d(nullptr)
    {
        if (g_display.empty())
            return;
        XSetErrorHandler(IgnoreXError);
        auto end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (!(m_d = XOpenDisplay(g_display.c_str())) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~X()
    {
        if (m_d)
            XCloseDisplay(m_d);
    }
    Display* D() { return m_d; }

    // A mapped top-level window whose title starts with the text; 0 when none.
    Window Find(const std::string& prefix, bool exact)
    {
        Window root = DefaultRootWindow(m_d), r, p, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(m_d, root, &r, &p, &children, &n))
            return 0;
        for (unsigned i = 0; i < n && !found; i++) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_d, children[i], &a) || a.map_state != IsViewable)
                continue;
            std::string title = Title(children[i]);
            if (exact ? title == prefix : title.compare(0, prefix.size(), prefix) == 0)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }
    Window WaitFor(const std::string& prefix, bool exact, int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (Window w = Find(prefix, exact))
                return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    bool WaitGone(const std::string& prefix, int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (!Find(prefix, false))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string Title(Window w)
    {
        Atom utf8 = XInternAtom(m_d, "UTF8_STRING", False);
        Atom name = XInternAtom(m_d, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return title;
    }
    // As a window manager would on the close button.
    void Close(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_d, w, False, NoEventMask, &e);
        XFlush(m_d);
    }
    // 0xRRGGBB at (x, y) of the window.
    uint32_t Pixel(Window w, int x, int y)
    {
        XImage* img = XGetImage(m_d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return 0xffffffff;
        uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
        XDestroyImage(img);
        return p;
    }
    // How many pixels of the w x h area at (x, y) of the window are near 0xRRGGBB.
    int CountNear(Window w, int x, int y, int width, int height, uint32_t rgb)
    {
        XImage* img = XGetImage(m_d, w, x, y, width, height, AllPlanes, ZPixmap);
        if (!img)
            return -1;
        int n = 0;
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++) {
                uint32_t p = static_cast<uint32_t>(XGetPixel(img, i, j));
                int d = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    d = std::max(d, abs(int((p >> shift) & 0xff) - int((rgb >> shift) & 0xff)));
                n += d < 48;
            }
        XDestroyImage(img);
        return n;
    }

private:
    Display* m_d;
};

void EnsureApp()
{
    setenv("DISPLAY", g_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "app_desktop_tests";
    static char* argv[] = {name, nullptr};
    // Widgets too: some tests run the connect window in this process.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// A controller that runs the demo: the demo answers every message of the viewer.
CTestController::Options AnsweredBy(CDemoScreen& demo)
{
    CTestController::Options o;
    o.answer = [&demo](const TestCtlMessage& m) { return demo.Answer(m.msgId, m.payload); };
    return o;
}

// A controller that sends the demo screen once the session started.
CTestController::Options PlayedDemo()
{
    CTestController::Options o;
    o.play = DemoInterface(1024, 576);
    o.playAfterId = 20000;
    return o;
}

class Desktop : public testing::Test {
protected:
    void SetUp() override
    {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
        ASSERT_TRUE(x.D()) << "cannot open " << g_display;
    }
    X x;
};

TEST_F(Desktop, StartsWithTheConnectWindow)
{
    Viewer v;
    ASSERT_TRUE(v.Start({}));
    Window w = x.WaitFor("OVIX Viewer", true, 20000);
    ASSERT_NE(0u, w) << v.Output();
    printf("start to connect window: %ld ms\n", MsSince(v.Started()));
    EXPECT_TRUE(v.WaitForLine("App Finished Launching", kHangGuardMs));
    EXPECT_TRUE(v.Running());
}

TEST_F(Desktop, WithoutADisplayItSaysSoAndFails)
{
    std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + OVIX_VIEWER_PATH +
                      " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    int rc = pclose(p);
    EXPECT_NE(0, WEXITSTATUS(rc));
    EXPECT_NE(std::string::npos, std::string(buf, n).find("no display"));
}

TEST_F(Desktop, ConnectsToTheControllerGivenAsArgument)
{
    CTestController ctl;
    CTestController::Options o;
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    ASSERT_TRUE(ctl.WaitForLogin(20000)) << v.Output();
    EXPECT_TRUE(v.WaitForLine("Connection Successful", kHangGuardMs)) << v.Output();
#if !__has_include("ui/MainWnd.h")
    EXPECT_TRUE(v.WaitForLine("ERROR: Can't create client session", kHangGuardMs)) << v.Output();
    EXPECT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
#else
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, kHangGuardMs);
    ASSERT_NE(0u, viewer) << v.Output();
    EXPECT_TRUE(v.Running());
    // Closing the viewer brings back the connect window and the application stays.
    x.Close(viewer);
    EXPECT_TRUE(v.WaitForLine("Viewer Window Closed...", kHangGuardMs)) << v.Output();
    EXPECT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs));
    EXPECT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
    EXPECT_TRUE(v.Running());
#endif
    ctl.Stop();
}

// logind on a private bus, answering on a thread of its own.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString&, const QString&)
    {
        int p[2];
        if (pipe(p) != 0)
            return QDBusUnixFileDescriptor();
        QDBusUnixFileDescriptor fd(p[1]);
        close(p[1]);
        close(p[0]);
        return fd;
    }
};

#if __has_include("ui/MainWnd.h")
bool IsColour(uint32_t pixel, int sentBGR)
{
    // Sent as 0xBBGGRR; the screen gives 0xRRGGBB. Allow a little for blending.
    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    int er = sentBGR & 0xff, eg = (sentBGR >> 8) & 0xff, eb = (sentBGR >> 16) & 0xff;
    return abs(r - er) < 24 && abs(g - eg) < 24 && abs(b - eb) < 24;
}

TEST_F(Desktop, TheDemoIsDrawnAndAClickReachesTheController)
{
    CTestController ctl;
    CTestController::Options o = PlayedDemo();
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    ASSERT_TRUE(v.WaitForLine("Connecting...", 20000)) << v.Output();
    Clock::time_point connect = Clock::now();
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, kHangGuardMs);
    ASSERT_NE(0u, viewer) << v.Output();

    std::vector<DemoTile> tiles = DemoTiles(1024, 576);
    const DemoTile& button = tiles[3];
    int cx = button.x + button.width / 2, cy = button.y + button.height / 2;
    auto end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!IsColour(x.Pixel(viewer, cx, cy), button.colour) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(IsColour(x.Pixel(viewer, cx, cy), button.colour)) << std::hex << x.Pixel(viewer, cx, cy);
    printf("connect to first demo frame: %ld ms\n", MsSince(connect));
    EXPECT_TRUE(IsColour(x.Pixel(viewer, 5, 300), tiles[0].colour)) << std::hex << x.Pixel(viewer, 5, 300);
    EXPECT_TRUE(IsColour(x.Pixel(viewer, 5, 5), tiles[1].colour)) << std::hex << x.Pixel(viewer, 5, 5);
    EXPECT_TRUE(IsColour(x.Pixel(viewer, tiles[4].x + 10, cy), tiles[4].colour));

    // The title and the labels are drawn as text: white strokes inside their rectangles,
    // while the tiles around them keep their own colour.
    for (const DemoText& t : DemoTexts(1024, 576)) {
        const DemoTile* tile = nullptr;
        for (const DemoTile& d : tiles)
            if (d.id == t.tile)
                tile = &d;
        ASSERT_NE(nullptr, tile);
        int tx = tile->x + t.x, ty = tile->y + t.y, white = 0;
        end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while ((white = x.CountNear(viewer, tx, ty, t.width, t.height, 0xffffff)) < 20 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(white, 20) << t.text;
        EXPECT_LT(white, t.width * t.height / 4) << t.text;
    }

    // A click on the clickable tile: a press and a release report reach the controller.
    std::string click = "DISPLAY=" + g_display + " xdotool mousemove --window " + std::to_string(viewer) + " " +
                        std::to_string(cx) + " " + std::to_string(cy) + " click 1";
    ASSERT_EQ(0, system(click.c_str()));
    end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (ctl.CountReceived(20204) < 2 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(2, ctl.CountReceived(20204)) << v.Output();
    std::vector<int> pressed;
    for (const TestCtlMessage& m : ctl.Received())
        if (m.msgId == 20204 && m.payload.size() >= 12) {
            int32_t surf, state;
            memcpy(&surf, &m.payload[4], 4);
            memcpy(&state, &m.payload[8], 4);
            EXPECT_EQ(button.id, surf);
            pressed.push_back(state);
        }
    EXPECT_EQ((std::vector<int>{1, 0}), pressed);

    // A secondary-button click is released too, so nothing stays pressed.
    click = "DISPLAY=" + g_display + " xdotool click 3";
    ASSERT_EQ(0, system(click.c_str()));
    end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (ctl.CountReceived(20204) < 4 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> states;
    for (const TestCtlMessage& m : ctl.Received())
        if (m.msgId == 20204 && m.payload.size() >= 12) {
            int32_t state;
            memcpy(&state, &m.payload[8], 4);
            states.push_back(state);
        }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(0, states.back());

    // A new window size reaches the session, which tells the controller its layout size.
    int before = ctl.CountReceived(20200);
    XResizeWindow(x.D(), viewer, 800, 500);
    XFlush(x.D());
    end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    bool seen = false;
    while (!seen && Clock::now() < end) {
        for (const TestCtlMessage& m : ctl.Received())
            if (m.msgId == 20200 && m.payload.size() >= 12) {
                int32_t w, h; // after the layout index
                memcpy(&w, &m.payload[4], 4);
                memcpy(&h, &m.payload[8], 4);
                seen = seen || (w == 800 && h == 500);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << "20200 before " << before << " now " << ctl.CountReceived(20200);
    ctl.Stop();
}


TEST_F(Desktop, SleepEndsTheSessionAndWakeClosesTheViewer)
{
    EnsureApp();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(kHangGuardMs) || !daemon.waitForReadyRead(kHangGuardMs))
        GTEST_SKIP() << "no dbus-daemon";
    QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QThread serviceThread;
    serviceThread.start();
    FakeLogind fake;
    fake.moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-logind"));
    // On every way out, a failed check's too: a QThread destroyed while it runs aborts the test.
    struct ServiceEnd {
        QDBusConnection& service;
        QThread& thread;
        FakeLogind& fake;
        QProcess& daemon;
        ~ServiceEnd()
        {
            service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
            thread.quit();
            thread.wait();
            fake.moveToThread(QThread::currentThread());
            daemon.terminate();
            daemon.waitForFinished(kHangGuardMs);
        }
    } serviceEnd{service, serviceThread, fake, daemon};
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &fake,
                                       QDBusConnection::ExportScriptableSlots));
    auto emitSleep = [&](bool start) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << start;
        service.send(m);
    };

    CTestController ctl;
    CTestController::Options o = PlayedDemo();
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    v.SetSleepBus(address.toStdString());
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    ASSERT_NE(0u, x.WaitFor("OVIX Viewer: Test Controller", true, 20000)) << v.Output();

    emitSleep(true);
    ASSERT_TRUE(v.WaitForLine("receiveSleepNote", kHangGuardMs)) << v.Output();
    emitSleep(false);
    ASSERT_TRUE(v.WaitForLine("receiveWakeNote", kHangGuardMs)) << v.Output();
    Clock::time_point woke = Clock::now();
    EXPECT_TRUE(v.WaitForLine("Connection Closed", kHangGuardMs)) << v.Output();
    EXPECT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs));
    printf("wake to viewer closed: %ld ms\n", MsSince(woke));
    EXPECT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
    EXPECT_TRUE(v.Running());
    v.Stop();
    ctl.Stop();
}

TEST_F(Desktop, ADroppedLinkClosesTheViewer)
{
    CTestController ctl;
    CTestController::Options o;
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    ASSERT_NE(0u, x.WaitFor("OVIX Viewer: Test Controller", true, 20000)) << v.Output();
    ctl.DropClient();
    EXPECT_TRUE(v.WaitForLine("Connection Closed", kHangGuardMs)) << v.Output();
    EXPECT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs));
    EXPECT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
    EXPECT_TRUE(v.Running());
    ctl.Stop();
}

// What the viewer's process used of the processor so far, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    // Fields after the command name, which ends with the last ')': utime and stime are the
    // 12th and 13th of them.
    const char* p = strrchr(buf, ')');
    if (!p || static_cast<size_t>(p - buf) >= n)
        return -1;
    long v[13] = {};
    char state;
    if (sscanf(p + 2, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &v[0], &v[1], &v[2], &v[3],
               &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) != 13)
        return -1;
    return v[10] + v[11];
}

// The pixels of a rectangle of the window, for comparing what is drawn there.
std::vector<uint32_t> Grab(X& x, Window w, int left, int top, int width, int height)
{
    std::vector<uint32_t> out;
    XImage* img = XGetImage(x.D(), w, left, top, width, height, AllPlanes, ZPixmap);
    if (!img)
        return out;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            out.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)) & 0xffffff);
    XDestroyImage(img);
    return out;
}

template <class F>
bool WaitUntil(F done, int ms)
{
    return ::WaitUntil(done, ms, 10);
}

// 40 text entries shown and withdrawn (20132 + 20133): 2,080 bytes of messages, each of which
// waits for its slide while the session runs.
void SendTextEntryBurst(CTestController& ctl)
{
    auto i32 = [](std::vector<uint8_t>& v, int32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
    };
    auto str = [&i32](std::vector<uint8_t>& v, const char* s) {
        const int n = int(strlen(s));
        i32(v, n);
        v.insert(v.end(), s, s + n);
        v.resize(v.size() + size_t(-n & 3), 0);
    };
    std::vector<uint8_t> show;
    i32(show, 7);
    str(show, "Name");
    str(show, "x");
    for (int id : {0, 0, 0, 0})
        i32(show, id);
    for (int i = 0; i < 40; ++i) {
        ctl.SendMessage(0, 20132, show);
        ctl.SendMessage(0, 20133, {});
    }
}

TEST_F(Desktop, BehindABurstOfTextEntriesAQuitEndsAtOnceAndADroppedLinkClosesTheViewer)
{
    // Each withdrawn entry would wait up to 2 s for a slide that no render thread draws any
    // more: 154 s to quit before. The quit's bound is far above what a loaded machine needs and
    // far below that. A dropped link comes after the entries sent before it: they slide in and
    // out while the render thread still runs (some 20 s), then the viewer closes.
    enum { kQuit, kDropped };
    for (int end : {kQuit, kDropped}) {
        SCOPED_TRACE(end == kQuit ? "Ctrl+Q" : "link dropped");
        CTestController ctl;
        CTestController::Options o;
        ASSERT_GT(ctl.Start(o), 0);
        Viewer v;
        ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
        Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
        ASSERT_NE(0u, viewer) << v.Output();
        SendTextEntryBurst(ctl);
        const Clock::time_point asked = Clock::now();
        if (end == kQuit) {
            // The pointer in the window gives it the keyboard, as there is no window manager.
            const std::string w = std::to_string(viewer);
            const std::string key = "DISPLAY=" + g_display + " xdotool mousemove --window " + w +
                                    " 20 20 windowfocus --sync " + w + " key ctrl+q";
            ASSERT_EQ(0, system(key.c_str()));
            EXPECT_TRUE(WaitUntil([&] { return !v.Running(); }, 30000)) << v.Output();
        } else {
            ctl.DropClient();
            EXPECT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs)) << v.Output();
            EXPECT_TRUE(v.Running());
        }
        printf("%s: %ld ms\n", end == kQuit ? "quit" : "session window closed", MsSince(asked));
        ctl.Stop();
    }
}

TEST_F(Desktop, TheDemoAnswersPressesAndResizesAndStaysConnected)
{
    CTestController ctl;
    CDemoScreen demo;
    ASSERT_GT(ctl.Start(AnsweredBy(demo)), 0); // pings every 2 s, as a controller does
    Viewer v;
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    Clock::time_point up = Clock::now();

    std::vector<DemoTile> tiles = DemoTiles(1024, 576);
    const DemoTile& button = tiles[3];
    int cx = button.x + button.width / 2, cy = button.y + button.height / 2;
    ASSERT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, cx, cy), button.colour); }, 20000))
        << std::hex << x.Pixel(viewer, cx, cy);
    const DemoText counter = DemoTexts(1024, 576).back();
    auto counterPixels = [&] { return Grab(x, viewer, counter.x, counter.y, counter.width, counter.height); };
    std::vector<uint32_t> before = counterPixels();

    // Held down, the tile shows it is pressed and the counter counts; let go, it is itself again.
    std::string at = "DISPLAY=" + g_display + " xdotool mousemove --window " + std::to_string(viewer) + " " +
                     std::to_string(cx) + " " + std::to_string(cy);
    ASSERT_EQ(0, system((at + " mousedown 1").c_str()));
    EXPECT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, cx, cy), kDemoPressedColour); }, kHangGuardMs))
        << std::hex << x.Pixel(viewer, cx, cy);
    EXPECT_TRUE(WaitUntil([&] { return counterPixels() != before; }, kHangGuardMs));
    ASSERT_EQ(0, system(("DISPLAY=" + g_display + " xdotool mouseup 1").c_str()));
    EXPECT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, cx, cy), button.colour); }, kHangGuardMs))
        << std::hex << x.Pixel(viewer, cx, cy);

    // The floor plan in the "Lights" tile: a tap on its middle room (the plan's centre stays in
    // the view's middle however it is tilted and turned) turns that room's light on.
    const DemoTile& lights = tiles[2];
    const DemoPlanRect plan = DemoPlanViewRect(lights.width, lights.height);
    const int px = lights.x + plan.x + plan.width / 2, py = lights.y + plan.y + plan.height / 2;
    EXPECT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, px, py), kDemoRoomOff); }, kHangGuardMs))
        << std::hex << x.Pixel(viewer, px, py);
    std::string tap = "DISPLAY=" + g_display + " xdotool mousemove --window " + std::to_string(viewer) + " " +
                      std::to_string(px) + " " + std::to_string(py) + " click 1";
    ASSERT_EQ(0, system(tap.c_str()));
    EXPECT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, px, py), kDemoRoomOn); }, kHangGuardMs))
        << std::hex << x.Pixel(viewer, px, py);

    // A larger window: the screen is laid out again for it, not left in the top-left corner.
    XResizeWindow(x.D(), viewer, 1200, 700);
    XFlush(x.D());
    std::vector<DemoTile> large = DemoTiles(1200, 700);
    const DemoTile& right = large[4];
    int rx = right.x + right.width / 2, ry = right.y + right.height / 2;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return IsColour(x.Pixel(viewer, rx, ry), right.colour) &&
                   IsColour(x.Pixel(viewer, 1190, 650), large[0].colour); // right of the last tab
        },
        20000))
        << std::hex << x.Pixel(viewer, rx, ry) << " " << x.Pixel(viewer, 1190, 650);

    // Pings keep the link up: the session is still there after 30 s, its pings echoed.
    while (MsSince(up) < 30000 && v.Running() && x.Find("OVIX Viewer: Test Controller", true))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(MsSince(up), 30000);
    EXPECT_NE(0u, x.Find("OVIX Viewer: Test Controller", true));
    EXPECT_EQ(std::string::npos, v.Output().find("Connection Closed")) << v.Output();
    EXPECT_GE(ctl.CountReceived(20155), 5) << "pings sent " << ctl.GetPingsSent();
    EXPECT_EQ(1, ctl.GetConnections());
    ctl.Stop();
}

TEST_F(Desktop, ANormalSessionEndPassesEveryInternalCheck)
{
    // Closed by the user, ended by the controller dropping the link, and closed by the
    // viewer when a controller falls silent.
    enum { kClosed, kDropped, kSilent };
    for (int end : {kClosed, kDropped, kSilent}) {
        SCOPED_TRACE(end == kClosed ? "window closed" : end == kDropped ? "link dropped" : "controller silent");
        CTestController ctl;
        CTestController::Options o = PlayedDemo();
        if (end == kSilent)
            o.pingMs = 0;
        ASSERT_GT(ctl.Start(o), 0);
        Viewer v;
        v.SetTrace(true);
        ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
        Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
        ASSERT_NE(0u, viewer) << v.Output();
        const DemoTile button = DemoTiles(1024, 576)[3];
        int cx = button.x + button.width / 2, cy = button.y + button.height / 2;
        ASSERT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, cx, cy), button.colour); }, 20000));
        if (end == kDropped)
            ctl.DropClient();
        else if (end == kClosed)
            x.Close(viewer);
        // Silence closes the link after 10 s without a message.
        ASSERT_TRUE(v.WaitForLine(end == kClosed ? "Viewer Window Closed..." : "Connection Closed", 30000))
            << v.Output();
        ASSERT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the session's threads wind down
        EXPECT_EQ(std::string::npos, v.Output().find("assertion:")) << v.Output();
        ctl.Stop();
    }
}

TEST_F(Desktop, TheIdleConnectWindowAfterASessionCostsNothing)
{
    CTestController ctl;
    CTestController::Options o = PlayedDemo();
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    ASSERT_TRUE(v.Start({"127.0.0.1:" + std::to_string(ctl.GetPort())}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    x.Close(viewer);
    ASSERT_TRUE(v.WaitForLine("Viewer Window Closed...", kHangGuardMs)) << v.Output();
    ASSERT_NE(0u, x.WaitFor("OVIX Viewer", true, kHangGuardMs));
    long hz = sysconf(_SC_CLK_TCK);
    // The session's threads wind down first, which takes longer on a loaded machine: until a
    // second passes that costs next to nothing (at most 30 s; a busy window never gets there).
    for (int i = 0; i < 30; ++i) {
        const long before = CpuTicks(v.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if ((CpuTicks(v.Pid()) - before) * 1000 / hz < 20)
            break;
    }
    long t0 = CpuTicks(v.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long used = CpuTicks(v.Pid()) - t0;
    ASSERT_GE(t0, 0);
    printf("idle connect window: %ld ms of processor time in 5 s\n", used * 1000 / hz);
    // The half-second LAN poll costs next to nothing; a running busy bar costs 4 % and more.
    EXPECT_LT(used * 1000 / hz, 100);
    EXPECT_TRUE(v.Running());
    ctl.Stop();
}

// xdotool on the test's display; true when it succeeded.
bool Xdotool(const std::string& args) { return system(("DISPLAY=" + g_display + " xdotool " + args).c_str()) == 0; }

std::string At(Window w, int x, int y)
{
    return "mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y);
}

std::string Port(const CTestController& ctl) { return "127.0.0.1:" + std::to_string(ctl.GetPort()); }

// The 16-bit samples of a file that rise above quiet.
size_t LoudSamples(const std::vector<uint8_t>& pcm)
{
    size_t n = 0;
    for (int16_t v : audiotest::Samples(pcm))
        n += abs(int(v)) > 1000;
    return n;
}

// A sanitizer build's viewer: the leaks of system libraries at its exit are not what these
// tests look at; its exit status is.
void IgnoreLeaksAtExit(Viewer& v)
{
    const char* asan = getenv("ASAN_OPTIONS");
    v.SetEnv("ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
}

// Closes the viewer window, then the connect window, which ends the program; its exit
// status, or -1 when it did not end.
int CloseBothWindows(X& x, Viewer& v, Window viewer)
{
    x.Close(viewer);
    EXPECT_TRUE(v.WaitForLine("Connection Closed", kHangGuardMs)) << v.Output();
    Window connect = x.WaitFor("OVIX Viewer", true, kHangGuardMs);
    EXPECT_NE(0u, connect);
    x.Close(connect);
    return v.Wait(20000);
}

// Ctrl+W, Ctrl+Q and a lost link (dropped, or only the controller's sending ended) while the
// controller's 30 s of PCM (one 5013) play, with and without queue mode: the message in hand
// is refused the rest at once. The device file tells:
// a stop that waited for the message would have let all but the player's 10 s play first.
TEST_F(Desktop, AStopEndsTheControllersSoundAtOnce)
{
    constexpr int kBytes = 30 * 32000;  // 16 kHz, 16-bit mono
    enum { kClose, kQuit, kDropped, kSendingEnded };
    for (bool queued : {false, true}) {
        for (int end : {kClose, kQuit, kDropped, kSendingEnded}) {
            const char* name = end == kClose          ? "Ctrl+W"
                               : end == kQuit         ? "Ctrl+Q"
                               : end == kDropped      ? "link dropped"
                                                      : "controller's sending ended";
            SCOPED_TRACE(testing::Message() << name << (queued ? ", queue mode" : ""));
            CTestController ctl;
            ASSERT_GT(ctl.Start(CTestController::Options()), 0);
            Viewer v;
            const std::string audio = v.Home() + "/audio.raw";
            v.SetEnv("SDL_AUDIODRIVER", "disk");
            v.SetEnv("SDL_DISKAUDIOFILE", audio);
            IgnoreLeaksAtExit(v);
            ASSERT_TRUE(v.Start({Port(ctl)}));
            Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
            ASSERT_NE(0u, viewer) << v.Output();
            if (queued) {
                ASSERT_TRUE(ctl.SendMessage(0, 20151, {1, 0, 0, 0}));
            }
            std::vector<uint8_t> open = {1, 0, 1, 0};  // PCM, mono
            CTestController::PutInt32(open, 16000);
            CTestController::PutInt32(open, 32000);
            open.insert(open.end(), {2, 0, 16, 0, 0, 0, 0, 0});
            CTestController::PutInt32(open, kBytes);
            CTestController::PutInt32(open, 0);
            ASSERT_TRUE(ctl.SendMessage(0, 5067, open));
            std::vector<uint8_t> pcm(kBytes);
            for (size_t i = 0; i < pcm.size(); i += 2) {
                pcm[i] = 0;
                pcm[i + 1] = (i / 32) % 2 ? 0x40 : 0xc0;  // a 500 Hz square wave
            }
            ASSERT_TRUE(ctl.SendMessage(0, 5013, pcm));
            ASSERT_TRUE(WaitUntil([&] { return LoudSamples(audiotest::ReadFile(audio)) > 0; }, kHangGuardMs))
                << v.Output();
            const Clock::time_point asked = Clock::now();
            const std::string w = std::to_string(viewer);
            if (end == kDropped) {
                ctl.DropClient();
            } else if (end == kSendingEnded) {
                ctl.CloseSending();  // a FIN alone: the viewer's messages still go through
            } else {
                ASSERT_TRUE(Xdotool("mousemove --window " + w + " 20 20 windowfocus --sync " + w + " key " +
                                    (end == kQuit ? "ctrl+q" : "ctrl+w")));
            }
            if (end != kQuit) {
                ASSERT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs)) << v.Output();
                printf("%s%s: viewer window gone after %ld ms\n", name, queued ? " (queue mode)" : "", MsSince(asked));
                Window connect = x.WaitFor("OVIX Viewer", true, kHangGuardMs);
                ASSERT_NE(0u, connect);
                const Clock::time_point quit = Clock::now();
                ASSERT_TRUE(Xdotool("mousemove --window " + std::to_string(connect) + " 20 20 windowfocus --sync " +
                                    std::to_string(connect) + " key ctrl+q"));
                EXPECT_EQ(0, v.Wait(kHangGuardMs)) << v.Output();
                printf("  then Ctrl+Q on the connect window: %ld ms\n", MsSince(quit));
            } else {
                EXPECT_EQ(0, v.Wait(kHangGuardMs)) << v.Output();
                printf("%s%s: viewer ended after %ld ms\n", name, queued ? " (queue mode)" : "", MsSince(asked));
            }
            EXPECT_LT(LoudSamples(audiotest::ReadFile(audio)), size_t(kBytes / 2 / 2)) << "half of it played";
            ctl.Stop();
        }
    }
}

// A controller that stops reading its link while the viewer answers it: 40 content updates
// (20125), each holding 32,768 records for a surface the viewer does not have, are answered
// with 32,768 acknowledgements (20203) each, 15 MB in all, which the link's buffers and the
// send queue cannot hold. The thread answering (the link's own, or the worker in queue mode)
// waits for room. Or 60 20131s asking widths of 60,000 empty strings each, whose 240 kB replies
// the thread measures under the draw lock and sends after it. A press on the demo's clickable
// tile, which the GUI thread reports, must not freeze the window: the Ctrl+W after it closes the
// viewer window. Ctrl+Q, Ctrl+W and the window's close end the session while the controller still
// reads nothing: the stop ends the wait, so it returns at all.
// The send buffers of the test's network namespace, set for a scope: fixed and small, so that
// a link whose peer stops reading takes nothing more as soon as they are full.
class SendBuffers {
public:
    explicit SendBuffers(const char* value)
    {
        std::ifstream in(kPath);
        std::getline(in, m_saved);
        m_set = !m_saved.empty() && Write(value);
    }
    ~SendBuffers()
    {
        if (m_set)
            Write(m_saved.c_str());
    }
    bool Set() const { return m_set; }

private:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/tcp_wmem";
    static bool Write(const char* value)
    {
        std::ofstream out(kPath);
        out << value << "\n";
        out.close();
        return !out.fail();
    }
    std::string m_saved;
    bool m_set = false;
};

enum StopEnd { kPress, kQuit, kClose, kWindowClosed };
// What the controller asks while it reads nothing: content updates, whose acknowledgements the
// link's thread sends without a lock; or widths of 60,000 empty strings (20131), 60 times, whose
// replies (240 kB each) it measures under the draw lock.
enum StopBurst { kAcks, kWidths };

// Each way a user ends the session, with and without queue mode: a case a test, since each
// starts a viewer of its own (under the sanitizers, several seconds each).
using StopParam = std::tuple<bool, StopEnd, StopBurst>;  // queue mode, how the session ends, what is asked
class DesktopStop : public Desktop, public testing::WithParamInterface<StopParam> {};

TEST_P(DesktopStop, AControllerThatStopsReadingNeitherFreezesTheWindowNorHoldsAStop)
{
    // Else the viewer's send buffer grows to megabytes once the controller's is full, and the
    // link keeps taking bytes for a while.
    SendBuffers buffers("4096 16384 16384");
    ASSERT_TRUE(buffers.Set());
    const bool queued = std::get<0>(GetParam());
    const StopEnd end = std::get<1>(GetParam());
    const StopBurst burstKind = std::get<2>(GetParam());
    const char* name = end == kPress   ? "a press, then Ctrl+W"
                       : end == kQuit  ? "Ctrl+Q"
                       : end == kClose ? "Ctrl+W"
                                       : "the window closed";
    SCOPED_TRACE(testing::Message() << name << (queued ? ", queue mode" : "")
                                    << (burstKind == kWidths ? ", widths" : ""));
    CTestController ctl;
    CTestController::Options o = PlayedDemo();
    // Fixed and small too.
    o.receiveBuffer = 16384;
    ASSERT_GT(ctl.Start(o), 0);
    Viewer v;
    v.SetTrace(true);
    IgnoreLeaksAtExit(v);
    ASSERT_TRUE(v.Start({Port(ctl)}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    // The demo's clickable tile, whose press the GUI thread reports.
    const DemoTile button = DemoTiles(1024, 576)[3];
    const int cx = button.x + button.width / 2, cy = button.y + button.height / 2;
    ASSERT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, cx, cy), button.colour); }, kHangGuardMs));
    if (queued) {
        ASSERT_TRUE(ctl.SendMessage(0, 20151, {1, 0, 0, 0}));
    }
    ctl.StopReading();
    // The controller's own sends block once the viewer reads no more: they come from a
    // thread of their own, which the viewer's end of the link lets go (or its end, when
    // the test fails).
    struct Burst {
        Viewer& v;
        std::thread t;
        ~Burst()
        {
            if (!t.joinable())
                return;
            if (v.Running())
                kill(v.Pid(), SIGKILL);
            t.join();
        }
    } burst{v, std::thread([&ctl, burstKind] {
        for (int i = 0; i < (burstKind == kAcks ? 40 : 60); ++i) {
            std::vector<uint8_t> m;
            if (burstKind == kAcks) {
                CTestController::PutInt32(m, 1000000 + i);  // no such surface; none purged
                m.resize(32768 * 8);
            } else {
                for (int v : {i, 0, 12, 60000})
                    CTestController::PutInt32(m, v);
                m.resize(m.size() + 4 * 60000);  // empty strings
            }
            if (!ctl.SendMessage(burstKind == kAcks ? 32767 : 0, burstKind == kAcks ? 20125 : 20131, m))
                return;
        }
    })};
    ASSERT_TRUE(v.WaitForLine("the send queue is full", kHangGuardMs)) << v.Output();
    const Clock::time_point asked = Clock::now();
    const std::string w = std::to_string(viewer);
    if (end == kPress) {
        ASSERT_TRUE(Xdotool(At(viewer, cx, cy) + " click 1"));
        ASSERT_TRUE(Xdotool("mousemove --window " + w + " 20 20 windowfocus --sync " + w + " key ctrl+w"));
    } else if (end == kWindowClosed) {
        x.Close(viewer);
    } else {
        ASSERT_TRUE(Xdotool("mousemove --window " + w + " 20 20 windowfocus --sync " + w + " key " +
                            (end == kQuit ? "ctrl+q" : "ctrl+w")));
    }
    if (end == kQuit) {
        EXPECT_EQ(0, v.Wait(kHangGuardMs)) << v.Output();
        printf("%s%s: viewer ended after %ld ms\n", name, queued ? " (queue mode)" : "", MsSince(asked));
    } else {
        ASSERT_TRUE(x.WaitGone("OVIX Viewer: ", kHangGuardMs)) << v.Output();
        Window connect = x.WaitFor("OVIX Viewer", true, kHangGuardMs);
        ASSERT_NE(0u, connect);
        printf("%s%s: back at the connect window after %ld ms\n", name, queued ? " (queue mode)" : "",
               MsSince(asked));
        EXPECT_TRUE(v.Running());
        ASSERT_TRUE(Xdotool("mousemove --window " + std::to_string(connect) + " 20 20 windowfocus --sync " +
                            std::to_string(connect) + " key ctrl+q"));
        EXPECT_EQ(0, v.Wait(kHangGuardMs)) << v.Output();
    }
    EXPECT_EQ(std::string::npos, v.Output().find("the send queue stayed full"))
        << "the stop, not the stall, ended the link";
    // The viewer is gone; the controller's sends to it end now, not when TCP gives up on the
    // closed link (it took minutes now and then).
    ctl.ShutdownClient();
    burst.t.join();
    ctl.Stop();
}

std::string StopCaseName(const testing::TestParamInfo<StopParam>& info)
{
    static const char* const kEnds[] = {"Press", "CtrlQ", "CtrlW", "WindowClosed"};
    return std::string(kEnds[std::get<1>(info.param)]) + (std::get<0>(info.param) ? "Queued" : "") +
           (std::get<2>(info.param) == kWidths ? "AfterWidths" : "");
}

INSTANTIATE_TEST_SUITE_P(QueueModeAndEnd, DesktopStop,
                         testing::Combine(testing::Values(false, true),
                                          testing::Values(kPress, kQuit, kClose, kWindowClosed),
                                          testing::Values(kAcks)),
                         StopCaseName);
// The press after the widths: answered at once, so the Ctrl+W after it ends the link before
// the stall would.
INSTANTIATE_TEST_SUITE_P(Widths, DesktopStop,
                         testing::Combine(testing::Values(false, true), testing::Values(kPress),
                                          testing::Values(kWidths)),
                         StopCaseName);

TEST_F(Desktop, EveryDemoPageShowsItsSurfacesAndAnswersAPress)
{
    RtspTestServer rtsp({});
    ASSERT_TRUE(rtsp.Ready()) << rtsp.Log();
    DemoOptions options;
    options.cameraUrl = rtsp.Url() + "/h264";
    CDemoScreen demo(1024, 576, options);
    CTestController ctl;
    ASSERT_GT(ctl.Start(AnsweredBy(demo)), 0);
    Viewer v;
    // SDL writes what the viewer plays into a file, rewritten at every opening of the device.
    const std::string audio = v.Home() + "/audio.raw";
    v.SetEnv("SDL_AUDIODRIVER", "disk");
    v.SetEnv("SDL_DISKAUDIOFILE", audio);
    ASSERT_TRUE(v.Start({Port(ctl)}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    const int w = 1024, h = 576;
    auto grab = [&](const DemoRect& r) { return Grab(x, viewer, r.x, r.y, r.width, r.height); };
    auto click = [&](const DemoRect& r) { return Xdotool(At(viewer, r.CentreX(), r.CentreY()) + " click 1"); };
    auto shown = [&](const DemoPageView& view, std::string* wrong) {
        for (const DemoProbe& p : view.pixels)
            if (!IsColour(x.Pixel(viewer, p.x, p.y), p.colour)) {
                char text[128];
                snprintf(text, sizeof text, "%s at %d,%d: %06x", p.what, p.x, p.y, x.Pixel(viewer, p.x, p.y));
                *wrong = text;
                return false;
            }
        return true;
    };
    // The main screen: the corner of each tile, clear of the plan and the labels, in its colour.
    const std::vector<DemoTile> tiles = DemoTiles(w, h);
    auto homeShown = [&] {
        for (size_t i = 2; i < tiles.size(); i++)
            if (!IsColour(x.Pixel(viewer, tiles[i].x + 2, tiles[i].y + 2), tiles[i].colour))
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(homeShown, 30000));

    // Home again after the camera too, whose page is left with the camera playing: taking a
    // playing camera away used to deadlock with its playback thread.
    for (int page :
         {kDemoButtons, kDemoLists, kDemoText, kDemoGauges, kDemoSound, kDemoHome, kDemoCamera, kDemoHome}) {
        SCOPED_TRACE(DemoPageName(page));
        if (page == kDemoHome) {
            ASSERT_TRUE(click(DemoTabRect(kDemoHome, w, h)));
            EXPECT_TRUE(WaitUntil(homeShown, 20000));
            continue;
        }
        const DemoPageView view = DemoPageLayout(page, w, h);
        ASSERT_TRUE(click(DemoTabRect(page, w, h)));
        std::string wrong;
        ASSERT_TRUE(WaitUntil([&] { return shown(view, &wrong); }, 20000)) << wrong;
        // Video, busy indicators: what keeps moving shows more than one colour and changes.
        for (const DemoRect& r : view.moving) {
            const std::vector<uint32_t> first = grab(r);
            EXPECT_TRUE(WaitUntil([&] { return grab(r) != first; }, 20000)) << r.x << "," << r.y;
            std::vector<uint32_t> now = grab(r);
            std::sort(now.begin(), now.end());
            EXPECT_GT(std::unique(now.begin(), now.end()) - now.begin(), 8) << r.x << "," << r.y;
        }
        const std::vector<uint32_t> before = grab(view.answer);
        if (page == kDemoText) {
            // The entry dims the screen; what is typed there comes back on the page.
            ASSERT_TRUE(click(view.press));
            const DemoProbe& button = view.pixels[0];
            ASSERT_TRUE(WaitUntil([&] { return !IsColour(x.Pixel(viewer, button.x, button.y), button.colour); },
                                  kHangGuardMs));
            const std::string win = std::to_string(viewer);
            ASSERT_TRUE(Xdotool(At(viewer, 20, 20) + " windowfocus --sync " + win + " type --delay 30 hi"));
            ASSERT_TRUE(Xdotool("key Return"));
            EXPECT_TRUE(ctl.WaitForMessage(20208, kHangGuardMs));
            ASSERT_TRUE(WaitUntil([&] { return shown(view, &wrong); }, kHangGuardMs)) << wrong;
        } else {
            ASSERT_TRUE(click(view.press));
        }
        EXPECT_TRUE(WaitUntil([&] { return grab(view.answer) != before; }, kHangGuardMs)) << "no answer on the screen";
        if (page == kDemoCamera) {
            // The press paused the camera: a second one plays it again.
            const std::vector<uint32_t> paused = grab(view.answer);
            ASSERT_TRUE(click(view.press));
            EXPECT_TRUE(WaitUntil([&] { return grab(view.answer) != paused; }, kHangGuardMs)) << "not played again";
            const std::vector<uint32_t> first = grab(view.moving[0]);
            EXPECT_TRUE(WaitUntil([&] { return grab(view.moving[0]) != first; }, 20000)) << "no video again";
        }
        if (page == kDemoSound) {
            // The chime, longer and louder than any click, reached the audio device.
            const size_t chime = size_t(kDemoSoundRate) * kDemoChimeMs / 1000,
                         click = size_t(kDemoSoundRate) * kDemoClickMs / 1000;
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const std::vector<uint8_t> pcm = audiotest::ReadFile(audio);
                    return pcm.size() >= chime * 2 * 9 / 10 && LoudSamples(pcm) > 2 * click;
                },
                20000))
                << audiotest::ReadFile(audio).size() << " bytes, " << LoudSamples(audiotest::ReadFile(audio)) << " loud";
        }
    }
    EXPECT_TRUE(v.Running());
    v.Stop();
    ctl.Stop();
}

TEST_F(Desktop, TheDemoPlanStaysInsideItsTileWhenDragged)
{
    CDemoScreen demo;
    CTestController ctl;
    ASSERT_GT(ctl.Start(AnsweredBy(demo)), 0);
    Viewer v;
    ASSERT_TRUE(v.Start({Port(ctl)}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    const std::vector<DemoTile> tiles = DemoTiles(1024, 576);
    const DemoTile& lights = tiles[2];
    const DemoTile& middle = tiles[3];
    const DemoPlanRect plan = DemoPlanViewRect(lights.width, lights.height);
    const int px = lights.x + plan.x + plan.width / 2, py = lights.y + plan.y + plan.height / 2;
    ASSERT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, px, py), kDemoRoomOff); }, 20000))
        << std::hex << x.Pixel(viewer, px, py);
    // Dragged to the right by more than the tile is wide: unclipped, the rooms would lie over
    // the gap and the left of the middle tile.
    std::string drag = At(viewer, px, py) + " mousedown 1";
    for (int dx = 25; dx <= 250; dx += 25)
        drag += " " + At(viewer, px + dx, py);
    ASSERT_TRUE(Xdotool(drag + " mouseup 1"));
    // The view reports its new state (code 2) once the pointer has been up a while.
    bool panned = WaitUntil(
        [&] {
            for (const TestCtlMessage& m : ctl.Received())
                if (m.msgId == 20185 && demo::IntAt(m.payload, 1) == 2 && demo::IntAt(m.payload, 3) > 100000)
                    return true;
            return false;
        },
        kHangGuardMs);
    ASSERT_TRUE(panned) << "no view state report of a pan to the right";
    // A frame with the pan: the middle room has left the view's middle.
    ASSERT_TRUE(WaitUntil([&] { return !IsColour(x.Pixel(viewer, px, py), kDemoRoomOff); }, kHangGuardMs));
    // Frames drawn since: the gap and the middle tile's upper left (clear of its label) show
    // their own colours only.
    const int band = middle.width / 3, upper = middle.height * 2 / 3;
    const int gapX = lights.x + lights.width + 2, gap = middle.x - gapX - 2;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return x.CountNear(viewer, middle.x, middle.y, band, upper, 0x00b000) ==
                       band * upper &&
                   x.CountNear(viewer, gapX, middle.y, gap, middle.height, 0x303030) == gap * middle.height;
        },
        kHangGuardMs))
        << "the plan was drawn outside its tile: "
        << x.CountNear(viewer, middle.x, middle.y, band, upper, 0x00b000) << " of " << band * upper << " green, "
        << x.CountNear(viewer, gapX, middle.y, gap, middle.height, 0x303030) << " of " << gap * middle.height
        << " background";
    ctl.Stop();
}

// Runs the event loop of this process until done() or the time is up.
template <class F>
bool Spin(F done, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(Desktop, TheStatusLineSaysWhatBecameOfTheLink)
{
    // The connect window of this process, as the program builds it.
    EnsureApp();
    CKTComm::InitInstance();
    CNSMainWnd::InitGraphStore();
    enum { kDropped, kClosed, kRefused };
    for (int how : {kDropped, kClosed, kRefused}) {
        SCOPED_TRACE(how == kDropped ? "link dropped" : how == kClosed ? "viewer closed" : "connection refused");
        CTestController ctl;
        ASSERT_GT(ctl.Start(PlayedDemo()), 0);
        int port = ctl.GetPort();
        if (how == kRefused)
            ctl.Stop(); // nothing listens there any more
        CConnectPage page;
        page.show();
        page.ConnectToAddress(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(port), QStringLiteral("127.0.0.1"));
        if (how == kRefused) {
            ASSERT_TRUE(Spin([&] { return page.GetConnectionState() == kStateIdle; }, 20000));
            EXPECT_EQ(QStringLiteral("Connection Failed"), page.GetStatusText());
            continue;
        }
        ASSERT_TRUE(Spin([&] { return page.GetConnectionState() == kStateViewerOpen; }, 30000));
        EXPECT_EQ(QStringLiteral("Connection Successful"), page.GetStatusText());
        Window viewer = 0;
        ASSERT_TRUE(Spin([&] { return (viewer = x.Find("OVIX Viewer: Test Controller", true)) != 0; }, 20000));
        if (how == kDropped)
            ctl.DropClient();
        else
            x.Close(viewer);
        ASSERT_TRUE(Spin([&] { return page.GetConnectionState() == kStateIdle && !page.GetViewer(); }, 20000));
        EXPECT_EQ(QStringLiteral("Connection Closed"), page.GetStatusText());
        EXPECT_TRUE(page.isVisible());
        ctl.Stop();
    }
    CAppDelegate::Teardown();
}

// A listener that never accepts, its queue full: a connect to it waits for the system's
// time-out.
class Unanswered {
public:
    Unanswered()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 0) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 3; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                m_port = 0;
            m_fill.push_back(c);
        }
    }
    ~Unanswered()
    {
        for (int c : m_fill)
            close(c);
        close(m_listen);
    }
    int Port() const { return m_port; }

private:
    int m_listen = -1, m_port = 0;
    std::vector<int> m_fill;
};

TEST_F(Desktop, AFailedConnectionSaysWhyBesideConnectionFailed)
{
    CTestController ctl;
    CTestController::Options o;
    o.password = "not-empty"; // the viewer logs in with the empty one
    ASSERT_GT(ctl.Start(o), 0);
    Unanswered silent;
    ASSERT_GT(silent.Port(), 0);
    int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len));
    close(closed); // a port where nothing listens
    struct Case {
        std::string address;
        const char* reason;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "connection refused"},
        {"10.9.9.3:2198", "no route to host"}, // only loopback is up here
        {"127.0.0.1:" + std::to_string(silent.Port()), "timed out"},
        {Port(ctl), "login refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Viewer v;
        ASSERT_TRUE(v.Start({c.address}));
        ASSERT_TRUE(v.WaitForLine("Connecting...", 20000)) << v.Output();
        // A given address is not one heard on the LAN: its connect gives up after 5 s, well
        // before the system's own time-out of more than two minutes.
        Clock::time_point asked = Clock::now();
        EXPECT_TRUE(v.WaitForLine(std::string("Connection Failed (") + c.reason + ")", 60000)) << v.Output();
        printf("%s: %ld ms\n", c.reason, MsSince(asked));
        EXPECT_TRUE(v.Running());
    }
    ctl.Stop();
}

TEST_F(Desktop, AHostPortStartLeavesTheRememberedNameAsItWas)
{
    CTestController ctl;
    ASSERT_GT(ctl.Start(PlayedDemo()), 0);
    Viewer v;
    const std::string dir = v.Home() + "/OVIX";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string conf = dir + "/OVIX Viewer.conf";
    FILE* f = fopen(conf.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("[General]\nKTUserName=Alice\n", f);
    fclose(f);
    IgnoreLeaksAtExit(v);
    ASSERT_TRUE(v.Start({Port(ctl)}));
    Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
    ASSERT_NE(0u, viewer) << v.Output();
    // The program saves its settings on its way out.
    EXPECT_EQ(0, CloseBothWindows(x, v, viewer)) << v.Output();
    const std::vector<uint8_t> text = audiotest::ReadFile(conf);
    const std::string saved(text.begin(), text.end());
    EXPECT_NE(std::string::npos, saved.find("KTUserName=Alice")) << saved;
    EXPECT_EQ(std::string::npos, saved.find("127.0.0.1")) << saved;
    ctl.Stop();
}

TEST_F(Desktop, StandardOutputCarriesOnlyTheStatusTexts)
{
    const std::vector<std::string> status = {"App Finished Launching", "applicationDidBecomeActive",
                                             "applicationDidEnterBackground", "Connecting...", "Connection Successful",
                                             "Viewer Window Closed...", "Connection Closed", "Terminating...",
                                             "applicationWillTerminate"};
    for (bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "traced" : "plain");
        CDemoScreen demo;
        CTestController ctl;
        ASSERT_GT(ctl.Start(AnsweredBy(demo)), 0);
        Viewer v;
        v.SetTrace(trace);
        IgnoreLeaksAtExit(v);
        ASSERT_TRUE(v.Start({Port(ctl)}));
        Window viewer = x.WaitFor("OVIX Viewer: Test Controller", true, 30000);
        ASSERT_NE(0u, viewer) << v.Output();
        // Resizes lay out texts in new sizes; then the whole life cycle to the end.
        const DemoTile tile = DemoTiles(1024, 576)[3];
        ASSERT_TRUE(WaitUntil([&] { return IsColour(x.Pixel(viewer, tile.x + 4, tile.y + 4), tile.colour); }, 30000));
        for (int size : {700, 900}) {
            int before = ctl.CountReceived(20200);
            XResizeWindow(x.D(), viewer, size * 16 / 9, size);
            XFlush(x.D());
            ASSERT_TRUE(WaitUntil([&] { return ctl.CountReceived(20200) > before; }, kHangGuardMs));
        }
        EXPECT_EQ(0, CloseBothWindows(x, v, viewer)) << v.Output();
        const std::string out = v.Output();
        if (trace) {
            // What left standard output is in the trace log.
            EXPECT_NE(std::string::npos, out.find("Compiling YUV Shader Program")) << out;
            EXPECT_NE(std::string::npos, out.find("Server Pool CS:")) << out;
        } else {
            size_t at = 0, end;
            while ((end = out.find('\n', at)) != std::string::npos) {
                const std::string line = out.substr(at, end - at);
                at = end + 1;
                EXPECT_NE(status.end(), std::find(status.begin(), status.end(), line)) << "not a status text: " << line;
            }
        }
        ctl.Stop();
    }
}

TEST_F(Desktop, QtsDisplayOptionsStandInForDisplay)
{
    CTestController ctl;
    ASSERT_GT(ctl.Start(PlayedDemo()), 0);
    {
        // -display names the X server: the viewer needs no DISPLAY.
        Viewer v;
        v.SetEnv("DISPLAY", "");
        v.SetEnv("QT_QPA_PLATFORM", "");
        ASSERT_TRUE(v.Start({"-display", g_display, Port(ctl)}));
        EXPECT_NE(0u, x.WaitFor("OVIX Viewer: Test Controller", true, 30000)) << v.Output();
        EXPECT_TRUE(v.Running());
    }
    {
        // Without any display server: the connect window runs; a viewer window cannot, for it
        // needs OpenGL on a display, and says so instead of failing.
        Viewer v;
        v.SetEnv("DISPLAY", "");
        v.SetEnv("QT_QPA_PLATFORM", "");
        ASSERT_TRUE(v.Start({"-platform", "offscreen", Port(ctl)}));
        EXPECT_TRUE(v.WaitForLine("App Finished Launching", 30000)) << v.Output();
        EXPECT_TRUE(v.WaitForLine("ERROR: Can't create client session", 30000)) << v.Output();
        EXPECT_TRUE(v.Running());
    }
    ctl.Stop();
}
#endif

TEST_F(Desktop, VersionAndUnknownOptions)
{
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--version", 0, "OVIX Viewer 8.3"},
        {"--help", 0, "usage: ovix-viewer"},
        {"--frobnicate", 2, "usage: ovix-viewer"},
        {"not-an-address", 2, "usage: ovix-viewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // No display either: these answer before one is needed.
        std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + OVIX_VIEWER_PATH +
                          " " + c.args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[2048] = {};
        size_t n = fread(buf, 1, sizeof(buf) - 1, p);
        int rc = pclose(p);
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(c.status, WEXITSTATUS(rc));
        EXPECT_NE(std::string::npos, std::string(buf, n).find(c.says)) << std::string(buf, n);
    }
}

TEST_F(Desktop, TheViewDrawsOnAnotherThreadAndHasTheAskedFormat)
{
    EnsureApp();
    auto* view = new CGLView(0, 320, 240, QStringLiteral("GL view test"));
    view->show();
    auto end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!view->isExposed() && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(view->isExposed());
    QCoreApplication::processEvents();

    QSurfaceFormat f = view->GetContext()->format();
    EXPECT_GE(f.stencilBufferSize(), 1);
    EXPECT_EQ(QSurfaceFormat::DoubleBuffer, f.swapBehavior());
    EXPECT_GE(f.majorVersion() * 10 + f.minorVersion(), 21);

    if (CNSMainWnd::HasMainWnd()) {
        // The session's render thread draws by itself, once its shaders are built (slow on a
        // software rasterizer under the sanitizers and a loaded machine).
        auto drawn = Clock::now() + std::chrono::seconds(60);
        while (view->GetFrameCount() == 0 && Clock::now() < drawn)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_GT(view->GetFrameCount(), 0);
    } else {
        // Two render threads one after the other: the context follows the drawing thread.
        for (int t = 0; t < 2; t++) {
            std::thread render([&] {
                for (int i = 0; i < 3; i++)
                    EXPECT_TRUE(view->Render());
            });
            render.join();
        }
        EXPECT_EQ(6, view->GetFrameCount());
    }
    Window w = x.WaitFor("GL view test", true, kHangGuardMs);
    EXPECT_NE(0u, w);
    delete view; // on the GUI thread, after the drawing stopped
    EXPECT_TRUE(x.WaitGone("GL view test", kHangGuardMs));
}

} // namespace

#include "desktop_test.moc"

// A SIGPIPE still ends the program, but first names the writer: it runs on the thread whose
// write found no reader (seen once, with nothing else printed).
void OnBrokenPipe(int)
{
    static const char kWhat[] = "app_desktop_tests: SIGPIPE, raised in:\n";
    if (write(2, kWhat, sizeof kWhat - 1) < 0) {
    }
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, OnBrokenPipe);
    bool listing = false;
    for (int i = 1; i < argc; i++)
        listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
    // Before any thread exists: the namespace is the process's.
    if (!listing)
        SetUpDesktop();
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    TearDownDesktop();
    return rc;
}
