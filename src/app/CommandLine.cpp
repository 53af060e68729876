/*
 * Turns the viewer's arguments into one ViewerCommand and tells whether a window could be shown
 * for it. The parser walks the arguments once from left to right and steps over the options meant
 * for Qt, keeping the values of -platform and -display. The display check reads those two values
 * together with the environment, so it needs a command that has already been parsed. Nothing here
 * prints or exits; errors travel back as text in the command.
 */
#include "app/CommandLine.h"

#include <arpa/inet.h>
#include <cstdlib>

namespace {

// Qt's own options that the viewer lets through to QApplication: those with a value, then
// the switches.
const char* const kQtValueOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                       "-display",  "-qwindowgeometry",    "-qwindowicon",   "-qwindowtitle",
                                       "-style",    "-stylesheet",         "-session"};
const char* const kQtSwitches[] = {"-reverse", "-nograb", "-dograb", "-sync"};

bool IsOneOf(const std::string& a, const char* const* table, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (a == table[i])
            return true;
    return false;
}

ViewerCommand Bad(const std::string& error)
{
    ViewerCommand c;
    c.action = ViewerCommand::kBad;
    c.error = error;
    return c;
}

} // namespace

bool ParseHostPort(const std::string& text, uint32_t* address, uint16_t* port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host == "localhost")
        host = "127.0.0.1";
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return false;
    const char* digits = text.c_str() + colon + 1;
    // strtol alone would accept a sign, leading blanks or trailing text. A number too long for a
    // long passes this loop, but strtol then returns LONG_MAX and the range test refuses it.
    for (const char* p = digits; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    long p = strtol(digits, nullptr, 10);
    if (p < 1 || p > 65535)
        return false;
    *address = a.s_addr;
    *port = static_cast<uint16_t>(p);
    return true;
}

ViewerCommand ParseViewerCommand(int argc, const char* const* argv)
{
    ViewerCommand c;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i] ? argv[i] : "";
        // Help and version end the parse at once, so mistakes in later arguments go unreported;
        // one in an earlier argument has already returned kBad.
        if (a == "-h" || a == "--help") {
            c.action = ViewerCommand::kHelp;
            return c;
        }
        if (a == "--version") {
            c.action = ViewerCommand::kVersion;
            return c;
        }
        // Qt also takes its options with two dashes.
        std::string qt = a.compare(0, 2, "--") == 0 ? a.substr(1) : a;
        if (IsOneOf(qt, kQtValueOptions, sizeof(kQtValueOptions) / sizeof(*kQtValueOptions))) {
            if (i + 1 >= argc)
                return Bad("option " + a + " needs a value");
            // The value is consumed unchecked, even when it starts with a dash or looks like an
            // address.
            i++;
            if (qt == "-platform")
                c.qtPlatform = argv[i] ? argv[i] : "";
            else if (qt == "-display")
                c.qtDisplay = argv[i] ? argv[i] : "";
            continue;
        }
        if (IsOneOf(qt, kQtSwitches, sizeof(kQtSwitches) / sizeof(*kQtSwitches)))
            continue;
        // An empty argument passes this test and is refused below as an address.
        if (!a.empty() && a[0] == '-')
            return Bad("unknown option: " + a);
        if (c.haveTarget)
            return Bad("only one controller address can be given: " + a);
        if (!ParseHostPort(a, &c.address, &c.port))
            return Bad("not an address of the form HOST:PORT: " + a);
        c.haveTarget = true;
    }
    return c;
}

bool CommandHasDisplay(const ViewerCommand& command)
{
    // The platform named on the command line wins over the environment's, as in Qt.
    const char* env = getenv("QT_QPA_PLATFORM");
    std::string platform = !command.qtPlatform.empty() ? command.qtPlatform : env ? env : "";
    platform = platform.substr(0, platform.find(':')); // "offscreen:size=..." and the like
    if (!platform.empty() && platform != "xcb" && platform.compare(0, 7, "wayland") != 0)
        return true; // offscreen, minimal, vnc...: no display server needed
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    const bool haveX = !command.qtDisplay.empty() || (x && *x);
    const bool haveWayland = w && *w;
    if (platform == "xcb")
        return haveX;
    // Only names starting with "wayland", such as "wayland-egl", get this far; they need
    // WAYLAND_DISPLAY, and -display does not count for them.
    if (!platform.empty())
        return haveWayland;
    return haveX || haveWayland;
}

const char* ViewerUsage()
{
    return "usage: ovix-viewer [--version] [--help] [HOST:PORT]\n"
           "  HOST:PORT   connect at once to the controller at that address; HOST is a dotted\n"
           "              quad (IPv4) or localhost, PORT 1 to 65535\n"
           "  --version   print the version and exit\n"
           "  --help      print this text and exit\n"
           "  Without HOST:PORT the connect window lists the controllers found on the LAN.\n"
           "  Qt's own options (-platform, -display, -style and the like) are passed to Qt;\n"
           "  -platform offscreen or -display :N stand in for DISPLAY.\n";
}
