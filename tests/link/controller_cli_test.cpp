// The test controller's command-line program: plays a file after the login and records
// what the viewer sent.
#include "link_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// Stops the controller program on every way out of the test, a failed assertion included,
// so that no process outlives the test.
struct ChildGuard {
    pid_t pid = -1;
    int status = 0;
    // Asks the program to finish and waits for it; true when it ended by itself with status 0.
    bool Stop()
    {
        if (pid <= 0)
            return false;
        kill(pid, SIGTERM);
        pid_t done = waitpid(pid, &status, 0);
        pid = -1;
        return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~ChildGuard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ControllerCli, PlaysAFileAndRecordsTheViewer)
{
    ScopedTempDir dir;
    std::string play = dir.File("play.bin"), record = dir.File("sent.bin");
    TestCtlMessage played;
    played.sinkId = 0x7fff;
    played.msgId = 20117;
    played.payload = {1, 2, 3, 4};
    ASSERT_TRUE(CTestController::SaveMessages(play, {played}));

    int out[2];
    ASSERT_EQ(0, pipe(out));
    ChildGuard child;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a test killed on a time-out takes it along
        dup2(out[1], 1);
        close(out[0]);
        setenv("OVIX_TESTCTL_PASSWORD", "cli-secret", 1);
        std::string bin = std::string(OVIX_BINARY_DIR) + "/tools/test-controller/ovix-test-controller";
        execl(bin.c_str(), bin.c_str(), "--port", "0", "--play", play.c_str(), "--record", record.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    child.pid = pid;
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    ASSERT_NE(nullptr, f);
    int port = 0;
    ASSERT_EQ(1, fscanf(f, "listening on 127.0.0.1:%d", &port));

    {
        CKTServer server(dir.Dir().c_str());
        RecordingSink sink;
        server.AddSink(&sink);
        server.SetCredentials(CCredentials("", "cli-secret"));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(LinkResult::Up, server.Connect(a, nullptr, 2000));
        // The version reply shows that the controller has read 8120 too.
        PumpUntil(&server, [&](PumpResult) { return sink.Count(20117) > 0 && server.GetServerVersion() != 0; });
        EXPECT_EQ(1, sink.Count(20117));
        server.RemoveSink(&sink);
    }
    EXPECT_TRUE(child.Stop());
    fclose(f);

    std::vector<std::vector<uint8_t>> sent;
    ASSERT_TRUE(CTestController::LoadMessages(record, &sent));
    std::vector<int> ids;
    for (const std::vector<uint8_t>& m : sent)
        ids.push_back(static_cast<int16_t>(m[2] | m[3] << 8));
    EXPECT_EQ(std::vector<int>({14, 27, 8120}), ids);
}

TEST(ControllerCli, HelpGoesToStandardOutputAndAMistakeToStandardError)
{
    struct Case {
        const char* args;
        int status;
        bool toStdout;
    } cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--frobnicate", 2, false}, {"--port", 2, false}};
    const std::string bin = std::string(OVIX_BINARY_DIR) + "/tools/test-controller/ovix-test-controller";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Only the stream the usage belongs on reaches the pipe.
        const std::string cmd = bin + " " + c.args + (c.toStdout ? " 2>/dev/null" : " 2>&1 >/dev/null");
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[4096] = {};
        size_t n = fread(buf, 1, sizeof(buf) - 1, p);
        int rc = pclose(p);
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(c.status, WEXITSTATUS(rc));
        const std::string text(buf, n);
        EXPECT_EQ(0u, text.find("usage: ovix-test-controller")) << text;
        EXPECT_NE(std::string::npos, text.find("--camera URL")) << text;
    }
}

} // namespace
