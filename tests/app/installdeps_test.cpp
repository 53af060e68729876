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
            EXPECT_NE(std::string::npos, apt.find("-o DPkg::Lock::Timeout=300 update")) << apt;
            EXPECT_NE(std::string::npos, apt.find("-o DPkg::Lock::Timeout=300 install -y")) << apt;
            EXPECT_NE(std::string::npos, apt.find(" cmake")) << apt;
        } else {
            EXPECT_EQ(1, r.status) << r.output;
            EXPECT_NE(std::string::npos, r.output.find("install-deps: missing packages: ")) << r.output;
            EXPECT_EQ("", apt);
        }
    }
}

// apt's lists and archives locks do not wait with DPkg::Lock::Timeout: a call refused for a
// lock another run holds is made again, while any other failure ends the script at once.
TEST(InstallDepsTest, AnAptCallRefusedForAHeldLockIsMadeAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the script installs only as root";
    ChildHome home("ovix-installdeps-lock");
    ASSERT_TRUE(*home.c_str());
    const std::string dir = home.c_str(), calls = dir + "/apt-calls", refused = dir + "/refused";
    WriteScript(dir + "/dpkg-query", "echo 'install ok not-installed'\n");
    // Refuses its first call of each kind, as apt does while another run holds the lock.
    WriteScript(dir + "/apt-get", "echo \"$*\" >> " + Quoted(calls) +
                                      "\nkind=$3\n"
                                      "if [ ! -e " + Quoted(refused) + ".$kind ]; then touch " + Quoted(refused) +
                                      ".$kind; echo \"E: Could not get lock /var/lib/apt/lists/lock. It is held by "
                                      "process 1 (apt-get)\" >&2; exit 100; fi\n");
    const ShellRun r = Shell("env PATH=" + Quoted(dir) + ":\"$PATH\" bash " + Quoted(kScripts + "/install-deps.sh"));
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("install-deps: apt is busy with another run, waiting")) << r.output;
    std::ifstream in(calls);
    std::string line;
    std::vector<std::string> kinds;
    while (std::getline(in, line))
        kinds.push_back(line.substr(0, line.find(' ', line.find("300 ") + 4)));
    const std::vector<std::string> expected = {
        "-o DPkg::Lock::Timeout=300 update", "-o DPkg::Lock::Timeout=300 update",
        "-o DPkg::Lock::Timeout=300 install", "-o DPkg::Lock::Timeout=300 install"};
    EXPECT_EQ(expected, kinds);

    // Any other failure is not waited out.
    unlink(calls.c_str());
    WriteScript(dir + "/apt-get", "echo \"$*\" >> " + Quoted(calls) + "\necho 'E: Unable to locate package x' >&2; exit 100\n");
    const ShellRun f = Shell("env PATH=" + Quoted(dir) + ":\"$PATH\" bash " + Quoted(kScripts + "/install-deps.sh"));
    EXPECT_EQ(100, f.status) << f.output;
    std::ifstream again(calls);
    int n = 0;
    while (std::getline(again, line))
        ++n;
    EXPECT_EQ(1, n);
}

}  // namespace
