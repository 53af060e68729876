// The connect window: the login panel with the controllers found on the LAN, name and
// password fields, Connect, progress and status; opens the viewer window when the link is up
// and notices when it is lost.
#pragma once

#include "foundation/Credentials.h"
#include "foundation/KTThread.h"

#include <epoxy/gl.h>

#include "app/Comm.h"
#include "app/LocalSystems.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class CGLView;

// The TCP connect to an address given on the command line gives up after this long.
const int kGivenAddressConnectMs = 5000;

// Connection states.
enum {
    kStateIdle = 0,
    kStateConnecting = 1,
    kStateFailed = 2,
    kStateLinkUp = 3,
    kStateViewerOpen = 4,
};

// Settings of the application: the user's name lives in the user settings; the default
// password and the privacy-policy address are configured values, empty by default and never
// written by the application.
struct ConnectSettings {
    static QString UserName();
    static void SetUserName(const QString& name);
    static QString DefaultPassword();
    static QString PrivacyPolicyAddress();
};

class CConnectPage : public QWidget, public CStatusTarget {
    Q_OBJECT
public:
    explicit CConnectPage(CNSSysLocator* locator = nullptr, QWidget* parent = nullptr);
    ~CConnectPage() override;

    void SetStatusString(const char* utf8) override; // any thread
    void LoadSettings();
    void SaveSettings();
    void ShowLoginView();
    void HideLoginView();
    bool LaunchViewer();
    void SelectLocalSystem(const QString& name);

    // A controller given on the command line: listed as if found on the LAN (it never goes
    // silent) and connected to at once.
    void ConnectToAddress(uint32_t address, uint16_t port, const QString& name);

    // Quit or sleep: ends a set-up in progress (cancel bit, link closed) and waits for the
    // connect thread at most waitMs; true when it ended.
    bool CancelConnect(int waitMs);

    int GetConnectionState() const { return m_iConnectionState.load(); }
    CGLView* GetViewer() { return m_pViewerWindow; }
    CLocalSystemList& GetList() { return m_pLocalSystems; }
    QString GetStatusText() const;
    // The progress indicator runs: only while a connection is in progress.
    bool IsBusy() const;
    QLineEdit* NameField() { return m_pName; }
    QLineEdit* PasswordField() { return m_pPass; }
    QListWidget* Table() { return m_pTableView; }
    QPushButton* ConnectButton() { return m_pConnectBtn; }
    QPushButton* LegalButton() { return m_pLegalBtn; }

public slots:
    void OnSearchTimer();
    void Connect();
    void GoLegal();
    // Shows the status text another thread left (posted to the page's thread).
    void ApplyPostedStatus();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct ConnectShared;
    struct ConnectJob;
    static void* ConnectThreadMain(void* job);
    static void ConnectThreadProc(std::shared_ptr<ConnectShared> shared, int row, uint32_t ip, uint16_t port,
                                  int timeoutMs, std::string name, CCredentials credentials);
    // The status line shows one text and standard output gets another (any thread).
    void ShowStatus(const char* shown, const std::string& printed);
    void SetControlsEnabled(bool on);
    void SetBusy(bool on);
    void ReloadTable();
    // The page shown and searching again; the viewer window it held, detached, or null.
    CGLView* BackToSearch();
    void OnViewerClosing();
    void StartSearchTimer();
    void JoinFinishedThread();
    void JoinConnectThread();
    void ApplyStatus(const QString& text);

    QLineEdit* m_pName;
    QLineEdit* m_pPass;
    QLabel* m_pStatus;
    QLabel* m_pVersion;
    QPushButton* m_pConnectBtn;
    QPushButton* m_pLegalBtn;
    QProgressBar* m_pActivity;
    QListWidget* m_pTableView;
    QTimer* m_pSearchTimer;
    std::unique_ptr<CNSSysLocator> m_pSysLocator;
    CLocalSystemList m_pLocalSystems;
    std::atomic<int> m_iConnectionState{kStateIdle};
    CGLView* m_pViewerWindow;
    // What the connect thread shares with the page; it outlives a page that gave up waiting.
    struct ConnectShared {
        std::mutex lock;
        CConnectPage* page = nullptr; // null once the page no longer waits for the thread
        std::atomic<bool> done{true};
    };
    class CThreadStatus;
    std::shared_ptr<ConnectShared> m_shared;
    // The connect thread while the page is to join it; let go, not stopped, when given up.
    std::unique_ptr<CKTThread> m_connectThread;
    // The latest status text from another thread, waiting for ApplyPostedStatus.
    std::mutex m_postedLock;
    QString m_postedStatus;
    // The row of a controller given on the command line, kept listed.
    uint32_t m_pinnedIP = 0;
    uint16_t m_pinnedPort = 0;
    QString m_pinnedName;
};
