/*
 * Builds the comm server and the graphic store at launch, tears them down at termination or sleep,
 * and builds them afresh on wake. The sleep watcher's callbacks lead to the two note handlers.
 * Both ways down first cancel a pending connect, then run the same Teardown, which may be
 * repeated. Only termination is final: it sets a flag that turns later calls into no-ops.
 */
#include "app/AppDelegate.h"

#include "app/Comm.h"
#include "app/ConnectPage.h"
#include "app/MainWndBridge.h"
#include "app/SleepWatcher.h"

#include <QtGui/QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <syslog.h>

namespace {

void LogLine(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
    syslog(LOG_INFO, "%s", text);
}

void OnTerminate()
{
    const char* what = "unknown";
    std::exception_ptr e = std::current_exception();
    if (e) {
        // Rethrowing is the way to reach the message of an exception held by pointer; one not
        // derived from std::exception stays "unknown".
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
        }
    }
    fprintf(stderr, "uncaught exception: %s\n", what);
    syslog(LOG_ERR, "uncaught exception: %s", what);
    abort();
}

// How long quit or sleep waits for a connect thread that is inside a set-up.
const int kConnectJoinMs = 3000;

} // namespace

void InstallTerminateLogger() { std::set_terminate(OnTerminate); }

CAppDelegate::CAppDelegate(CConnectPage* page, QObject* parent)
    : QObject(parent), m_pConnectPage(page), m_pSleep(nullptr), m_terminated(false)
{
}

CAppDelegate::~CAppDelegate() { ApplicationWillTerminate(); }

void CAppDelegate::ApplicationDidFinishLaunching(const QDBusConnection& bus)
{
    CKTComm::InitInstance();
    CNSMainWnd::InitGraphStore();
    InstallTerminateLogger();
    LogLine("App Finished Launching");
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                LogLine("applicationDidBecomeActive");
            else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                LogLine("applicationDidEnterBackground");
        });
    m_pSleep = new CSleepWatcher(
        bus, [this]() { ReceiveSleepNote(); }, [this]() { ReceiveWakeNote(); }, this);
}

void CAppDelegate::Teardown()
{
    CNSMainWnd::ReleaseMainWnd();
    CNSMainWnd::ReleaseGraphStore();
    CKTComm::ReleaseInstance();
}

void CAppDelegate::ApplicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    LogLine("applicationWillTerminate");
    // Comes before Teardown so that the connect thread can leave the server. If it is still inside
    // after 3000 ms, ReleaseInstance leaves the deletion to that thread.
    if (m_pConnectPage)
        m_pConnectPage->CancelConnect(kConnectJoinMs);
    Teardown();
}

void CAppDelegate::ReceiveSleepNote()
{
    LogLine("receiveSleepNote: PrepareForSleep");
    if (m_pConnectPage)
        m_pConnectPage->CancelConnect(kConnectJoinMs);
    Teardown();
}

void CAppDelegate::ReceiveWakeNote()
{
    LogLine("receiveWakeNote: PrepareForSleep");
    // InitInstance returns early while a server is live, so without this a wake with no sleep note
    // before it would keep the old server.
    Teardown();
    CKTComm::InitInstance();
    CNSMainWnd::InitGraphStore();
}
