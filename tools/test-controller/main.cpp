// ovix-test-controller: a stand-in controller on loopback for demos and manual runs.
#include "DemoInterface.h"
#include "TestController.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Usage()
{
    fprintf(stderr,
            "usage: ovix-test-controller [--port N] [--name TEXT] [--play FILE] [--demo] [--record FILE]\n"
            "  Listens on 127.0.0.1 (port 2198 by default; 0 picks a free one) and prints the\n"
            "  address. The login password is read from the environment variable\n"
            "  OVIX_TESTCTL_PASSWORD (empty when unset: a viewer logs in to a local controller\n"
            "  with the empty password). Once the session starts it pings every 2 s.\n"
            "  --play FILE    wire-form messages sent after a successful login\n"
            "  --demo         a small screen of tiles once the session starts, which answers\n"
            "                 presses and new window sizes\n"
            "  --record FILE  messages the viewer sent, written at exit in wire form\n");
}

} // namespace

int main(int argc, char** argv)
{
    CTestController::Options options;
    CDemoScreen demo;
    int port = 2198;
    std::string record;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--port" && more) {
            port = atoi(argv[++i]);
        } else if (a == "--name" && more) {
            options.systemName = argv[++i];
        } else if (a == "--play" && more) {
            if (!CTestController::LoadMessages(argv[++i], &options.play)) {
                fprintf(stderr, "cannot read messages from %s\n", argv[i]);
                return 1;
            }
        } else if (a == "--demo") {
            options.answer = [&demo](const TestCtlMessage& m) { return demo.Answer(m.msgId, m.payload); };
        } else if (a == "--record" && more) {
            record = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    if (const char* pw = getenv("OVIX_TESTCTL_PASSWORD"))
        options.password = pw;

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    CTestController controller;
    if (controller.Start(options, port) < 0) {
        fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    printf("listening on 127.0.0.1:%d\n", controller.GetPort());
    fflush(stdout);
    while (!g_stop)
        usleep(50000); // a signal between test and pause() would be missed
    controller.Stop();
    if (!record.empty() && !CTestController::SaveMessages(record, controller.Received())) {
        fprintf(stderr, "cannot write %s\n", record.c_str());
        return 1;
    }
    return 0;
}
