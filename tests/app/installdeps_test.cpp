// scripts/install-deps.sh: a package is installed by dpkg's status, whatever its pending
// triggers or wanted state; apt is asked to wait for a lock another run holds. The script runs
// on stand-ins for dpkg-query and apt-get, so neither root nor apt is needed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/child_output_util.h"

namespace {

const std::string kScripts = std::string(OVIX_SOURCE_DIR) + "/scripts";

struct ShellRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line and collects what it prints.
ShellRun Shell(const std::string& command)
{
    ShellRun r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// dpkg's status lines ("want error state"), one package each.
const struct {
    const char* line;
    bool installed;
} kStates[] = {
    {"install ok installed", true},
    {"install ok triggers-pending", true},
    {"install ok triggers-awaited", true},
    {"hold ok installed", true},
    {"hold ok triggers-pending", true},
    {"deinstall ok installed", true},  // a removal asked for, not yet made
    {"deinstall ok config-files", false},
    {"purge ok not-installed", false},
    {"unknown ok not-installed", false},
    {"install ok half-installed", false},
    {"install ok unpacked", false},
    {"install ok half-configured", false},
    {"install reinstreq installed", false},
    {"install reinstreq half-installed", false},
    {"", false},
    {"install ok", false},
    {"install ok installed extra", false},
};

TEST(InstallDepsTest, StatusLinesCountAsDpkgDoes)
{
    for (const auto& s : kStates) {
        SCOPED_TRACE(s.line);
        const ShellRun r = Shell("bash -c " + Quoted(". \"$1\"; dpkg_status_installed \"$2\"") + " _ " +
                            Quoted(kScripts + "/dpkg-state.sh") + " " + Quoted(s.line));
        EXPECT_EQ(s.installed ? 0 : 1, r.status) << r.output;
    }
}

// The whole script, every wanted package reported in one state: installed ones make it do
// nothing; otherwise it installs them all, asking apt to wait for dpkg's lock (as root), or
// names them (as a user).
TEST(InstallDepsTest, TheScriptInstallsOnlyWhatIsNotInstalled)
{
    ChildHome home("ovix-installdeps");
    ASSERT_TRUE(*home.c_str());
    const std::string dir = home.c_str(), calls = dir + "/apt-calls";
    // A second architecture's entry comes first, as dpkg-query prints one line for each.
    WriteScript(dir + "/dpkg-query", "printf 'deinstall ok config-files\\n%s\\n' \"$OVIX_FAKE_STATUS\"\n");
    WriteScript(dir + "/apt-get", "echo \"$*\" >> " + Quoted(calls) + "\n");
    for (const auto& s : kStates) {
        SCOPED_TRACE(s.line);
        unlink(calls.c_str());
        const ShellRun r = Shell("env PATH=" + Quoted(dir) + ":\"$PATH\" OVIX_FAKE_STATUS=" + Quoted(s.line) + " bash " +
                            Quoted(kScripts + "/install-deps.sh"));
        std::ifstream in(calls);
        const std::string apt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (s.installed) {
            EXPECT_EQ(0, r.status) << r.output;
            EXPECT_EQ("", r.output);
            EXPECT_EQ("", apt);
        } else if (geteuid() == 0) {
            EXPECT_EQ(0, r.status) << r.output;
            EXPECT_NE(std::string::npos, r.output.find("install-deps: installing ")) << r.output;
            EXPECT_NE(std::string::npos, apt.find("-o DPkg::Lock::Timeout=")) << apt;
            EXPECT_NE(std::string::npos, apt.find(" update -qq")) << apt;
            EXPECT_NE(std::string::npos, apt.find(" install -y")) << apt;
            EXPECT_NE(std::string::npos, apt.find(" cmake")) << apt;
        } else {
            EXPECT_EQ(1, r.status) << r.output;
            EXPECT_NE(std::string::npos, r.output.find("install-deps: missing packages: ")) << r.output;
            EXPECT_EQ("", apt);
        }
    }
}

// The calls the stand-in apt-get noted, one line each: its arguments.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The kind of call (update, install) of a noted line: the word after the lock option.
std::string Kind(const std::string& line)
{
    const size_t at = line.find(' ', line.find("DPkg::Lock::Timeout=")) + 1;
    return line.substr(at, line.find(' ', at) - at);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const char kListsLock[] = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)";
const char kArchivesLock[] =
    "E: Could not get lock /var/cache/apt/archives/lock. It is held by process 1 (apt-get)";

// A stand-in apt-get that notes each call, and refuses the first `refusals` calls of each kind
// as apt does while another run holds the lock: update with the lists lock, install with the
// archives lock (a negative count: every call).
// A stand-in apt-get that refuses the first calls of each kind for a lock (all of them at -1);
// an update it accepts takes updateSeconds.
std::string RefusingApt(const std::string& dir, int updateRefusals, int installRefusals, int updateSeconds = 0)
{
    const std::string calls = dir + "/apt-calls", count = dir + "/count";
    return "echo \"$*\" >> " + Quoted(calls) +
           "\nkind=$3\n"
           "n=$(cat " + Quoted(count) + ".$kind 2>/dev/null || echo 0)\n"
           "echo $((n + 1)) > " + Quoted(count) + ".$kind\n"
           "if [ $kind = update ]; then limit=" + std::to_string(updateRefusals) + "; text='" + kListsLock +
           "'; else limit=" + std::to_string(installRefusals) + "; text='" + kArchivesLock +
           "'; fi\n"
           "if [ $limit -lt 0 ] || [ $n -lt $limit ]; then echo \"$text\" >&2; exit 100; fi\n"
           "if [ $kind = update ]; then sleep " + std::to_string(updateSeconds) + "; fi\n";
}

ShellRun InstallDeps(const std::string& dir, const std::string& env = "")
{
    // The guard ends a script that would wait for good.
    return Shell("env PATH=" + Quoted(dir) + ":\"$PATH\" " + env + " timeout 30 bash " +
                 Quoted(kScripts + "/install-deps.sh"));
}

// apt's lists and archives locks do not wait with DPkg::Lock::Timeout: a call refused for a
// lock another run holds, either lock, is made again; apt's text is shown once for each call,
// not at every try. Any other failure ends the script at once, with apt's text.
TEST(InstallDepsTest, AnAptCallRefusedForAHeldLockIsMadeAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the script installs only as root";
    ChildHome home("ovix-installdeps-lock");
    ASSERT_TRUE(*home.c_str());
    const std::string dir = home.c_str(), calls = dir + "/apt-calls";
    WriteScript(dir + "/dpkg-query", "echo 'install ok not-installed'\n");
    WriteScript(dir + "/apt-get", RefusingApt(dir, 1, 2));
    const ShellRun r = InstallDeps(dir);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(2u, Count(r.output, "install-deps: apt is busy with another run, waiting")) << r.output;
    EXPECT_EQ(1u, Count(r.output, kListsLock)) << r.output;
    EXPECT_EQ(1u, Count(r.output, kArchivesLock)) << r.output;
    std::vector<std::string> kinds;
    for (const std::string& line : Lines(calls))
        kinds.push_back(Kind(line));
    EXPECT_EQ((std::vector<std::string>{"update", "update", "install", "install", "install"}), kinds);

    // Any other failure is not waited out.
    unlink(calls.c_str());
    WriteScript(dir + "/apt-get", "echo \"$*\" >> " + Quoted(calls) + "\necho 'E: Unable to locate package x' >&2; exit 100\n");
    const ShellRun f = InstallDeps(dir);
    EXPECT_EQ(100, f.status) << f.output;
    EXPECT_NE(std::string::npos, f.output.find("E: Unable to locate package x")) << f.output;
    EXPECT_EQ(1u, Lines(calls).size());
}

// The wait has one deadline for both calls, OVIX_APT_LOCK_WAIT seconds from the start, dpkg's
// own lock wait included; past it a call still refused ends the script with apt's failure.
TEST(InstallDepsTest, TheLockWaitHasOneDeadlineForBothCalls)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the script installs only as root";
    ChildHome home("ovix-installdeps-deadline");
    ASSERT_TRUE(*home.c_str());
    const std::string dir = home.c_str(), calls = dir + "/apt-calls";
    WriteScript(dir + "/dpkg-query", "echo 'install ok not-installed'\n");
    const struct {
        const char* name;
        int wait, updateRefusals, installRefusals, updateSeconds;
        std::vector<std::string> kinds;
    } cases[] = {
        // No wait: the install, refused once, is given up.
        {"no wait", 0, 0, -1, 0, {"update", "install"}},
        // The update waits one try out (2 s), then takes 4 s, well past the deadline of 2 s
        // (the shell counts whole seconds): the install, refused, is not tried again, where a
        // deadline of its own would wait on.
        {"shared", 2, 1, -1, 4, {"update", "update", "install"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(calls.c_str());
        unlink((dir + "/count.update").c_str());
        unlink((dir + "/count.install").c_str());
        WriteScript(dir + "/apt-get", RefusingApt(dir, c.updateRefusals, c.installRefusals, c.updateSeconds));
        const ShellRun r = InstallDeps(dir, "OVIX_APT_LOCK_WAIT=" + std::to_string(c.wait));
        EXPECT_EQ(100, r.status) << r.output;
        EXPECT_EQ(1u, Count(r.output, kArchivesLock)) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("install-deps: apt is still busy with another run after " +
                                                   std::to_string(c.wait) + " s, giving up"))
            << r.output;
        const std::vector<std::string> lines = Lines(calls);
        std::vector<std::string> kinds;
        for (const std::string& line : lines)
            kinds.push_back(Kind(line));
        EXPECT_EQ(c.kinds, kinds);
        // dpkg's lock is given what is left of the deadline.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::string::npos, lines.back().find("-o DPkg::Lock::Timeout=0 install")) << lines.back();
    }
    // Not a number of seconds: refused before apt is called.
    unlink(calls.c_str());
    const ShellRun bad = InstallDeps(dir, "OVIX_APT_LOCK_WAIT=soon");
    EXPECT_EQ(2, bad.status) << bad.output;
    EXPECT_TRUE(Lines(calls).empty());
}

// A call that waited for a lock and then gives up has shown apt's text once, when it began to
// wait, not again at the end.
TEST(InstallDepsTest, ACallThatWaitedAndGaveUpShowsAptsTextOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the script installs only as root";
    ChildHome home("ovix-installdeps-gaveup");
    ASSERT_TRUE(*home.c_str());
    const std::string dir = home.c_str(), calls = dir + "/apt-calls";
    WriteScript(dir + "/dpkg-query", "echo 'install ok not-installed'\n");
    WriteScript(dir + "/apt-get", RefusingApt(dir, 0, -1));
    const ShellRun r = InstallDeps(dir, "OVIX_APT_LOCK_WAIT=4");
    EXPECT_EQ(100, r.status) << r.output;
    size_t installs = 0;
    for (const std::string& line : Lines(calls))
        installs += Kind(line) == "install";
    ASSERT_GE(installs, 2u) << "the install was not tried again: " << r.output;
    EXPECT_EQ(1u, Count(r.output, "install-deps: apt is busy with another run, waiting")) << r.output;
    EXPECT_EQ(1u, Count(r.output, kArchivesLock)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("install-deps: apt is still busy with another run after 4 s, giving up"))
        << r.output;
}

}  // namespace
