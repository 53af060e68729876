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

// The type a signal handler may write; volatile makes the main loop read it afresh on each pass.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Goes to stdout for --help, with exit code 0, and to stderr for a wrong argument, with exit code
// 2.
void Usage(FILE* to)
{
    fprintf(to,
            "usage: ovix-test-controller [--port N] [--name TEXT] [--play FILE] [--demo [--camera URL]]\n"
            "                            [--record FILE] [--help]\n"
            "  Listens on 127.0.0.1 (port 2198 by default; 0 picks a free one) and prints the\n"
            "  address. The login password is read from the environment variable\n"
            "  OVIX_TESTCTL_PASSWORD (empty when unset: a viewer logs in to a local controller\n"
            "  with the empty password). Once the session starts it pings every 2 s.\n"
            "  --play FILE    wire-form messages sent after a successful login\n"
            "  --demo         once the session starts, the demo: a home screen of tiles and a\n"
            "                 floor plan, and tabs to pages of buttons, lists, text entry and\n"
            "                 drawing, gauges, a camera and sound, which answer as a controller\n"
            "                 would, also to new window sizes\n"
            "  --camera URL   the demo's camera: an H.264 RTSP stream (rtsp://HOST:PORT/PATH)\n"
            "  --record FILE  messages the viewer sent, in wire form, written as they come\n"
            "  --help         this text\n");
}

} // namespace

// Reads the options, starts the controller, then saves the record from this thread until a signal
// sets g_stop. The serving itself happens on the controller's own thread.
int main(int argc, char** argv)
{
    CTestController::Options options;
    DemoOptions demoOptions;
    bool demo = false;
    int port = 2198;
    std::string record;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        bool more = i + 1 < argc;
        if (a == "--port" && more) {
            port = atoi(argv[++i]);
        } else if (a == "--name" && more) {
            options.systemName = argv[++i];
        } else if (a == "--play" && more) {
            // Loading appends, so several --play files are sent in the order given.
            if (!CTestController::LoadMessages(argv[++i], &options.play)) {
                fprintf(stderr, "cannot read messages from %s\n", argv[i]);
                return 1;
            }
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--camera" && more) {
            demoOptions.cameraUrl = argv[++i];
        } else if (a == "--record" && more) {
            record = argv[++i];
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    // The answer function refers to this object from the controller's thread. It is declared
    // before the controller and so destroyed after it, when that thread has been joined.
    CDemoScreen screen(1024, 576, demoOptions);
    if (demo)
        options.answer = [&screen](const TestCtlMessage& m) { return screen.Answer(m.msgId, m.payload); };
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
    // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for
    // the port would not see it yet.
    fflush(stdout);
    // The record is rewritten whenever a message came, so that it can be read while the
    // controller runs.
    size_t recorded = 0;
    bool recordFailed = false;
    auto saveRecord = [&](bool always) {
        const std::vector<TestCtlMessage> received = controller.Received();
        // Comparing sizes is enough, because the controller only ever appends to what it received.
        // After one failure nothing more is written. always writes the file even when no message
        // came.
        if (record.empty() || recordFailed || (received.size() == recorded && !always))
            return;
        const std::string part = record + ".part";
        // The record is written under another name and then renamed over the old one, so a reader
        // finds either the previous record or the new one, never half of it. A failed save skips
        // the rename.
        recordFailed = !CTestController::SaveMessages(part, received) || rename(part.c_str(), record.c_str()) != 0;
        if (recordFailed)
            fprintf(stderr, "cannot write %s\n", record.c_str());
        recorded = received.size();
    };
    while (!g_stop) {
        usleep(50000); // a signal between test and pause() would be missed
        saveRecord(false);
    }
    // Stopping first means no message can arrive after the last save.
    controller.Stop();
    saveRecord(true);
    return recordFailed ? 1 : 0;
}
