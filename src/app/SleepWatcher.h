// System sleep and wake from logind: PrepareForSleep(true) before sleep, (false) after wake.
// A delay inhibitor is held while awake so that the sleep teardown can finish first.
#pragma once

#include <epoxy/gl.h>

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <functional>

class CSleepWatcher : public QObject {
    Q_OBJECT
public:
    // bus: the system bus in the application, a private bus in tests.
    CSleepWatcher(const QDBusConnection& bus, std::function<void()> onSleep, std::function<void()> onWake,
                  QObject* parent = nullptr);
    ~CSleepWatcher() override;

    // False when there is no logind on the bus (then nothing ever happens).
    bool IsWatching() const { return m_watching; }
    bool HoldsInhibitor() const { return m_inhibitor.isValid(); }

private slots:
    void PrepareForSleep(bool start);

private:
    void TakeInhibitor();
    void ReleaseInhibitor();

    QDBusConnection m_bus;
    std::function<void()> m_onSleep, m_onWake;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_watching;
};
