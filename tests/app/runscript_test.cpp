// scripts/run.sh: whatever it started is gone when it ends, however it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DemoPages.h"
#include "TestController.h"
#include "app/child_output_util.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_skip;

template <class F>
bool WaitUntil(F done, int ms)
{
    return ::WaitUntil(done, ms, 20);
}

// Processes of a session, with their command names.
std::vector<std::pair<pid_t, std::string>> SessionProcesses(pid_t session)
{
    std::vector<std::pair<pid_t, std::string>> out;
    DIR* d = opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string path = std::string("/proc/") + e->d_name + "/stat";
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            continue;
        char buf[1024] = {};
        size_t n = fread(buf, 1, sizeof(buf) - 1, f);
        fclose(f);
        const char* open = strchr(buf, '(');
        const char* close = strrchr(buf, ')');
        if (!open || !close || close < open || static_cast<size_t>(close - buf) >= n)
            continue;
        char state;
        int ppid, pgrp, sid;
        if (sscanf(close + 2, "%c %d %d %d", &state, &ppid, &pgrp, &sid) == 4 && sid == session && state != 'Z')
            out.push_back({pid, std::string(open + 1, close)});
    }
    closedir(d);
    return out;
}

// One run of the script in a session of its own; its output is collected.
class ScriptRun {
public:
    // With xvfb, the script runs the viewer on an Xvfb of its own; tree is the build tree;
    // programs in bin come before the system's.
    bool Start(const std::vector<std::string>& args, bool xvfb = true, const std::string& tree = OVIX_BINARY_DIR,
               const std::string& bin = "")
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("OVIX_RUN_XVFB");
            if (xvfb)
                setenv("OVIX_RUN_XVFB", "1", 1);
            setenv("OVIX_RUN_BUILD_DIR", tree.c_str(), 1);
            if (!bin.empty())
                setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
            for (const auto& e : m_env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
            setenv("TMPDIR", m_home.c_str(), 1);
            // A sanitizer build's viewer: the leaks of system libraries at its exit are not
            // what these tests look at; its exit status is.
            const char* asan = getenv("ASAN_OPTIONS");
            std::string o = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            setenv("ASAN_OPTIONS", o.c_str(), 1);
            std::string script = std::string(OVIX_SOURCE_DIR) + "/scripts/run.sh";
            ExecChild("/bin/bash", {"bash", script.c_str()}, args);
        }
        close(out[1]);
        m_output.Start(out[0]);
        return m_pid > 0;
    }
    ~ScriptRun()
    {
        // Whatever is left of the session goes, so that a failed test leaves nothing either.
        if (m_pid > 0) {
            for (auto& p : SessionProcesses(m_pid))
                kill(p.first, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_output.Close();
    }
    // Set for the script's run, before Start.
    void SetEnv(const std::string& name, const std::string& value) { m_env.emplace_back(name, value); }
    pid_t Pid() const { return m_pid; }
    std::string Output() { return m_output.Text(); }
    bool WaitForText(const std::string& text, int ms)
    {
        return WaitUntil([&] { return Output().find(text) != std::string::npos; }, ms);
    }
    // The exit status once the script ended within the time; -1 otherwise.
    int Wait(int ms)
    {
        int status = 0;
        bool done = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms);
        if (!done)
            return -1;
        m_exited = m_pid;
        m_pid = -1;
        // Its last words may still be in the pipe.
        WaitUntil([&] { return m_output.Ended(); }, 5000);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The display the script's Xvfb took, from its own words; empty when none.
    std::string Display()
    {
        std::string out = Output();
        size_t at = out.find("Xvfb on :");
        if (at == std::string::npos)
            return "";
        size_t end = out.find_first_not_of("0123456789", at + 9);
        return out.substr(at + 8, end - at - 8);
    }
    pid_t Session() const { return m_pid > 0 ? m_pid : m_exited; }

private:
    pid_t m_pid = -1, m_exited = -1;
    ChildOutput m_output;
    ChildHome m_home{"ovix-runscript"};
    std::vector<std::pair<std::string, std::string>> m_env;
};

std::string Sh(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The first visible window whose title matches the pattern on the display; empty when none.
std::string FindWindow(const std::string& display, const std::string& pattern, int ms)
{
    std::string id;
    WaitUntil(
        [&] {
            std::string all = Sh("DISPLAY=" + display + " xdotool search --onlyvisible --name '" + pattern +
                                 "' 2>/dev/null");
            id = all.substr(0, all.find('\n'));
            return !id.empty();
        },
        ms);
    return id;
}

bool Key(const std::string& display, const std::string& window, const char* keys)
{
    // The pointer in the window gives it the keyboard, as there is no window manager.
    std::string cmd = "DISPLAY=" + display + " xdotool mousemove --window " + window + " 20 20 windowfocus --sync " +
                      window + " key " + keys;
    return system(cmd.c_str()) == 0;
}

// Nothing of the run is left: no process of its session, no lock file or socket of its Xvfb.
void ExpectNothingLeft(ScriptRun& run, const std::string& display)
{
    bool gone = WaitUntil([&] { return SessionProcesses(run.Session()).empty(); }, 10000);
    std::string left;
    for (auto& p : SessionProcesses(run.Session()))
        left += std::to_string(p.first) + " " + p.second + "; ";
    EXPECT_TRUE(gone) << "left running: " << left;
    if (!display.empty()) {
        // A lock file of that display may only be another live server's.
        std::string lock = "/tmp/.X" + display.substr(1) + "-lock";
        if (FILE* f = fopen(lock.c_str(), "r")) {
            int pid = 0;
            if (fscanf(f, "%d", &pid) != 1)
                pid = 0;
            fclose(f);
            EXPECT_TRUE(pid > 0 && kill(pid, 0) == 0) << "lock file of " << display << " left behind";
        }
    }
}

class RunScript : public testing::Test {
protected:
    void SetUp() override
    {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
    }
};

// The demo up: its Xvfb, its controller and the viewer window connected to it.
std::unique_ptr<ScriptRun> StartDemo(std::string* display, std::string* window,
                                     const std::vector<std::pair<std::string, std::string>>& env = {})
{
    auto run = std::make_unique<ScriptRun>();
    for (const auto& e : env)
        run->SetEnv(e.first, e.second);
    window->clear();
    if (!run->Start({}) || !run->WaitForText("demo controller on 127.0.0.1:", 30000))
        return run;
    *display = run->Display();
    *window = FindWindow(*display, "^OVIX Viewer: Test Controller$", 60000);
    return run;
}

// The demo runs its viewer, its controller, the RTSP test server of its camera and, here, Xvfb.
void ExpectTheDemoRuns(ScriptRun& run)
{
    std::string all;
    for (auto& p : SessionProcesses(run.Pid()))
        all += p.second + "; ";
    // Command names are cut at 15 characters.
    for (const char* name : {"ovix-viewer", "ovix-test-contr", "rtsp-test-serve", "Xvfb"})
        EXPECT_NE(std::string::npos, all.find(name)) << name << " is not among " << all;
}

TEST_F(RunScript, CtrlQInTheViewerQuitsAndLeavesNothing)
{
    std::string window, display;
    std::unique_ptr<ScriptRun> run = StartDemo(&display, &window);
    ASSERT_FALSE(window.empty()) << run->Output();
    ExpectTheDemoRuns(*run);
    ASSERT_TRUE(Key(display, window, "ctrl+q"));
    EXPECT_EQ(0, run->Wait(30000)) << run->Output();
    ExpectNothingLeft(*run, display);
}

// The demo's camera plays a stream whose size differs from what a camera reports before its
// first picture, so that the viewer reports the picture's size (20221) and the demo shows it.
TEST_F(RunScript, TheDemoCameraReportsItsPictureSize)
{
    const std::string record = testing::TempDir() + "ovix-runscript-record-" + std::to_string(getpid()) + ".bin";
    std::string window, display;
    std::unique_ptr<ScriptRun> run = StartDemo(&display, &window, {{"OVIX_RUN_RECORD", record}});
    ASSERT_FALSE(window.empty()) << run->Output();
    // The window shows once the link is up, before the screen comes: a click then finds no
    // tab. The controller pings on the thread that sent the screen, after it, and the viewer
    // answers in order, so an answered ping means the screen is there.
    auto sentIds = [&] {
        std::vector<int> ids;
        std::vector<std::vector<uint8_t>> sent;
        CTestController::LoadMessages(record, &sent);
        for (const std::vector<uint8_t>& m : sent)
            ids.push_back(m[2] | m[3] << 8);
        return ids;
    };
    auto said = [](const std::vector<int>& ids) {
        std::string all;
        for (int id : ids)
            all += std::to_string(id) + " ";
        return all;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> ids = sentIds();
            return std::find(ids.begin(), ids.end(), 20155) != ids.end();
        },
        60000))
        << "the viewer sent " << said(sentIds()) << "\n"
        << run->Output();
    const DemoRect tab = DemoTabRect(kDemoCamera, 1024, 576);
    ASSERT_EQ(0, system(("DISPLAY=" + display + " xdotool mousemove --window " + window + " " +
                         std::to_string(tab.CentreX()) + " " + std::to_string(tab.CentreY()) + " click 1")
                            .c_str()));
    int width = 0, height = 0;
    const bool reported = WaitUntil(
        [&] {
            std::vector<std::vector<uint8_t>> sent;
            if (!CTestController::LoadMessages(record, &sent))
                return false;
            for (const std::vector<uint8_t>& m : sent)
                if (m.size() >= 8 + 16 && (m[2] | m[3] << 8) == 20221) {
                    const std::vector<uint8_t> payload(m.begin() + 8, m.end());
                    width = demo::IntAt(payload, 2);
                    height = demo::IntAt(payload, 3);
                    return true;
                }
            return false;
        },
        60000);
    EXPECT_TRUE(reported) << "the viewer sent " << said(sentIds()) << "\n" << run->Output();
    EXPECT_FALSE(width == 320 && height == 240) << "the size a camera reports before its first picture";
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    ASSERT_TRUE(Key(display, window, "ctrl+q"));
    EXPECT_EQ(0, run->Wait(30000)) << run->Output();
    ExpectNothingLeft(*run, display);
    std::remove(record.c_str());
}

TEST_F(RunScript, CtrlWClosesTheViewerThenTheConnectWindow)
{
    std::string window, display;
    std::unique_ptr<ScriptRun> run = StartDemo(&display, &window);
    ASSERT_FALSE(window.empty()) << run->Output();
    ASSERT_TRUE(Key(display, window, "ctrl+w"));
    ASSERT_TRUE(run->WaitForText("Viewer Window Closed...", 20000)) << run->Output();
    std::string connect = FindWindow(display, "^OVIX Viewer$", 20000);
    ASSERT_FALSE(connect.empty()) << run->Output();
    EXPECT_EQ(-1, run->Wait(500)); // still running
    ASSERT_TRUE(Key(display, connect, "ctrl+w"));
    EXPECT_EQ(0, run->Wait(30000)) << run->Output();
    ExpectNothingLeft(*run, display);
}

TEST_F(RunScript, AKilledViewerOrAStoppedScriptLeavesNothing)
{
    for (int how : {SIGKILL, SIGINT, SIGTERM}) {
        SCOPED_TRACE(how == SIGKILL ? "viewer killed" : how == SIGINT ? "Ctrl+C" : "script terminated");
        std::string window, display;
        std::unique_ptr<ScriptRun> run = StartDemo(&display, &window);
        ASSERT_FALSE(window.empty()) << run->Output();
        ExpectTheDemoRuns(*run);
        if (how == SIGKILL) {
            for (auto& p : SessionProcesses(run->Pid()))
                if (p.second == "ovix-viewer")
                    kill(p.first, SIGKILL);
        } else if (how == SIGINT) {
            kill(-run->Pid(), SIGINT); // the terminal's Ctrl+C reaches the whole group
        } else {
            kill(run->Pid(), SIGTERM);
        }
        EXPECT_NE(0, run->Wait(30000)) << run->Output();
        // The display outlives the viewer: a Ctrl+C reaches the script's group, not Xvfb's.
        if (how == SIGINT) {
            EXPECT_EQ(std::string::npos, run->Output().find("X11 connection broke")) << run->Output();
        }
        ExpectNothingLeft(*run, display);
    }
}

TEST_F(RunScript, WithoutADisplayItSaysSoBeforeBuildingAnything)
{
    ScriptRun run;
    // A tree that does not exist: the script must stop before it needs one.
    ASSERT_TRUE(run.Start({}, false, "/nonexistent-build-tree"));
    EXPECT_EQ(1, run.Wait(30000));
    EXPECT_NE(std::string::npos, run.Output().find("no display")) << run.Output();
    EXPECT_EQ(std::string::npos, run.Output().find("install-deps")) << run.Output();
    ExpectNothingLeft(run, "");
}

// Writes an executable shell script of that body at path.
bool PutScript(const std::string& path, const std::string& body)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    fclose(f);
    return chmod(path.c_str(), 0755) == 0;
}

// A build tree whose controller and viewer are the shell commands given; removed with the object.
class FakeTree {
public:
    FakeTree(const char* controller, const char* viewer)
    {
        char tmpl[] = "/tmp/ovix-runscript-tree-XXXXXX";
        if (mkdtemp(tmpl))
            m_path = tmpl;
        m_ok = !m_path.empty() && Put("/tools/test-controller", "ovix-test-controller", controller) &&
               Put("/src/app", "ovix-viewer", viewer);
    }
    ~FakeTree()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }

private:
    bool Put(const std::string& dir, const char* name, const char* body)
    {
        std::error_code ec;
        std::filesystem::create_directories(m_path + dir, ec);
        return PutScript(m_path + dir + "/" + name, body);
    }
    std::string m_path;
    bool m_ok = false;
};

TEST_F(RunScript, AControllerThatDoesNotStartStopsTheRunWithAClearWord)
{
    // A tree whose controller fails at once and whose viewer must never be reached.
    FakeTree tree("echo 'cannot listen' >&2; exit 1", "echo VIEWER-RAN; exit 0");
    ASSERT_TRUE(tree.Ok());
    ScriptRun run;
    ASSERT_TRUE(run.Start({}, true, tree.Path()));
    EXPECT_EQ(1, run.Wait(30000)) << run.Output();
    std::string out = run.Output();
    EXPECT_NE(std::string::npos, out.find("demo controller did not start")) << out;
    EXPECT_EQ(std::string::npos, out.find("VIEWER-RAN")) << out;
    ExpectNothingLeft(run, run.Display());
}

TEST_F(RunScript, TheXServerKeepsItsStateWhenItsLastClientLeaves)
{
    // A viewer that marks the root window, then reads the mark back as the server's next client.
    // A server that resets when its last client leaves has lost the mark by then; a viewer that
    // connected during such a reset was dropped (a window search by xdotool, every 20 ms, leaves
    // again and again).
    FakeTree tree("echo 'listening on 127.0.0.1:9'; exec sleep 60",
                  "xprop -root -f _OVIX_MARK 8s -set _OVIX_MARK kept && xprop -root _OVIX_MARK");
    ASSERT_TRUE(tree.Ok());
    ScriptRun run;
    ASSERT_TRUE(run.Start({}, true, tree.Path()));
    EXPECT_EQ(0, run.Wait(60000)) << run.Output();
    EXPECT_NE(std::string::npos, run.Output().find("_OVIX_MARK(STRING) = \"kept\"")) << run.Output();
    ExpectNothingLeft(run, run.Display());
}

// A child that ignores SIGTERM is killed 10 s later, so that a stopped script still ends and
// leaves nothing; a killed Xvfb's lock file goes with it.
TEST_F(RunScript, AChildThatIgnoresSIGTERMIsKilledAndTheScriptEnds)
{
    struct Case {
        const char* what;
        const char* viewer;
        bool stubbornXvfb;
        const char* said;
    };
    const Case cases[] = {
        {"viewer", "trap '' TERM; echo VIEWER-UP; exec sleep 60", false, "the viewer did not stop"},
        {"Xvfb", "echo VIEWER-UP; exec sleep 60", true, "Xvfb did not stop"},
        // Its main thread ends while another runs on: a zombie that has not ended.
        {"viewer whose main thread ended",
         "exec /usr/bin/python3 -c 'import ctypes, signal, threading, time\n"
         "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
         "threading.Thread(target=time.sleep, args=(60,)).start()\n"
         "print(\"VIEWER-UP\", flush=True)\n"
         "ctypes.CDLL(None).pthread_exit(None)'",
         false, "the viewer did not stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTree tree("echo 'listening on 127.0.0.1:9'; exec sleep 60", c.viewer);
        ASSERT_TRUE(tree.Ok());
        // An Xvfb that takes its display's lock, answers every question and ignores SIGTERM.
        char tmpl[] = "/tmp/ovix-runscript-bin-XXXXXX";
        std::string bin;
        if (c.stubbornXvfb) {
            ASSERT_NE(nullptr, mkdtemp(tmpl));
            bin = tmpl;
            ASSERT_TRUE(
                PutScript(bin + "/Xvfb", "trap '' TERM\nprintf '%10d\\n' $$ > /tmp/.X${1#:}-lock\nexec sleep 60"));
            ASSERT_TRUE(PutScript(bin + "/xdpyinfo", "exit 0"));
        }
        ScriptRun run;
        ASSERT_TRUE(run.Start({}, true, tree.Path(), bin));
        ASSERT_TRUE(run.WaitForText("VIEWER-UP", 30000)) << run.Output();
        kill(run.Pid(), SIGTERM);
        EXPECT_EQ(143, run.Wait(30000)) << run.Output();
        EXPECT_NE(std::string::npos, run.Output().find(std::string(c.said) + " within 10 s of SIGTERM; killed"))
            << run.Output();
        ExpectNothingLeft(run, run.Display());
        if (!bin.empty()) {
            EXPECT_EQ(0, system(("rm -rf " + bin).c_str()));
        }
    }
}

TEST_F(RunScript, AFailingXvfbIsReportedAtOnce)
{
    // An Xvfb that fails as one that cannot make its lock file does, counting its starts.
    char tmpl[] = "/tmp/ovix-runscript-bin-XXXXXX";
    const std::string bin = mkdtemp(tmpl);
    const std::string starts = bin + "/starts";
    FILE* f = fopen((bin + "/Xvfb").c_str(), "w");
    ASSERT_TRUE(f);
    fprintf(f,
            "#!/bin/sh\necho started >> '%s'\n"
            "printf '(EE) \\n(EE) Fatal server error:\\n(EE) Could not create lock file\\n(EE) \\n' >&2\nexit 1\n",
            starts.c_str());
    fclose(f);
    chmod((bin + "/Xvfb").c_str(), 0755);
    ScriptRun run;
    ASSERT_TRUE(run.Start({}, true, OVIX_BINARY_DIR, bin));
    EXPECT_EQ(1, run.Wait(30000)) << run.Output();
    const std::string out = run.Output();
    EXPECT_NE(std::string::npos, out.find("Xvfb did not start: (EE) Could not create lock file")) << out;
    // Not tried again on the next display number, and the next, as if each were taken.
    FILE* s = fopen(starts.c_str(), "r");
    ASSERT_TRUE(s);
    int lines = 0;
    for (int c; (c = fgetc(s)) != EOF;)
        lines += c == '\n';
    fclose(s);
    EXPECT_EQ(1, lines);
    ExpectNothingLeft(run, "");
    EXPECT_EQ(0, system(("rm -rf " + bin).c_str()));
}

TEST_F(RunScript, UnknownArgumentsPrintTheUsage)
{
    ScriptRun run;
    ASSERT_TRUE(run.Start({"--bogus"}, false, "/nonexistent-build-tree"));
    EXPECT_EQ(2, run.Wait(30000));
    EXPECT_NE(std::string::npos, run.Output().find("usage: scripts/run.sh")) << run.Output();
}

} // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; i++)
        listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
    // Before any thread exists: the namespaces are the process's, and so everything the
    // script starts is inside them.
    if (!listing) {
        // X servers of other tests on this machine must not be seen, nor see the script's:
        // besides the network namespace (abstract sockets), the socket directory is private.
        if (geteuid() != 0 || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            g_skip = "needs network and mount namespaces of its own (root)";
        else if ((mkdir("/tmp/.X11-unix", 01777) != 0 && errno != EEXIST) ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0)
            g_skip = "cannot make a private X socket directory";
        else if (system("ip link set lo up") != 0)
            g_skip = "cannot bring loopback up";
        else if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            g_skip = "needs Xvfb and xdotool";
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
