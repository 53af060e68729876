// The application's life cycle: what exists from launch to termination, and system sleep
// treated as a termination followed, on wake, by a fresh start.
#pragma once

#include <epoxy/gl.h>

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>

class CConnectPage;
class CSleepWatcher;

class CAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit CAppDelegate(CConnectPage* page, QObject* parent = nullptr);
    ~CAppDelegate() override;

    // Launch: comm server, graphic store, terminate logger, sleep and wake on the given bus.
    void ApplicationDidFinishLaunching(const QDBusConnection& bus);
    void ApplicationWillTerminate();
    void ReceiveSleepNote();
    void ReceiveWakeNote();
    CSleepWatcher* GetSleepWatcher() { return m_pSleep; }

    // Main window, graphic store, comm server, in this order; no-ops for what is gone.
    static void Teardown();

private:
    CConnectPage* m_pConnectPage;
    CSleepWatcher* m_pSleep;
    bool m_terminated;
};

// Installs the handler that logs an exception nothing caught, before the process ends.
void InstallTerminateLogger();
