// The viewer's command line: an optional controller address, --help and --version, and the
// options Qt reads for itself.
#pragma once

#include <cstdint>
#include <string>

struct ViewerCommand {
    enum Action { kRun, kHelp, kVersion, kBad };
    Action action = kRun;
    bool haveTarget = false;
    uint32_t address = 0; // IPv4, network order
    uint16_t port = 0;    // host order
    std::string error;    // for kBad: what was wrong
    // The values of Qt's -platform and -display options, empty when not given.
    std::string qtPlatform, qtDisplay;
};

// Whether the viewer has somewhere to show its windows: a Qt platform that needs no display
// server, a display given with -display, or one in the environment.
bool CommandHasDisplay(const ViewerCommand& command);

// HOST:PORT with a dotted-quad host or "localhost"; no name lookups.
bool ParseHostPort(const std::string& text, uint32_t* address, uint16_t* port);

ViewerCommand ParseViewerCommand(int argc, const char* const* argv);

// The usage text, ending with a newline.
const char* ViewerUsage();
