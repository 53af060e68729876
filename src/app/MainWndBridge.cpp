#include <epoxy/gl.h>

#include "app/MainWndBridge.h"

#include "app/CameraCapture.h"
#include "app/Comm.h"
#include "app/GLView.h"
#include "app/InputMap.h"
#include "link/StatusSink.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLThread.h"
#include "foundation/KTFile.h"
#include "foundation/KTString.h"
#include "link/KTMSG.h"
#include "link/LinkMessageIds.h"
#include "link/KTQuery.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtWidgets/QFileDialog>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ui/FileSavePrompt.h"
#include "ui/GraphicStore.h"
#if __has_include("ui/MainWnd.h")
#define OVIX_HAVE_MAINWND 1
#include "ui/MainWnd.h"
#else
#define OVIX_HAVE_MAINWND 0
#endif

#if OVIX_HAVE_MAINWND
// The one main window, created and released by the bridge; null when none. Nothing below the
// shell reaches it through this pointer: surfaces ask their host.
CMainWnd* g_pMainWindow = nullptr;
#endif

namespace {

std::atomic<void*> g_glContext{nullptr};

// Waits of core threads on the GUI thread: each has a generation, and an abort ends all.
// The abort also holds until a session's threads start again: a wait begun after it would
// have no GUI loop to answer it (the GUI thread is joining the core threads, or has quit).
std::mutex g_waitLock;
std::condition_variable g_waitCond;
unsigned g_abortGeneration = 0;
bool g_waitsAborted = false;

bool DefaultSavePanel(const QString& ext, QString* chosen)
{
    QString filter = ext.isEmpty() ? QString() : QStringLiteral("*.") + ext;
    QString path = QFileDialog::getSaveFileName(nullptr, QString(), QString(), filter);
    if (path.isEmpty())
        return false;
    *chosen = path;
    return true;
}

bool (*g_savePanel)(const QString&, QString*) = DefaultSavePanel;

QString FromWide(const wchar_t* text)
{
    if (!text)
        return QString();
    return QString::fromWCharArray(text);
}

#if OVIX_HAVE_MAINWND
void BridgeInvalidateDisplay(void* bridge)
{
    if (bridge)
        static_cast<CNSMainWnd*>(bridge)->InvalidateDisplay();
}

int BridgeFileSavePrompt(void* bridge, wchar_t* buf, int size, const wchar_t* ext)
{
    return bridge ? static_cast<CNSMainWnd*>(bridge)->DoFileSavePrompt(buf, size, ext) : 0;
}

// The bridge whose view is on screen; read and written on the GUI thread only.
CNSMainWnd* g_guiBridge = nullptr;

// Core thread: the camera starts on the GUI thread; the wait for it is bounded and ended by
// shutdown.
void BridgeStartCamera(void* bridge, int size, int offset, int positions)
{
    (void)positions;  // kept by the main window, not used here
    if (!bridge || !QCoreApplication::instance())
        return;
    auto target = static_cast<CNSMainWnd*>(bridge);
    CNSMainWnd::RunOnGui([target, size, offset] {
        if (g_guiBridge == target)
            target->StartCamera(size, offset);
    }, CNSMainWnd::kCameraStartWaitMs);
}

void BridgeStopCamera(void* bridge)
{
    if (!bridge || !QCoreApplication::instance())
        return;
    auto target = static_cast<CNSMainWnd*>(bridge);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [target] {
        if (g_guiBridge == target)
            target->StopCamera();
    }, Qt::QueuedConnection);
}

// The view gives the context back after every frame; nothing is current any more.
void BridgeRenderThreadEnd(void*) { ClearGLThread(); }
#endif

} // namespace

void InstallCoreShellBridges()
{
#if OVIX_HAVE_MAINWND
    MainWndShellBridge b;
    b.invalidateDisplay = BridgeInvalidateDisplay;
    b.startCamera = BridgeStartCamera;
    b.stopCamera = BridgeStopCamera;
    b.renderThreadEnd = BridgeRenderThreadEnd;
    SetMainWndShellBridge(b);
    SetFileSavePrompt(BridgeFileSavePrompt);
#endif
}

CNSMainWnd::CNSMainWnd(CGLView* view, int sessionId, int dx, int dy, int scale) : m_pView(view)
{
    g_guiBridge = this;
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow) {
        LogDebug("WARNING: g_pMainWindow not NULL");
        ReleaseMainWnd();
    }
    LogDebug("[initWithView] with SessionID: [%d]", sessionId);
    InstallCoreShellBridges();
    // The view's context is current here: the main window builds its shaders.
    g_pMainWindow = new CMainWnd(this, sessionId, dx, dy, dx, dy, scale);
#else
    (void)sessionId, (void)dx, (void)dy, (void)scale;
#endif
}

CNSMainWnd::~CNSMainWnd()
{
    LogDebug("NSMainWnd dtor start");
    // No camera frame after this: capture stopped and its worker joined before the session goes.
    StopCamera();
    if (g_guiBridge == this)
        g_guiBridge = nullptr;
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow) {
        CMainWnd* w = g_pMainWindow;
        AbortGuiWaits();
        w->StopRenderThread();
        w->StopCommThread();
        g_pMainWindow = nullptr;
        delete w;
        LogDebug("g_pMainWindow dtor complete");
    }
    g_pMainWindow = nullptr;
#endif
    LogDebug("NSMainWnd dtor end");
    CKTComm::Disconnect();
}

bool CNSMainWnd::StartThreads()
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow) {
        ReopenGuiWaits();
        return g_pMainWindow->StartCommThread() && g_pMainWindow->StartRenderThread();
    }
#endif
    return true;
}

void CNSMainWnd::InvalidateDisplay()
{
    if (m_pView)
        m_pView->Render();
}

void CNSMainWnd::RequestRedraw()
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->RequestRedraw();
#endif
}

void CNSMainWnd::Render()
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->Render();
#endif
}

void CNSMainWnd::OnMouseDown(int flags, double x, double y)
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->OnMouseDown(static_cast<int>(x), static_cast<int>(y), flags);
#else
    (void)flags, (void)x, (void)y;
#endif
}

void CNSMainWnd::OnMouseMove(int flags, double x, double y)
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->OnMouseMove(static_cast<int>(x), static_cast<int>(y), flags);
#else
    (void)flags, (void)x, (void)y;
#endif
}

void CNSMainWnd::OnMouseUp(double x, double y)
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->OnMouseUp(static_cast<int>(x), static_cast<int>(y));
#else
    (void)x, (void)y;
#endif
}

void CNSMainWnd::OnChar(int ch)
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->OnChar(ch);
#else
    (void)ch;
#endif
}

int CNSMainWnd::OnKey(int qtKey)
{
    int code = 0;
    KeyTarget t = MapKey(qtKey, &code);
    if (t == kKeyNotMapped)
        return 0;
    if (t == kKeyAsChar) {
        OnChar(code);
        return 1;
    }
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->OnKey(code);
#endif
    return 1;
}

void CNSMainWnd::LockContext()
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->m_glContextLock.Lock();
#endif
}

void CNSMainWnd::UnlockContext()
{
#if OVIX_HAVE_MAINWND
    if (g_pMainWindow)
        g_pMainWindow->m_glContextLock.Unlock();
#endif
}

void CNSMainWnd::SetContext(void* context) { g_glContext.store(context); }

void* CNSMainWnd::GetGLContextHandle() { return g_glContext.load(); }

void CNSMainWnd::SetSizeDX(int dx, int dy)
{
#if OVIX_HAVE_MAINWND
    if (!g_pMainWindow)
        return;
    SurfSize s;
    {
        // The render thread lays the window out again under the draw lock.
        CScopedLock lock(*g_pMainWindow->GetDrawLock());
        s = g_pMainWindow->GetWindowSize();
    }
    if (s.width != dx || s.height != dy)
        g_pMainWindow->SetSize(dx, dy);
#else
    (void)dx, (void)dy;
#endif
}

void CNSMainWnd::SetSavePanel(bool (*panel)(const QString&, QString*))
{
    g_savePanel = panel ? panel : DefaultSavePanel;
}

void CNSMainWnd::AbortGuiWaits()
{
    std::lock_guard<std::mutex> lock(g_waitLock);
    g_abortGeneration++;
    g_waitsAborted = true;
    g_waitCond.notify_all();
}

void CNSMainWnd::ReopenGuiWaits()
{
    std::lock_guard<std::mutex> lock(g_waitLock);
    g_waitsAborted = false;
}

void CNSMainWnd::StartCamera(int size, int offset)
{
    if (!m_camera)
        m_camera = std::make_unique<CCameraCapture>(m_pView);
    m_camera->Start(size, offset);
}

void CNSMainWnd::StopCamera() { m_camera.reset(); }

bool CNSMainWnd::RunOnGui(std::function<void()> fn, unsigned timeoutMs)
{
    if (!QCoreApplication::instance())
        return false;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        fn();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(g_waitLock);
        if (g_waitsAborted)
            return false;
        generation = g_abortGeneration;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [fn, done, generation] {
        {
            std::lock_guard<std::mutex> lock(g_waitLock);
            if (g_abortGeneration != generation)
                return;
        }
        fn();
        std::lock_guard<std::mutex> lock(g_waitLock);
        *done = true;
        g_waitCond.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(g_waitLock);
    return g_waitCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return *done || g_abortGeneration != generation; }) && *done;
}

int CNSMainWnd::DoFileSavePrompt(wchar_t* buf, int size, const wchar_t* ext) { return SavePrompt(buf, size, ext); }

int CNSMainWnd::SavePrompt(wchar_t* buf, int size, const wchar_t* ext)
{
    if (!buf || size < 1 || !QCoreApplication::instance())
        return 0;
    QString extension = FromWide(ext);
    struct Shared {
        bool done = false;
        bool chosen = false;
        QString path;
    };
    auto shared = std::make_shared<Shared>();
    unsigned generation;
    bool aborted;
    {
        std::lock_guard<std::mutex> lock(g_waitLock);
        generation = g_abortGeneration;
        aborted = g_waitsAborted;
    }
    auto ask = [shared, extension, generation]() {
        {
            // A session that ended meanwhile asks nothing.
            std::lock_guard<std::mutex> lock(g_waitLock);
            if (g_abortGeneration != generation)
                return;
        }
        QString path;
        bool ok = g_savePanel(extension, &path);
        std::lock_guard<std::mutex> lock(g_waitLock);
        shared->chosen = ok;
        shared->path = path;
        shared->done = true;
        g_waitCond.notify_all();
    };
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ask();
    } else {
        if (aborted)
            return 0;
        // Not a blocking call into the GUI thread: the wait below can be ended by shutdown.
        QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(g_waitLock);
        g_waitCond.wait(lock, [&] { return shared->done || g_abortGeneration != generation; });
        if (!shared->done)
            return 0;
    }
    std::lock_guard<std::mutex> lock(g_waitLock);
    if (!shared->chosen)
        return 0;
    // The local path, decoded (the panel gives a path, not a URL).
    std::wstring w = shared->path.toStdWString();
    memset(buf, 0, sizeof(wchar_t) * static_cast<size_t>(size));
    size_t n = std::min(w.size(), static_cast<size_t>(size - 1));
    memcpy(buf, w.data(), n * sizeof(wchar_t));
    return 1;
}

int CNSMainWnd::InitSession(int sessionId, int dx, int dy)
{
    LogDebug("[InitSession] with SessionID: [%d]", sessionId);
#if OVIX_HAVE_MAINWND
    return CMainWnd::InitSession(sessionId, dx, dy, dx, dy, 1, 0, 0.0f);
#else
    (void)dx, (void)dy;
    return -1;
#endif
}

std::string CNSMainWnd::GetSystemName()
{
    if (!CKTComm::GetInstanceHandle())
        return "ERROR";
    CKTQuery query;
    CKTMSG request(0, LinkMsg::kSystemNameQuery, 0);
    CKTMSG* reply = nullptr;
    if (!query.Query(&reply, &request) || !reply)
        return "ERROR";
    reply->GetInt32();
    reply->GetInt32();
    CKTString name = reply->GetString();
    if (reply->HasReadError())
        return "ERROR";
    char utf8[1024];
    ToUtf8(name, utf8, sizeof(utf8));
    return utf8;
}

long CNSMainWnd::GetFontFileSize() { return 0; }

void CNSMainWnd::InitGraphStore()
{
    if (!g_pGraphicStore)
        g_pGraphicStore = new CGraphicStore();
}

void CNSMainWnd::ReleaseGraphStore()
{
    if (g_pGraphicStore) {
        CGraphicStore* s = g_pGraphicStore;
        s->ReleaseAll();
        g_pGraphicStore = nullptr;
        delete s;
    }
}

bool CNSMainWnd::HasGraphStore() { return g_pGraphicStore != nullptr; }

bool CNSMainWnd::HasMainWnd()
{
#if OVIX_HAVE_MAINWND
    return g_pMainWindow != nullptr;
#else
    return false;
#endif
}

void CNSMainWnd::ShutDown()
{
#if OVIX_HAVE_MAINWND
    CMainWnd* w = g_pMainWindow;
    if (!w)
        return;
    AbortGuiWaits();
    // No message changes the tree any more while the surfaces are walked without the draw
    // lock (taking it there could wait on a media thread that needs it).
    w->StopCommThread();
    w->OnDisconnect();
    w->StopRenderThread();
    CKTComm::Disconnect();
#endif
}

void CNSMainWnd::ReleaseMainWnd()
{
#if OVIX_HAVE_MAINWND
    CMainWnd* w = g_pMainWindow;
    if (!w)
        return;
    AbortGuiWaits();
    w->StopRenderThread();
    w->StopCommThread();
    g_pMainWindow = nullptr;
    delete w;
#endif
}
