/*
 * Runs the connect panel: it lists the systems found, opens a link on a worker thread and swaps
 * the panel for the viewer window once the link is up. m_iConnectionState ties this together:
 * Connect moves it from idle to connecting, the worker stores link-up or failed, and the 500 ms
 * tick on the GUI thread acts on the result. Worker and page share a ConnectShared, whose lock
 * guards the pointer back to the page and whose done flag is the worker's last write. The page
 * must cancel or detach the worker before it is destroyed.
 */
#include "app/ConnectPage.h"

#include "app/GLView.h"
#include "app/MainWndBridge.h"
#include "app/Version.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QSettings>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Returning the object by value relies on C++17 elision, as QSettings cannot be copied. Each call
// makes a temporary, and its destruction writes a changed value out.
QSettings UserSettings() { return QSettings(QStringLiteral("OVIX"), QStringLiteral("OVIX Viewer")); }

// Configured values (set by whoever installs the viewer); the application only reads them.
QString ConfigValue(const char* key)
{
    // A key that is not set gives an empty string, which the callers take as "not configured".
    QSettings config(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("OVIX"), QStringLiteral("ovix-viewer"));
    return config.value(QString::fromLatin1(key)).toString();
}

// Fades the control to alpha in 0.5 s.
void SetOpacity(QWidget* w, qreal alpha)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        // The effect is kept on the widget and reused, so a later fade starts from the opacity the
        // previous one reached.
        effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(1.0);
        w->setGraphicsEffect(effect);
    }
    // With no start value given, the animation begins at the current opacity; a fade reversed
    // halfway turns round there instead of jumping.
    auto* fade = new QPropertyAnimation(effect, "opacity", w);
    fade->setDuration(500);
    fade->setEndValue(alpha);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void Print(const char* text)
{
    printf("%s\n", text);
    // Standard output is buffered in blocks when it goes to a pipe or file; the flush lets a
    // reader see each status as it happens.
    fflush(stdout);
}

} // namespace

QString ConnectSettings::UserName()
{
    // The fallback is the same name for which LoadSettings fills in the default password.
    return UserSettings().value(QStringLiteral("KTUserName"), QStringLiteral("OVIX")).toString();
}

void ConnectSettings::SetUserName(const QString& name) { UserSettings().setValue(QStringLiteral("KTUserName"), name); }

QString ConnectSettings::DefaultPassword() { return ConfigValue("DefaultPassword"); }

QString ConnectSettings::PrivacyPolicyAddress() { return ConfigValue("PrivacyPolicyAddress"); }

CConnectPage::CConnectPage(CNSSysLocator* locator, QWidget* parent)
    : QWidget(parent), m_pSearchTimer(nullptr), m_pSysLocator(locator ? locator : new CNSSysLocator()),
      m_pViewerWindow(nullptr)
{
    setWindowTitle(QStringLiteral("OVIX Viewer"));
    auto* layout = new QVBoxLayout(this);
    m_pTableView = new QListWidget(this);
    m_pTableView->setStyleSheet(QStringLiteral("QListWidget { background: #d3d3d3; color: black; }"));
    m_pTableView->setObjectName(QStringLiteral("systems"));
    layout->addWidget(m_pTableView);
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("name"));
    m_pName->setPlaceholderText(QStringLiteral("Name"));
    layout->addWidget(m_pName);
    m_pPass = new QLineEdit(this);
    m_pPass->setObjectName(QStringLiteral("password"));
    m_pPass->setEchoMode(QLineEdit::Password);
    m_pPass->setPlaceholderText(QStringLiteral("Password"));
    layout->addWidget(m_pPass);
    m_pConnectBtn = new QPushButton(QStringLiteral("Connect"), this);
    m_pConnectBtn->setDefault(true);
    layout->addWidget(m_pConnectBtn);
    m_pActivity = new QProgressBar(this);
    m_pActivity->setObjectName(QStringLiteral("activity"));
    m_pActivity->setTextVisible(false);
    layout->addWidget(m_pActivity);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_pStatus);
    // Progress and status have their place from the start, so nothing moves when they show.
    for (QWidget* w : {static_cast<QWidget*>(m_pActivity), static_cast<QWidget*>(m_pStatus)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    m_pStatus->setMinimumHeight(m_pStatus->fontMetrics().height()); // one line, even while empty
    auto* bottom = new QHBoxLayout();
    m_pVersion = new QLabel(this);
    bottom->addWidget(m_pVersion);
    m_pLegalBtn = new QPushButton(this);
    m_pLegalBtn->setFlat(true);
    m_pLegalBtn->setText(QStringLiteral("OVIX Privacy Policy"));
    m_pLegalBtn->setStyleSheet(QStringLiteral("QPushButton { color: rgb(127, 127, 255); text-decoration: underline; }"));
    bottom->addWidget(m_pLegalBtn);
    layout->addLayout(bottom);
    resize(360, 420);

    connect(m_pConnectBtn, &QPushButton::clicked, this, &CConnectPage::Connect);
    connect(m_pPass, &QLineEdit::returnPressed, this, &CConnectPage::Connect);
    connect(m_pLegalBtn, &QPushButton::clicked, this, &CConnectPage::GoLegal);
    // Rows match m_pLocalSystems by index because ReloadTable adds them in that order. Choosing a
    // system with another name also empties the password, so one typed for the previous name is
    // not sent to it. Row -1 means no selection and leaves both fields alone.
    connect(m_pTableView, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= m_pLocalSystems.Count())
            return;
        QString name = QString::fromStdString(m_pLocalSystems.At(row).Name());
        if (m_pName->text() != name) {
            m_pName->setText(name);
            m_pPass->clear();
        }
    });
    // textEdited fires for typing only, not for setText, so a name filled in by the row handler
    // does not come back here.
    connect(m_pName, &QLineEdit::textEdited, this, [this](const QString& text) { SelectLocalSystem(text); });
    // As on other desktop programs: Ctrl+Q quits, Ctrl+W closes the panel (which quits too).
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, [] { QCoreApplication::quit(); });
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, [this] { close(); });

    StartSearchTimer();

    // Loaded: settings, version, progress and status hidden, panel in front.
    LoadSettings();
    m_pVersion->setText(QStringLiteral("%1 Release").arg(QStringLiteral(OVIX_VERSION_TEXT)));
    m_pLegalBtn->setVisible(!ConnectSettings::PrivacyPolicyAddress().isEmpty());
    SetBusy(false);
    m_pStatus->hide();
}

CConnectPage::~CConnectPage()
{
    // This has to come first: the worker may be calling into the page. After it, the worker has
    // either been joined or lost its pointer to the page, at the cost of a wait of about two
    // seconds at most.
    CancelConnect(2000);
    HideLoginView();
    SaveSettings();
    delete m_pViewerWindow;
    m_pViewerWindow = nullptr;
}

// Does nothing if the timer already runs, which is the usual case in BackToSearch: LaunchViewer
// only hides the page, and the tick goes on watching the link while the viewer is open.
void CConnectPage::StartSearchTimer()
{
    if (m_pSearchTimer)
        return;
    m_pSearchTimer = new QTimer(this);
    m_pSearchTimer->setInterval(500);
    connect(m_pSearchTimer, &QTimer::timeout, this, &CConnectPage::OnSearchTimer);
    m_pSearchTimer->start();
}

void CConnectPage::LoadSettings()
{
    m_pName->setText(ConnectSettings::UserName());
    // The default password goes only with the default name. For other names the field is left as
    // it is.
    if (m_pName->text() == QStringLiteral("OVIX"))
        m_pPass->setText(ConnectSettings::DefaultPassword());
}

void CConnectPage::SaveSettings()
{
    // An address given on the command line is no user name: the remembered one stays.
    if (m_pinnedIP && m_pName->text() == m_pinnedName)
        return;
    ConnectSettings::SetUserName(m_pName->text());
}

void CConnectPage::ShowLoginView()
{
    LoadSettings();
    m_pVersion->setText(QStringLiteral("8.3 Build 945.123 Rel"));
    SetBusy(false);
    m_pStatus->hide();
    show();
    raise();
    activateWindow();
}

void CConnectPage::HideLoginView()
{
    delete m_pSearchTimer;
    // StartSearchTimer tests this pointer, so it must be null after the delete or the timer could
    // never be started again.
    m_pSearchTimer = nullptr;
    SaveSettings();
    hide();
}

void CConnectPage::SetBusy(bool on)
{
    // Indeterminate only while shown: a busy bar animates, and costs, as long as it is busy.
    m_pActivity->setRange(0, on ? 0 : 1);
    m_pActivity->setVisible(on);
}

// isVisible is also false while the page itself is hidden, so a hidden page does not count as
// busy.
bool CConnectPage::IsBusy() const { return m_pActivity->isVisible() && m_pActivity->maximum() == 0; }

void CConnectPage::ApplyStatus(const QString& text) { m_pStatus->setText(text); }

QString CConnectPage::GetStatusText() const { return m_pStatus->text(); }

// May be called from any thread; a null text is shown and printed as an empty one.
void CConnectPage::SetStatusString(const char* utf8)
{
    ShowStatus(utf8 ? utf8 : "", utf8 ? utf8 : "");
}

// Prints on the calling thread, then updates the label directly on the GUI thread or through a
// posted call from another one. The two texts differ only where standard output carries more
// detail than the label.
void CConnectPage::ShowStatus(const char* shown, const std::string& printed)
{
    QString text = QString::fromUtf8(shown);
    Print(printed.c_str());
    if (QThread::currentThread() == thread()) {
        ApplyStatus(text);
        return;
    }
    // Queued, not waited for: the GUI thread may itself be waiting for the connect thread. The
    // text goes through a lock of our own, which the thread sanitizer sees, not inside the
    // queued call; a page deleted first drops the call.
    {
        std::lock_guard<std::mutex> hold(m_postedLock);
        // Only the newest text is kept. If "Connecting..." and "Connection Successful" are both
        // posted before the GUI thread gets round to them, both queued calls show the second; the
        // printed output still has both.
        m_postedStatus = text;
    }
    // The method is found by name at run time, so renaming ApplyPostedStatus without changing this
    // string still compiles but loses the update.
    QMetaObject::invokeMethod(this, "ApplyPostedStatus", Qt::QueuedConnection);
}

void CConnectPage::ApplyPostedStatus()
{
    QString text;
    {
        std::lock_guard<std::mutex> hold(m_postedLock);
        text = m_postedStatus;
    }
    ApplyStatus(text);
}

void CConnectPage::SetControlsEnabled(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(m_pName), static_cast<QWidget*>(m_pPass),
                       static_cast<QWidget*>(m_pConnectBtn), static_cast<QWidget*>(m_pTableView)}) {
        SetOpacity(w, on ? 1.0 : 0.5);
        w->setEnabled(on);
    }
}

// Makes the current row follow the name, which decides how Connect works: a matching row gives a
// direct link to that system's address, while row -1 sends the name through
// CreateRemoteConnection. Signals are blocked so that the row handler does not run and touch the
// name or password.
void CConnectPage::SelectLocalSystem(const QString& name)
{
    int row = m_pLocalSystems.Find(name.toStdString());
    QSignalBlocker block(m_pTableView);
    if (row < 0) {
        m_pTableView->clearSelection();
        m_pTableView->setCurrentRow(-1);
    } else {
        m_pTableView->setCurrentRow(row);
    }
}

void CConnectPage::ReloadTable()
{
    // SelectLocalSystem sets a second blocker inside this one; on leaving, it restores the blocked
    // state it found, so signals stay off until this function returns.
    QSignalBlocker block(m_pTableView);
    m_pTableView->clear();
    for (int i = 0; i < m_pLocalSystems.Count(); i++)
        m_pTableView->addItem(QString::fromStdString(m_pLocalSystems.At(i).Name()));
    // Clearing the list dropped the current row; it is found again by name, as the system may now
    // stand at another index.
    SelectLocalSystem(m_pName->text());
}

void CConnectPage::JoinFinishedThread()
{
    // Joins only once done is set, when the worker has nothing left but to return, so the GUI
    // thread is not held up by a connect in progress.
    if (m_connectThread && m_shared && m_shared->done.load())
        JoinConnectThread();
}

void CConnectPage::JoinConnectThread()
{
    // Needs a thread to be present. Each wait lasts up to a second and is repeated until the
    // thread has ended, so this has no time limit of its own.
    while (!m_connectThread->WaitForExit(1000)) {
    }
    m_connectThread.reset();
}

// What a connect thread is handed; it deletes it.
struct CConnectPage::ConnectJob {
    std::shared_ptr<ConnectShared> shared;
    // The chosen row, or -1 for a connection by name, in which case ip and port are 0 and unused.
    int row;
    uint32_t ip;
    uint16_t port;
    int timeoutMs;
    std::string name;
    CCredentials credentials;
};

void* CConnectPage::ConnectThreadMain(void* arg)
{
    // Ownership passes to the worker here, so the job is freed on every way out of this function.
    std::unique_ptr<ConnectJob> job(static_cast<ConnectJob*>(arg));
    ConnectThreadProc(std::move(job->shared), job->row, job->ip, job->port, job->timeoutMs, std::move(job->name),
                      std::move(job->credentials));
    return nullptr;
}

// The status target of a connect thread: reaches the page only while the page waits for it.
class CConnectPage::CThreadStatus : public CStatusTarget {
public:
    explicit CThreadStatus(std::shared_ptr<ConnectShared> shared) : m_shared(std::move(shared)) {}
    void SetStatusString(const char* utf8) override
    {
        // The lock is held during the call into the page, so CancelConnect cannot clear the
        // pointer, and the page cannot go away, halfway through it. This does not deadlock,
        // because the page only posts the text and does not wait for the GUI thread.
        std::lock_guard<std::mutex> lock(m_shared->lock);
        if (m_shared->page)
            m_shared->page->SetStatusString(utf8);
    }
    // The status line shows the text; standard output has the reason beside it.
    void SetFailure(const char* text, const std::string& reason)
    {
        // With the reason "timed out" the label shows "Connection Failed" and standard output
        // "Connection Failed (timed out)".
        std::lock_guard<std::mutex> lock(m_shared->lock);
        if (m_shared->page)
            m_shared->page->ShowStatus(text, reason.empty() ? text : std::string(text) + " (" + reason + ")");
    }
    void SetState(int state)
    {
        // Once the page has let go of this worker, its result is dropped and cannot disturb the
        // state of a later attempt.
        std::lock_guard<std::mutex> lock(m_shared->lock);
        if (m_shared->page)
            m_shared->page->m_iConnectionState = state;
    }

private:
    std::shared_ptr<ConnectShared> m_shared;
};

// One step of the state machine, on the GUI thread. Failed and link-up are results to be handled
// once and then left; viewer-open polls the link; connecting waits for the worker; only idle
// refreshes the list of systems.
void CConnectPage::OnSearchTimer()
{
    int state = m_iConnectionState.load();
    if (state == kStateFailed || state == kStateLinkUp) {
        // The worker stores its state a little before it sets done, so the thread may not be
        // joined here yet. Connect tries again before it starts a new one.
        JoinFinishedThread();
        SetBusy(false);
        SetControlsEnabled(true);
        if (state == kStateLinkUp) {
            SaveSettings();
            m_iConnectionState = kStateIdle;
            if (LaunchViewer()) {
                m_iConnectionState = kStateViewerOpen;
                return;
            }
            SetStatusString("ERROR: Can't create client session");
        }
        m_iConnectionState = kStateIdle;
        return;
    }
    if (state == kStateViewerOpen) {
        // Covers both ways a session ends: a link that dropped by itself, and one shut down by
        // OnViewerClosing.
        if (CKTComm::Connected())
            return;
        // BackToSearch removes the close handler, so the close() below does not run
        // OnViewerClosing. The result is null when the user closed the window, since
        // OnViewerClosing has then already taken it.
        CGLView* viewer = BackToSearch();
        m_pStatus->show();
        SetStatusString("Connection Closed");
        if (viewer) {
            viewer->close();
            delete viewer;
        }
        m_iConnectionState = kStateIdle;
        return;
    }
    if (state == kStateConnecting)
        return;

    // The address given by hand is offered again on each idle tick, before the refresh, because
    // the search on the LAN need not report it.
    if (m_pinnedIP)
        m_pLocalSystems.Add(std::unique_ptr<CLocalSystem>(
            new CLocalSystem(m_pinnedName.toStdString(), m_pinnedIP, m_pinnedPort, 0, 0)));
    if (m_pLocalSystems.Refresh(*m_pSysLocator))
        ReloadTable();
}

void CConnectPage::Connect()
{
    // The button, the Return key and ConnectToAddress all lead here; anything but idle means an
    // attempt, an unhandled result or an open viewer, and the call is ignored.
    if (m_iConnectionState.load() != kStateIdle)
        return;
    JoinFinishedThread();
    // The previous worker has reported its result but not finished yet; a new thread stored now
    // would replace it before it was joined.
    if (m_connectThread)
        return;
    m_pPass->setFocus();
    SetBusy(true);
    m_pStatus->show();
    SetControlsEnabled(false);
    // Set before the thread starts. Set afterwards, it could overwrite a result the worker had
    // already stored, and the tick would wait in this state for good.
    m_iConnectionState = kStateConnecting;

    int row = m_pTableView->currentRow();
    uint32_t ip = 0;
    uint16_t port = 0;
    int timeoutMs = 0;
    if (row >= 0 && row < m_pLocalSystems.Count()) {
        ip = m_pLocalSystems.At(row).IP();
        port = m_pLocalSystems.At(row).Port();
        // An address from the command line was not heard on the LAN: it may not answer at all.
        if (m_pinnedIP && ip == m_pinnedIP && port == m_pinnedPort)
            timeoutMs = kGivenAddressConnectMs;
    } else {
        row = -1;
    }
    // Each attempt gets its own object. A worker abandoned by CancelConnect keeps the old one,
    // with its page pointer null, and cannot mark this attempt as done.
    m_shared = std::make_shared<ConnectShared>();
    m_shared->page = this;
    m_shared->done = false;
    // The thread gets the one copy of the password outside the field; the bytes it was made
    // from are cleared here.
    QByteArray user = m_pName->text().toUtf8();
    QByteArray pass = m_pPass->text().toUtf8();
    CCredentials credentials(user.constData(), pass.constData());
    WipeBytes(pass.data(), static_cast<size_t>(pass.size()));
    std::unique_ptr<ConnectJob> job(new ConnectJob{m_shared, row, ip, port, timeoutMs, m_pName->text().toStdString(),
                                                   std::move(credentials)});
    auto thread = std::make_unique<CKTThread>();
    // The job is passed as a bare pointer and released only after a successful start. If the start
    // fails, the unique_ptr still owns it and frees it with its credentials.
    if (thread->Start(&CConnectPage::ConnectThreadMain, job.get(), CKTThread::kStackSize, "Connect Thread")) {
        job.release(); // the thread's now
        m_connectThread = std::move(thread);
        return;
    }
    // A system out of threads fails the connect as a link that does not come up does; the
    // next tick gives the controls back.
    const std::string reason = std::strerror(errno);
    m_shared->done = true;
    ShowStatus("Connection Failed", "Connection Failed (" + reason + ")");
    m_iConnectionState = kStateFailed;
}

void CConnectPage::ConnectThreadProc(std::shared_ptr<ConnectShared> shared, int row, uint32_t ip, uint16_t port,
                                     int timeoutMs, std::string name, CCredentials credentials)
{
    CThreadStatus status(shared);
    void* server = CKTComm::GetInstanceHandle();
    // From here until EndConnectUse the server stays alive even if the application releases it
    // meanwhile, so each way through this function must reach the end call.
    CKTComm::BeginConnectUse(server);
    int ok;
    if (row < 0) {
        ok = CKTComm::CreateRemoteConnection(&status, name.c_str(), credentials);
        if (ok)
            status.SetStatusString("Connection Successful");
    } else {
        status.SetStatusString("Connecting...");
        std::string reason;
        ok = CKTComm::CreateLocalConnectionToIP(ip, port, timeoutMs, &reason);
        if (ok)
            status.SetStatusString("Connection Successful");
        else
            status.SetFailure("Connection Failed", reason);
    }
    // The worker's copy of the password is cleared before the result is made known, whether or not
    // the link came up.
    credentials.Clear();
    status.SetState(ok ? kStateLinkUp : kStateFailed);
    CKTComm::EndConnectUse(server);
    // Must stay the last step: JoinFinishedThread and CancelConnect take done to mean that the
    // result is stored and the comm server no longer in use.
    shared->done = true;
}

// Returns true if no worker is left to wait for, and false if it was still running after waitMs
// and had to be cut off from the page.
bool CConnectPage::CancelConnect(int waitMs)
{
    if (!m_connectThread)
        return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Each round sleeps 10 ms and each tenth one cancels, so a wait of 2000 ms gives at most about
    // 20 cancels, roughly 100 ms apart.
    for (int i = 0; !m_shared->done.load() && std::chrono::steady_clock::now() < end; i++) {
        // Again and again: a socket the set-up opens after a cancel is closed by the next one.
        if (i % 10 == 0)
            CKTComm::CancelConnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_shared->done.load()) {
        // It still works inside a comm server that release leaves to it; from now on it
        // reaches this page no more.
        {
            // Taking the lock waits for a status call already under way; after that the worker
            // finds a null pointer and the page may be destroyed.
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->page = nullptr;
        }
        m_connectThread.reset();
        m_iConnectionState = kStateFailed;
        return false;
    }
    JoinConnectThread();
    // The link may have come up just before the cancel. Marking it failed keeps the next tick from
    // opening a viewer for it and has the controls given back instead.
    if (m_iConnectionState.load() == kStateLinkUp || m_iConnectionState.load() == kStateConnecting)
        m_iConnectionState = kStateFailed;
    return true;
}

bool CConnectPage::LaunchViewer()
{
    if (m_pViewerWindow) {
        Print("ERROR: ViewWindow already exists");
        delete m_pViewerWindow;
        m_pViewerWindow = nullptr;
    }
    std::string systemName = CNSMainWnd::GetSystemName();
    int session = CNSMainWnd::InitSession(0, 1024, 576);
    if (session == -1)
        return false;
    auto* viewer = new CGLView(session, 1024, 576, QStringLiteral("OVIX Viewer: %1").arg(QString::fromStdString(systemName)));
    // The window exists but got no session, so the link is closed as well; the tick then reports
    // the error and returns to idle.
    if (!viewer->HasSession()) {
        delete viewer;
        CKTComm::Disconnect();
        return false;
    }
    viewer->SetCloseHandler([this]() { OnViewerClosing(); });
    m_pViewerWindow = viewer;
    viewer->show();
    viewer->raise();
    viewer->requestActivate();
    hide();
    return true;
}

// Shows the panel again and hands the viewer window, or null, to the caller, who must delete it.
// The connection state is left alone: it stays viewer-open until a tick finds the link gone.
CGLView* CConnectPage::BackToSearch()
{
    show();
    raise();
    activateWindow();
    StartSearchTimer();
    CGLView* viewer = m_pViewerWindow;
    m_pViewerWindow = nullptr;
    if (viewer)
        viewer->SetCloseHandler(nullptr);
    return viewer;
}

void CConnectPage::OnViewerClosing()
{
    // The state is not changed here. Once the link is reported closed, the next tick gets null
    // from BackToSearch, shows "Connection Closed" and goes back to idle.
    CNSMainWnd::ShutDown();
    Print("Viewer Window Closed...");
    // Not deleted from inside the window's own event handler.
    if (CGLView* viewer = BackToSearch()) {
        viewer->hide();
        viewer->deleteLater();
    }
}

void CConnectPage::ConnectToAddress(uint32_t address, uint16_t port, const QString& name)
{
    // The pin outlasts this call: the tick keeps offering the address, Connect limits its connect
    // time, and SaveSettings does not store its name as the user name.
    m_pinnedIP = address;
    m_pinnedPort = port;
    m_pinnedName = name;
    m_pLocalSystems.Add(std::unique_ptr<CLocalSystem>(new CLocalSystem(name.toStdString(), address, port, 0, 0)));
    m_pName->setText(name);
    // The system must be in the table and selected before Connect runs, because Connect takes the
    // address from the current row; without one it would try the name as a remote system.
    ReloadTable();
    SelectLocalSystem(name);
    Connect();
}

void CConnectPage::GoLegal()
{
    QString address = ConnectSettings::PrivacyPolicyAddress();
    if (!address.isEmpty())
        QDesktopServices::openUrl(QUrl(address));
}

void CConnectPage::closeEvent(QCloseEvent* e)
{
    Print("Terminating...");
    e->accept();
    // This only ends the event loop; cancelling a connect and saving the name are left to the
    // destructor.
    QCoreApplication::quit();
}
