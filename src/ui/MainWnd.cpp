// The window's life: construction and teardown, starting and restarting the session (with
// the interface it reports), and the end of the connection.
#include "ui/MainWnd.h"
#include "ui/MainWndShell.h"
#include "ui/StreamServerWiring.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/KTQuery.h"
#include "link/QuixConnection.h"
#include "graphics/FontServer.h"
#include "graphics/text/FontSelect.h"
#include "ui/FileTransfer.h"
#include "ui/FontMessages.h"
#include "ui/GraphicStore.h"
#include "media/ClientAudioPlayer.h"
#include "media/KTWAV.h"
#include "media/IntercomOutput.h"
#include "media/RTSPAudio.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfCursor.h"
#include "ui/TextEntrySession.h"
#include "ui/widgets/SurfConnect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <string>

int g_currentLayout = 0;
float g_sessionFloatScale = 0.0f;

void ResetStencilCache();

namespace {

MainWndShellBridge g_shell;

}  // namespace

const MainWndShellBridge& MainWndShell() { return g_shell; }

void CheckGL()
{
    GLenum e = glGetError();
    if (e != GL_NO_ERROR)
        LogMessage("GL ERROR:%d\n", int(e));
}

namespace {

CKTRect ShrunkCentre(int w, int h)
{
    CKTRect r(0, 0, w, h);
    r.ShrinkTo(std::min(w, 256), std::min(h, 256));
    return r;
}

// The interface the kernel routes the controller's address through ("" when unknown).
std::string RouteInterface(uint32_t peer)
{
    std::ifstream f("/proc/net/route");
    std::string line;
    std::getline(f, line);
    std::string best;
    uint32_t bestMask = 0;
    bool found = false;
    while (std::getline(f, line)) {
        char name[64];
        unsigned dest, gateway, flags, refcnt, use, metric, mask;
        if (sscanf(line.c_str(), "%63s %x %x %x %u %u %u %x", name, &dest, &gateway, &flags, &refcnt, &use, &metric,
                   &mask) != 8)
            continue;
        if (!(flags & 1))  // RTF_UP
            continue;
        if ((peer & mask) == (dest & mask) && (!found || ntohl(mask) >= ntohl(bestMask))) {
            best = name;
            bestMask = mask;
            found = true;
        }
    }
    return best;
}

}  // namespace

void SetMainWndShellBridge(const MainWndShellBridge& b) { g_shell = b; }

void GetSessionInterface(uint32_t* address, uint32_t* netmask)
{
    *address = *netmask = 0;
    // The peer of the link when there is one: the interface routing to it wins.
    uint32_t peer = 0;
    if (CKTServer* s = GetKTServer()) {
        if (CQuixConnection* c = s->GetConnection()) {
            sockaddr_in sa;
            socklen_t len = sizeof sa;
            const int fd = c->GetSocket();
            if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET)
                peer = sa.sin_addr.s_addr;
        }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    const std::string want = RouteInterface(peer);
    uint32_t firstAddr = 0, firstMask = 0, wantAddr = 0, wantMask = 0;
    bool haveFirst = false, haveWant = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (i->ifa_flags & IFF_LOOPBACK)
            continue;
        const uint32_t a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const uint32_t m = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        if (!haveFirst) {
            firstAddr = a;
            firstMask = m;
            haveFirst = true;
        }
        if (!want.empty() && want == i->ifa_name) {
            wantAddr = a;
            wantMask = m;
            haveWant = true;
        }
    }
    freeifaddrs(list);
    if (haveWant) {
        *address = wantAddr;
        *netmask = wantMask;
    } else if (haveFirst) {
        *address = firstAddr;
        *netmask = firstMask;
    }
}

CMainWnd::CMainWnd(void* shellBridge, int sessionId, int width0, int height0, int width1, int height1, int scale)
    : CSurfRect(nullptr, 0, CKTRect(0, 0, width0, height0), CKTRect(0, 0, width1, height1), 0, 1),
      CSocketSink(), m_scale(scale < 1 ? 1 : scale), m_shellBridge(shellBridge), m_sessionId(sessionId)
{
    m_host = this;
    CreateAudio();
    m_stream = std::make_unique<StreamServerHolder>();
    m_stream->Create(*this, m_player.get());
    CreateIntercom();
    BuildRoutes();
    m_pressPendingStamp = m_lastTreeChange = m_idleStart = UiNowMs();
    m_alpha = 255;
    delete g_pFontServer;
    g_pFontServer = CreateFontServer();
    m_fontServerKind = 1;
    if (g_pFontServer)
        g_pFontServer->LoadFonts(0);
    m_cursor = new CSurfCursor(this, ShrunkCentre(width0, height0), ShrunkCentre(width1, height1));
    for (int i = 0; i < 4; ++i)
        m_textGroups[i].count = 0;
    m_cursor->MoveToSurf(g_currentLayout, 0, 0, 500);
    if (CKTServer* s = GetKTServer()) {
        s->AddSink(static_cast<CSocketSink*>(this));
        SetMainWindowSink(static_cast<CSocketSink*>(this));
    }
    GetResourceManager();
    // GL set-up (the context is current on the creating thread).
    const CKTRect& r = m_rect[g_currentLayout & 1];
    glViewport(0, 0, r.dx + m_insets[0] + m_insets[1], r.dy + m_insets[2] + m_insets[3]);
    CheckGL();
    MatrixLookAt(m_lookAt, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f);
    MatrixIdentity(m_view);
    SetupProjection(r.dx, r.dy, 500.0f, 3000.0f, -1000.0f);
    CreateShaderPrograms();
    CheckGL();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearStencil(0);
    glDisable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClear(GL_STENCIL_BUFFER_BIT);
    CheckGL();
}

CMainWnd::~CMainWnd()
{
    // Camera threads that outlive their surfaces call in through the gate until here.
    CloseThreadGate();
    StopRenderThread();
    StopCommThread();
    // A download or transfer still open leaves nothing behind.
    m_fonts.reset();
    m_files.reset();
    if (g_pGraphicStore && g_pGraphicStore->GetHost() == this)
        g_pGraphicStore->SetHost(nullptr);
    if (CKTServer* s = GetKTServer()) {
        if (GetMainWindowSink() == static_cast<CSocketSink*>(this))
            SetMainWindowSink(nullptr);
        s->RemoveSink(static_cast<CSocketSink*>(this));
    }
    RemoveAllChildren();
    // Every list, not only the surfs: a session that ends before its next frame would keep the
    // images and video frames it discarded until the process ends. A freed surf can hand on
    // what it held (a text entry its parts): the lists are emptied until nothing is left.
    for (int round = 0; round < 64 && HasGarbage(); ++round)
        EmptyGarbage();
    delete m_cursor;
    m_cursor = nullptr;
    {
        CScopedLock lock(m_timerLock);
        while (m_timers) {
            SurfTimer* n = m_timers->next;
            delete m_timers;
            m_timers = n;
        }
    }
    for (int i = 0; i < m_queueCount; ++i)
        delete m_queue[i];
    m_queueCount = 0;
    DeleteShaderPrograms();
    delete g_pResourceManager;
    g_pResourceManager = nullptr;
    delete g_pFontServer;
    g_pFontServer = nullptr;
    DestroyIntercom();
    m_stream->Destroy();
    DestroyAudio();
    ResetStencilCache();
    DeleteAllAnimations();
    m_animating = nullptr;
    // The GL names freed above go while the context lives; off its thread they wait in the
    // queue, which the shell empties when it deletes the context.
    if (OnGLThread())
        CGLDeleteQueue::Instance()->FlushDeletes();
    // The window's own base destructor must not reach back into the host it was.
    m_host = nullptr;
}

int CMainWnd::InitSession(int sessionId, int width0, int height0, int width1, int height1, int scale, int kind,
                          float floatScale)
{
    g_sessionFloatScale = floatScale;
    CKTMSG msg(0, kind == 1 ? SessionMsg::kSessionStartKind1 : SessionMsg::kSessionStart, 256);
    WriteSessionStart(&msg, sessionId, width0, height0, width1, height1, scale);
    CKTQuery q;
    CKTMSG* reply = nullptr;
    if (!q.Query(&reply, &msg) || !reply)
        return -1;
    reply->Rewind();
    const int id = reply->GetInt32();
    return reply->HasReadError() ? -1 : id;
}

int CMainWnd::RestartSession()
{
    if (CSurfConnect* overlay = m_connectOverlay) {
        m_connectOverlay = nullptr;
        // A message may have removed it meanwhile: only a child still linked is faded.
        bool linked = false;
        {
            CScopedLock lock(m_drawLock);
            for (CSurf* c = m_firstChild; c && !linked; c = c->m_next)
                linked = c == overlay;
        }
        if (linked) {
            ResetAnimationsDone();
            overlay->StopSpinner();
            overlay->FadeOut();
            bool removed;
            {
                // By pointer: a surf of the controller may carry the same id.
                CScopedLock lock(m_drawLock);
                removed = RemoveChild(overlay) != nullptr;
            }
            if (removed)
                AddSurfToGarbage(overlay);
        }
    }
    const int id = InitSession(m_sessionId, m_rect[0].dx, m_rect[0].dy, m_rect[1].dx, m_rect[1].dy, m_scale, 0,
                               g_sessionFloatScale);
    m_sessionId = id;
    return id != -1;
}

void CMainWnd::WriteSessionStart(CKTMSG* msg, int sessionId, int width0, int height0, int width1, int height1,
                                 int scale)
{
    msg->AddInt32(sessionId);
    msg->AddInt32(0x1F7FEEFF);
    msg->AddInt32(width0);
    msg->AddInt32(height0);
    msg->AddInt32(width1);
    msg->AddInt32(height1);
    msg->AddInt32(g_currentLayout);
    int fontSize = 0;
    const CKTString path = GetBitmapFontPath();
    struct stat st;
    if (!path.IsEmpty() && stat(CKTString(path).GetNarrow(), &st) == 0 && S_ISREG(st.st_mode))
        fontSize = int(std::min<off_t>(st.st_size, 0x7fffffff));
    msg->AddInt32(fontSize);
    msg->AddInt32(scale * 135);
    msg->AddInt32(scale * 135);
    msg->AddInt32(0);
    msg->AddInt32(0);
    msg->AddInt32(0x447BFC);
    CRTSPServer::WriteLocalStreamProfiles(*msg);
    CResourceManager* rm = GetResourceManager();
    if (rm) {
        rm->ScanCache();
        rm->WriteIdList(msg);
    } else {
        msg->AddInt32(0);
    }
    uint32_t address = 0, netmask = 0;
    GetSessionInterface(&address, &netmask);
    msg->AddUInt32(address);
    msg->AddUInt32(netmask);
}

int CMainWnd::Send(CKTMSG* msg)
{
    // The GUI and render threads take these locks for every input and frame: a thread holding
    // one never waits for room in the send queue, and its message is queued where it stands.
    if (m_drawLock.IsHeldHere() || m_treeLock.IsHeldHere()) {
        CQuixConnection::CSendsNeverWait holdingTheWindow;
        return UiSend(msg);
    }
    return UiSend(msg);
}

int CMainWnd::OnDisconnect()
{
    const int r = CSurf::OnDisconnect();
    StopCamera();
    StopAudioStream();
    if (CRTSPServer* server = GetStreamServer())
        server->Shutdown();
    return r;
}

CRTSPServer* CMainWnd::GetStreamServer() { return m_stream ? m_stream->server.get() : nullptr; }

void CMainWnd::OnConnectionState(int state)
{
    if (state == 0) {
        LogMessage("Disconnected\n");
        BeginStop(true);
        m_runFlags = 0;
        m_redrawEvent.Signal();
    }
}
