// ovix-viewer: the desktop viewer of the controller.
#include <epoxy/gl.h>

#include "app/AppDelegate.h"
#include "app/ConnectPage.h"
#include "app/GLView.h"

#include <QtCore/QCommandLineParser>
#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtGui/QSurfaceFormat>
#include <QtWidgets/QApplication>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool HasDisplay()
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// HOST:PORT with a dotted-quad host or "localhost"; no name lookups.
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
    char* end = nullptr;
    long p = strtol(text.c_str() + colon + 1, &end, 10);
    if (*end || p < 1 || p > 65535)
        return false;
    *address = a.s_addr;
    *port = static_cast<uint16_t>(p);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t address = 0;
    uint16_t port = 0;
    bool haveTarget = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            printf("usage: ovix-viewer [HOST:PORT]\n"
                   "  HOST:PORT  connect at once to the controller at that address (dotted quad)\n");
            return 0;
        }
        if (a.size() && a[0] == '-')
            continue; // Qt's own options
        if (!ParseHostPort(a, &address, &port)) {
            fprintf(stderr, "ovix-viewer: not an address of the form HOST:PORT: %s\n", a.c_str());
            return 2;
        }
        haveTarget = true;
    }
    if (!HasDisplay()) {
        fprintf(stderr, "ovix-viewer: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                        "the viewer needs a graphical desktop.\n");
        return 1;
    }

    QSurfaceFormat::setDefaultFormat(CGLView::ViewFormat());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("OVIX Viewer"));
    QApplication::setOrganizationName(QStringLiteral("OVIX"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ovix-viewer"));

    // The connect window polls the LAN from its load on; its first tick comes after launch.
    CConnectPage page;
    CAppDelegate delegate(&page);
    // Sleep and wake come from logind on the system bus; OVIX_SLEEP_BUS names another bus
    // (a private one in tests).
    QByteArray sleepBus = qgetenv("OVIX_SLEEP_BUS");
    delegate.ApplicationDidFinishLaunching(
        sleepBus.isEmpty() ? QDBusConnection::systemBus()
                           : QDBusConnection::connectToBus(QString::fromUtf8(sleepBus), QStringLiteral("sleep")));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate]() { delegate.ApplicationWillTerminate(); });
    page.show();
    page.raise();
    page.activateWindow();
    if (haveTarget) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof(text));
        page.ConnectToAddress(address, port, QString::fromLatin1(text));
    }
    return app.exec();
}
