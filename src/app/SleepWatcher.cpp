/*
 * Follows logind's sleep signal on the given D-Bus connection and passes it on to two callbacks.
 * While awake it holds a delay inhibitor, a file descriptor that makes logind wait as long as it
 * is open. Before sleep the callback runs and then the descriptor is closed; after wake the other
 * callback runs and a new one is taken.
 */
#include "app/SleepWatcher.h"

#include "foundation/Debug.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
} // namespace

CSleepWatcher::CSleepWatcher(const QDBusConnection& bus, std::function<void()> onSleep, std::function<void()> onWake,
                             QObject* parent)
    : QObject(parent), m_bus(bus), m_onSleep(std::move(onSleep)), m_onWake(std::move(onWake)), m_watching(false)
{
    // Without a bus there is neither a subscription nor an inhibitor, and m_watching stays false,
    // so the destructor has nothing to undo.
    if (!m_bus.isConnected())
        return;
    m_watching = m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kManager),
                               QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleep(bool)));
    TakeInhibitor();
}

CSleepWatcher::~CSleepWatcher()
{
    if (m_watching)
        m_bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kManager),
                         QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleep(bool)));
}

void CSleepWatcher::TakeInhibitor()
{
    // A second wake signal in a row keeps the lock already held.
    if (m_inhibitor.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kManager), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("OVIX Viewer") << QStringLiteral("Closing the controller link")
         << QStringLiteral("delay");
    // Blocks the calling thread for up to 2 seconds; a failure is only logged.
    QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, 2000);
    if (reply.isValid())
        m_inhibitor = reply.value();
    else
        LogDebug("no sleep inhibitor: %s", reply.error().message().toUtf8().constData());
}

void CSleepWatcher::ReleaseInhibitor()
{
    // Closing our copy of the descriptor lets the sleep go on.
    m_inhibitor = QDBusUnixFileDescriptor();
}

void CSleepWatcher::PrepareForSleep(bool start)
{
    if (start) {
        // Must return before the descriptor is closed, since logind may suspend from then on.
        if (m_onSleep)
            m_onSleep();
        ReleaseInhibitor();
    } else {
        if (m_onWake)
            m_onWake();
        TakeInhibitor();
    }
}
