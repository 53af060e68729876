// ovix-viewer: the desktop viewer of the controller.
#include <epoxy/gl.h>

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/ConnectPage.h"
#include "app/GLView.h"
#include "app/Version.h"
#include "link/QuixConnection.h"

#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtGui/QSurfaceFormat>
#include <QtWidgets/QApplication>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ViewerCommand command = ParseViewerCommand(argc, argv);
    switch (command.action) {
    case ViewerCommand::kHelp:
        fputs(ViewerUsage(), stdout);
        return 0;
    case ViewerCommand::kVersion:
        printf("OVIX Viewer %s\n", OVIX_VERSION_TEXT);
        return 0;
    case ViewerCommand::kBad:
        fprintf(stderr, "ovix-viewer: %s\n%s", command.error.c_str(), ViewerUsage());
        return 2;
    case ViewerCommand::kRun:
        break;
    }
    if (!CommandHasDisplay(command)) {
        fprintf(stderr, "ovix-viewer: no display (neither DISPLAY nor WAYLAND_DISPLAY is set, and no "
                        "-display or -platform offscreen given); the viewer needs a graphical desktop.\n");
        return 1;
    }

    QSurfaceFormat::setDefaultFormat(CGLView::ViewFormat());
    QApplication app(argc, argv);
    // The GUI thread never waits for the link: its messages queue behind the controller's.
    CQuixConnection::CSendsNeverWait window;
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
    if (command.haveTarget) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &command.address, text, sizeof(text));
        page.ConnectToAddress(command.address, command.port, QString::fromLatin1(text));
    }
    return app.exec();
}
