#include "ui/MainWnd.h"
#include "ui/StreamServerWiring.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/RenderObject.h"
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
#include "ui/SurfText.h"
#include "ui/TextEntrySession.h"
#include "ui/widgets/SurfConnect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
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

void CheckGL()
{
    GLenum e = glGetError();
    if (e != GL_NO_ERROR)
        LogMessage("GL ERROR:%d\n", int(e));
}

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

int RecordCount(const CKTMSGReader* msg)
{
    const int16_t sink = static_cast<int16_t>(msg->GetSinkId());
    return sink < 0 ? 0 : int(sink) + 1;
}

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

void CMainWnd::SetupProjection(int width, int height, float nearZ, float farZ, float depth)
{
    const float w = float(width), h = float(height);
    float frustum[16];
    MatrixFrustum(frustum, -w / 4, w / 4, h / 4, -h / 4, nearZ, farZ);
    MatrixTranslate(frustum, m_projection, -w / 2, -h / 2, depth);
}

CMainWnd::~CMainWnd()
{
    // Camera threads that outlive their surfaces call in through the gate until here.
    CloseThreadGate();
    StopRenderThread();
    StopCommThread();
    {
        CScopedLock lock(m_queueLock);
        m_workerStop = 1;
    }
    m_queueEvent.Signal();
    // A dispatch may wait up to 2000 ms for animations; a worker that never started is not
    // waited for longer than that.
    for (int i = 0; i < 1000; ++i) {
        {
            CScopedLock lock(m_queueLock);
            if (!m_workerActive)
                break;
        }
        SleepMs(5);
    }
    m_workerThread.WaitForExit(2000);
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
    for (int i = 0; i < m_surfGarbageCount; ++i)
        delete m_surfGarbage[i];
    m_surfGarbageCount = 0;
    for (CSurf* s : m_surfOverflow)
        delete s;
    m_surfOverflow.clear();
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

void CMainWnd::SetState(uint32_t state)
{
    if (!(state & SURF_REDRAW))
        m_redrawWanted = false;
    m_state = state;
    if ((state & SURF_REDRAW) && !m_animationStep)
        m_redrawEvent.Signal();
}

// ---- threads

void CMainWnd::StartCommThread()
{
    if (m_commThread.IsRunning())
        return;
    m_runFlags |= RUN_COMM;
    m_commThread.Start(CommThreadProc, this, CKTThread::kStackSize, "MainWnd Comm");
}

void CMainWnd::StartRenderThread()
{
    if (m_renderThread.IsRunning())
        return;
    m_runFlags |= RUN_RENDER;
    m_renderThread.Start(RenderThreadProc, this, CKTThread::kStackSize, "MainWnd Render");
    m_renderThread.SetPriority(25);
}

void CMainWnd::StopCommThread()
{
    m_runFlags &= ~RUN_COMM;
    while (m_commThread.IsRunning())
        SleepMs(50);
    m_runFlags &= ~RUN_IDLE_TIMEOUT;
}

void CMainWnd::StopRenderThread()
{
    m_runFlags &= ~RUN_RENDER;
    m_redrawEvent.Signal();
    while (m_renderThread.IsRunning())
        SleepMs(50);
}

void* CMainWnd::CommThreadProc(void* arg)
{
    static_cast<CMainWnd*>(arg)->CommLoop();
    return nullptr;
}

void* CMainWnd::RenderThreadProc(void* arg)
{
    static_cast<CMainWnd*>(arg)->RenderLoop();
    return nullptr;
}

void CMainWnd::CommLoop()
{
    while (m_runFlags & RUN_COMM) {
        CKTServer* s = GetKTServer();
        if (s)
            s->Pump(50);
        else
            SleepMs(50);
        TickAudio();
        if ((m_runFlags & RUN_IDLE_TIMEOUT) && uint32_t(UiNowMs() - m_idleStart) > uint32_t(m_idleTimeout)) {
            if (s && s->GetConnection())
                s->GetConnection()->Close();
            m_runFlags &= ~(RUN_COMM | RUN_IDLE_TIMEOUT);
        }
    }
}

void CMainWnd::RenderLoop()
{
    m_lastFrameStep = UiNowMs();
    while (m_runFlags & RUN_RENDER) {
        {
            CScopedLock lock(m_drawLock);
            if (m_state & SURF_SIZE_CHANGED) {
                Relayout(0, m_rect[0].dx, m_rect[0].dy);
                m_state &= ~SURF_SIZE_CHANGED;
            }
        }
        unsigned wait = 1000;
        if (Moving()) {
            const uint32_t e = UiNowMs() - m_lastFrameStep;
            wait = e >= 20 ? 0 : 20 - e;
        }
        m_redrawEvent.Wait(wait);
        if (!(m_runFlags & RUN_RENDER))
            break;
        RenderStep();
    }
    if (g_shell.renderThreadEnd)
        g_shell.renderThreadEnd(m_shellBridge);
}

bool CMainWnd::Moving()
{
    {
        CScopedLock lock(m_treeLock);
        if (m_animating)
            return true;
    }
    CScopedLock lock(m_timerLock);
    return m_timers != nullptr;
}

bool CMainWnd::IsAnimating()
{
    CScopedLock lock(m_treeLock);
    return m_animating != nullptr;
}

void CMainWnd::RenderStep()
{
    // 3. Posted callbacks.
    bool ran = false;
    {
        CScopedLock lock(m_queueLock);
        for (int i = 0; i < m_callbackCount; ++i)
            m_callbacks[i]->Run();
        ran = m_callbackCount > 0;
        m_callbackCount = 0;
    }
    if (ran)
        m_callbacksDoneEvent.Signal();
    bool hadAnimating = false, still = false;
    {
        CScopedLock draw(m_drawLock);
        CScopedLock tree(m_treeLock);
        // 4. Timers.
        StepTimers();
        // 5, 6, 7. Animations.
        m_lastFrameStep = UiNowMs();
        m_animationStep = 1;
        hadAnimating = m_animating != nullptr;
        if (hadAnimating)
            still = StepAnimations();
        m_animationStep = 0;
    }
    // The steps' redraw requests were held back: the display below answers them.
    RequestDisplay();
    if (hadAnimating && !still)
        m_animationsDoneEvent.Signal();
}

// With the draw and tree locks held; true while a surface still animates in the foreground.
bool CMainWnd::StepAnimations()
{
    bool still = false;
    const UiTime now = UiNow();
    CSurf** link = &m_animating;
    while (*link) {
        CSurf* s = *link;
        const int r = s->StepAnimations(now);
        if (r == 1)
            still = true;
        if (r == 0) {
            s->OnAnimationsDone();
            // OnAnimationsDone may have changed the list: find s again.
            CSurf** l = &m_animating;
            while (*l && *l != s)
                l = &(*l)->m_nextAnimating;
            if (*l && !s->HasAnimations()) {
                *l = s->m_nextAnimating;
                s->m_nextAnimating = nullptr;
                s->m_listedAnimating = false;
                link = l;
            } else if (*l) {
                link = &s->m_nextAnimating;
            } else {
                link = l;
            }
            continue;
        }
        link = &s->m_nextAnimating;
    }
    return still;
}

// With the draw and tree locks held.
void CMainWnd::StepTimers()
{
    CScopedLock lock(m_timerLock);
    if (!m_timers)
        return;
    const UiTime now = UiNow();
    m_timerStepping = 1;
    for (SurfTimer* t = m_timers; t; t = t->next)
        t->Step(now);
    m_timerStepping = 0;
    // Done and removed records go once every record was stepped.
    SurfTimer** link = &m_timers;
    while (*link) {
        SurfTimer* t = *link;
        if (t->done || !t->surf) {
            *link = t->next;
            delete t;
        } else {
            link = &t->next;
        }
    }
}

int CMainWnd::RequestDisplay()
{
    {
        // Message handlers set these bits under the draw lock; clearing them outside it could
        // lose a request that arrives meanwhile.
        CScopedLock lock(m_drawLock);
        if (m_redrawWanted.exchange(false))
            m_state |= SURF_REDRAW;
        if ((m_state & SURF_TREE_CHANGED) && UiNowMs() - m_lastTreeChange >= 501) {
            m_state &= ~SURF_TREE_CHANGED;
            m_state |= SURF_REDRAW;
        }
        if (!(m_state & SURF_REDRAW))
            return 0;
        m_state &= ~SURF_REDRAW;
    }
    // The shell takes the GL context lock, which comes before the draw lock.
    if (g_shell.invalidateDisplay)
        g_shell.invalidateDisplay(m_shellBridge);
    return 1;
}

void CMainWnd::RequestRedraw()
{
    m_redrawWanted = true;
    if (!m_animationStep)
        m_redrawEvent.Signal();
}

int CMainWnd::Send(CKTMSG* msg) { return UiSend(msg); }

void CMainWnd::EmptyGarbage()
{
    CScopedLock lock(m_drawLock);
    // Take the lists out under the queue lock (other threads add under it), free them outside
    // it: a surf's destructor takes the tree lock, which comes before the queue lock.
    std::vector<CSurf*> surfs;
    std::vector<CDIBDC32*> dibs;
    std::vector<CRenderObject*> objects;
    {
        CScopedLock q(m_queueLock);
        surfs.assign(m_surfGarbage, m_surfGarbage + m_surfGarbageCount);
        surfs.insert(surfs.end(), m_surfOverflow.begin(), m_surfOverflow.end());
        dibs.assign(m_dibGarbage, m_dibGarbage + m_dibGarbageCount);
        dibs.insert(dibs.end(), m_dibOverflow.begin(), m_dibOverflow.end());
        objects.assign(m_roGarbage, m_roGarbage + m_roGarbageCount);
        objects.insert(objects.end(), m_roOverflow.begin(), m_roOverflow.end());
        m_surfGarbageCount = m_dibGarbageCount = m_roGarbageCount = 0;
        m_surfOverflow.clear();
        m_dibOverflow.clear();
        m_roOverflow.clear();
    }
    for (CSurf* s : surfs)
        delete s;
    // Only the surfaces that show a released image fetch it again; other textures stay.
    std::vector<int> ids;
    for (CDIBDC32* d : dibs) {
        ids.push_back(d->m_id);
        d->Release();
    }
    if (!ids.empty())
        ReleaseImages(ids);
    for (CRenderObject* r : objects)
        r->Release();
}

void CMainWnd::Render()
{
    EmptyGarbage();
    CScopedLock lock(m_drawLock);
    m_appliedClearColor = m_colour[0];
    if (m_colour[0] != 0) {
        const int c = m_colour[0];
        glClearColor((c & 0xff) / 255.0f, ((c >> 8) & 0xff) / 255.0f, ((c >> 16) & 0xff) / 255.0f, 1.0f);
    }
    ComposeFrame();
    if (g_pGraphicStore)
        g_pGraphicStore->FlushDeletes();
    else
        CGLDeleteQueue::Instance()->FlushDeletes();
}

void CMainWnd::ComposeFrame()
{
    SurfDrawContext dc;
    dc.layout = g_currentLayout;
    dc.transitionMode = m_switchKey;
    dc.transitionFraction = m_switchFraction;
    CKTRect r = GetDrawRect(dc);
    if (m_switchKey) {
        const int side = std::max(r.dx, r.dy);
        r.dx = r.dy = side;
    }
    ClipStack clip;
    clip.Reset(r);
    float look[16];
    MatrixMultiply(look, m_lookAt, m_view);
    MatrixMultiply(m_baseMatrix, m_projection, look);
    const float* m = m_baseMatrix;
    float own[16];
    if ((m_state & SURF_VIEW_TRANSFORM) || m_rotation[0] || m_rotation[1] || m_rotation[2]) {
        BuildOwnMatrix(m_baseMatrix, own, 0, 0, m_rect[g_currentLayout & 1]);
        m = own;
    }
    if (m_state & SURF_CONTENT_CHANGED)
        DrawContent(m_alpha, clip, m, dc);
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->Draw(m_alpha, clip, m, dc);
}

void CMainWnd::Relayout(int layout, int width, int height, const int* insets)
{
    layout &= 1;
    ResetStencilCache();
    if (insets) {
        width = (width - insets[0] - insets[1]) * m_scale;
        height = (height - insets[2] - insets[3]) * m_scale;
        for (int i = 0; i < 4; ++i)
            m_insets[i] = insets[i] * m_scale;
    } else {
        width *= m_scale;
        height *= m_scale;
    }
    width = std::max(1, width);
    height = std::max(1, height);
    m_rect[layout] = CKTRect(0, 0, width, height);
    CKTMSG m(0, SessionMsg::kLayoutSize, 12);
    m.AddInt32(layout);
    m.AddInt32(width);
    m.AddInt32(height);
    UiSend(&m);
    StopAnimations(ANIM_LAYOUT0, LAYOUT_ANY);
    StopAnimations(ANIM_LAYOUT1, LAYOUT_ANY);
    if (layout == 1) {
        StartAnimation(ANIM_LAYOUT1, m_switchFraction, 1000, 0, 250, CURVE_LINEAR, 1, 0, 0);
        m_switchKey = 2;
    } else {
        StartAnimation(ANIM_LAYOUT0, m_switchFraction, 1000, 0, 250, CURVE_LINEAR, 1, 0, 0);
        m_switchKey = 1;
    }
    g_currentLayout = layout;
    glViewport(m_insets[0], m_insets[3], width, height);
    CheckGL();
    MatrixLookAt(m_lookAt, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f);
    MatrixIdentity(m_view);
    const float f = (height / 576.0f + width / 1024.0f) * 0.5f;
    SetupProjection(width, height, 1000.0f * f, 3000.0f * f, -2000.0f * f);
    CheckGL();
    // A switch of duration 0 finishes at its first step; without any step it ends here.
    if (!FindAnimationByKey(ANIM_LAYOUT0) && !FindAnimationByKey(ANIM_LAYOUT1)) {
        m_switchKey = 0;
        m_switchFraction = 0;
    }
    Invalidate();
}

void CMainWnd::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != ANIM_LAYOUT0 && a->m_key != ANIM_LAYOUT1) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    if (!a->m_done) {
        m_switchFraction = a->m_value;
        const CKTRect& A = m_rect[a->m_key == ANIM_LAYOUT1 ? 0 : 1];
        const CKTRect& B = m_rect[a->m_key == ANIM_LAYOUT1 ? 1 : 0];
        if (A.dx > 0 && A.dy > 0) {
            const int64_t sx = int64_t(B.dx) * 1000 / A.dx, sy = int64_t(B.dy) * 1000 / A.dy;
            const int64_t ox = ((B.dx / 2 - A.dx / 2) + int64_t(B.x) - A.x) * sx / 1000;
            const int64_t oy = ((B.dy / 2 - A.dy / 2) + int64_t(B.y) - A.y) * sy / 1000;
            const CKTRect start{int(ox), int(oy), int(sx), int(sy)};
            const CKTRect vt = CKTRect::Interpolate(start, CKTRect(0, 0, 1000, 1000), a->m_value);
            SetViewTransform(vt);
        }
        Invalidate();
        return;
    }
    g_currentLayout = a->m_key == ANIM_LAYOUT0 ? 0 : 1;
    m_switchKey = 0;
    SetViewTransform(CKTRect(0, 0, 1000, 1000));
    m_state &= ~SURF_VIEW_TRANSFORM;
    Invalidate();
    m_switchFraction = 0;
}

void CMainWnd::SetSize(int width, int height)
{
    {
        CScopedLock lock(m_drawLock);
        m_rect[0].dx = width;
        m_rect[0].dy = height;
        m_state |= SURF_SIZE_CHANGED;
    }
    m_redrawEvent.Signal();
}

void CMainWnd::SetOrientation(int o)
{
    g_currentLayout = o ? 1 : 0;
    LogMessage("MainWnd Orientation is now %d\n", o);
}

// ---- garbage

void CMainWnd::AddSurfToGarbage(CSurf* s)
{
    if (!s) {
        LogMessage("ERROR: NULL SURF IN ADDTOGARBAGE\n");
        return;
    }
    // A removed text entry is forgotten before anything can reach it again.
    if (m_textEntry)
        m_textEntry->OnSurfRemoved(s);
    {
        CScopedLock tree(m_treeLock);
        CScopedLock timers(m_timerLock);
        s->DetachFromWindow();
    }
    CScopedLock lock(m_queueLock);
    if (m_surfGarbageCount >= kGarbageMax) {
        // Deleting here could make GL calls off the render thread: it waits for the frame.
        KT_ASSERT_FAILED();
        m_surfOverflow.push_back(s);
        return;
    }
    m_surfGarbage[m_surfGarbageCount++] = s;
}

int CMainWnd::GetGarbageCount()
{
    CScopedLock lock(m_queueLock);
    return m_surfGarbageCount;
}

void CMainWnd::AddDIBToGarbage(CDIBDC32* d)
{
    if (!d) {
        LogMessage("ERROR: NULL DIB IN ADDTOGARBAGE\n");
        return;
    }
    CScopedLock lock(m_queueLock);
    if (m_dibGarbageCount >= kGarbageMax) {
        KT_ASSERT_FAILED();
        m_dibOverflow.push_back(d);
        return;
    }
    m_dibGarbage[m_dibGarbageCount++] = d;
}

void CMainWnd::AddRenderObjectToGarbage(CRenderObject* r)
{
    if (!r)
        return;
    CScopedLock lock(m_queueLock);
    if (m_roGarbageCount >= kGarbageMax) {
        KT_ASSERT_FAILED();
        m_roOverflow.push_back(r);
        return;
    }
    m_roGarbage[m_roGarbageCount++] = r;
}

// ---- timers and animations

void CMainWnd::AddTimer(CSurf* s, int periodMs, int repeat)
{
    CScopedLock lock(m_timerLock);
    SurfTimer* t = new SurfTimer(s, periodMs, repeat);
    t->next = m_timers;
    m_timers = t;
    m_redrawEvent.Signal();
}

void CMainWnd::RemoveTimers(CSurf* s)
{
    CScopedLock lock(m_timerLock);
    SurfTimer** link = &m_timers;
    while (*link) {
        SurfTimer* t = *link;
        if (t->surf == s) {
            if (m_timerStepping) {
                // The step loop is walking the list: it removes the record afterwards.
                t->surf = nullptr;
                t->done = 1;
                link = &t->next;
            } else {
                *link = t->next;
                delete t;
            }
        } else {
            link = &t->next;
        }
    }
}

int CMainWnd::GetTimerCount()
{
    CScopedLock lock(m_timerLock);
    int n = 0;
    for (SurfTimer* t = m_timers; t; t = t->next)
        n += t->surf != nullptr;
    return n;
}

void CMainWnd::AddAnimatingSurf(CSurf* s)
{
    if (!s || s->m_listedAnimating)
        return;
    CScopedLock lock(m_treeLock);
    s->m_nextAnimating = m_animating;
    m_animating = s;
    s->m_listedAnimating = true;
    if (!m_animationStep)
        m_redrawEvent.Signal();
}

void CMainWnd::RemoveAnimatingSurf(CSurf* s)
{
    CScopedLock lock(m_treeLock);
    CSurf** link = &m_animating;
    while (*link && *link != s)
        link = &(*link)->m_nextAnimating;
    if (*link)
        *link = s->m_nextAnimating;
    s->m_nextAnimating = nullptr;
    s->m_listedAnimating = false;
}

void CMainWnd::ResetAnimationsDone() { m_animationsDoneEvent.Reset(); }

int CMainWnd::WaitAnimationsDone()
{
    if (m_animationWaitHook)
        return m_animationWaitHook(this);
    if (!IsAnimating())
        return 1;
    return m_animationsDoneEvent.Wait(2000);
}

void CMainWnd::SyncAnimationStart(UiTime t)
{
    CScopedLock lock(m_treeLock);
    for (CSurf* s = m_animating; s; s = s->m_nextAnimating)
        s->SetAnimationsStart(t);
}

void CMainWnd::DelayAnimations(uint32_t ms)
{
    CScopedLock lock(m_treeLock);
    for (CSurf* s = m_animating; s; s = s->m_nextAnimating)
        s->ShiftAnimations(ms);
}

// ---- callbacks

int CMainWnd::PostCallback(CMainWndCallback* cb)
{
    if (!cb)
        return 0;
    {
        CScopedLock lock(m_queueLock);
        if (m_callbackCount >= kCallbacksMax)
            return 0;
        m_callbacks[m_callbackCount++] = cb;
    }
    if (!m_animationStep)
        m_redrawEvent.Signal();
    return 1;
}

void CMainWnd::ClearCallbacks()
{
    {
        CScopedLock lock(m_queueLock);
        m_callbackCount = 0;
    }
    m_callbacksDoneEvent.Signal();
}

int CMainWnd::WaitCallbacks() { return WaitCallbacksFor(30000); }

int CMainWnd::WaitCallbacksFor(unsigned ms)
{
    {
        CScopedLock lock(m_queueLock);
        if (!m_callbackCount)
            return 1;
    }
    return m_callbacksDoneEvent.Wait(ms);
}

// ---- text size groups

namespace {
int GroupIndex(uint32_t key)
{
    switch (key & 0x70000) {
    case 0x10000:
        return 0;
    case 0x20000:
        return 1;
    case 0x30000:
        return 2;
    case 0x40000:
        return 3;
    default:
        return -1;
    }
}
}  // namespace

void CMainWnd::ClearTextGroup(uint32_t key)
{
    const int i = GroupIndex(key);
    if (i >= 0)
        m_textGroups[i].count = 0;
}

void CMainWnd::AddToTextGroup(uint32_t key, CSurf* s)
{
    const int i = GroupIndex(key);
    if (i >= 0 && m_textGroups[i].count < 32)
        m_textGroups[i].members[m_textGroups[i].count++] = s;
}

TextSizeGroup* CMainWnd::GetTextGroup(uint32_t key)
{
    const int i = GroupIndex(key);
    return i >= 0 ? &m_textGroups[i] : nullptr;
}

void CMainWnd::ResolveTextGroup(uint32_t key)
{
    // Every member gets the smallest size at which all members fit; then the group is empty.
    if (TextSizeGroup* g = GetTextGroup(key))
        ResolveTextGroupSizes(g->members, g->count);
    ClearTextGroup(key);
}

// ---- press pacing, idle time-out, camera, cursor

void CMainWnd::SetPressPending()
{
    m_pressPendingStamp = UiNowMs();
    m_pressPending = 1;
}

int CMainWnd::IsPressPending()
{
    if (!m_pressPending)
        return 0;
    if (UiNowMs() - m_pressPendingStamp <= 5000)
        return 1;
    m_pressPending = 0;
    return 0;
}

void CMainWnd::StartIdleTimeout(int seconds)
{
    if (m_runFlags & RUN_IDLE_TIMEOUT)
        return;
    CKTMSG m(0, SessionMsg::kIdleStart, 0);
    UiSend(&m);
    m_runFlags |= RUN_IDLE_TIMEOUT;
    m_idleTimeout = std::max(0, seconds) * 1000;
    m_idleStart = UiNowMs();
}

void CMainWnd::CancelIdleTimeout()
{
    if (!(m_runFlags & RUN_IDLE_TIMEOUT))
        return;
    CKTMSG m(0, SessionMsg::kIdleCancel, 0);
    UiSend(&m);
    m_runFlags &= ~RUN_IDLE_TIMEOUT;
}

void CMainWnd::StartCamera()
{
    if (g_shell.startCamera)
        g_shell.startCamera(m_shellBridge, m_cameraSize, m_cameraOffset, m_cameraPositions);
}

void CMainWnd::StopCamera()
{
    if (g_shell.stopCamera)
        g_shell.stopCamera(m_shellBridge);
}

void CMainWnd::MoveCursorToSurf(int id, int a, int b, int c, int d, int timeMs)
{
    CSurf* target = FindById(id);
    if (!target) {
        // Neither moved nor reshaped onto what is not there.
        LogDebug("cursor: no surf %d\n", id);
        return;
    }
    for (CSurf* p = target->m_parent; p; p = p->m_parent) {
        const int t = p->EnsureVisible(target);
        if (t) {
            timeMs = t;
            break;
        }
    }
    m_cursor->MoveToSurf(g_currentLayout, id, c - b, timeMs);
    m_cursor->SetShape(a, b, d);
}

void CMainWnd::MoveCursorToRect(const CKTRect& r, int timeMs) { m_cursor->MoveToRect(r, timeMs); }

CSurf* CMainWnd::GetCursorSurf() { return m_cursor; }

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
        m_runFlags = 0;
        m_redrawEvent.Signal();
    }
}

// ---- input

namespace {
SurfPoint Convert(const CMainWnd* w, int x, int y)
{
    const int64_t H = w->m_rect[g_currentLayout & 1].dy;
    const int64_t s = w->m_scale;
    return SurfPoint{static_cast<int>(int64_t(x) * s), static_cast<int>(H - int64_t(y) * s)};
}
}  // namespace

void CMainWnd::OnMouseDown(int x, int y, int flags)
{
    const CKTRect& r = m_rect[g_currentLayout & 1];
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, r.dx, r.dy));
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        OnPointerDown(g_currentLayout, p, flags, clip);
    }
    // A key pressed in the routing (the entry's close key) ends the entry only now, without
    // the draw lock: the hide waits for the render thread.
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnMouseMove(int x, int y, int flags)
{
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        if (OnPointerMove(g_currentLayout, p, flags)) {
            m_state |= SURF_REDRAW;
            m_redrawEvent.Signal();
        }
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnMouseUp(int x, int y)
{
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        OnPointerUp(g_currentLayout, p, 0);
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnPinchDown(int x1, int y1, int x2, int y2)
{
    const CKTRect& r = m_rect[g_currentLayout & 1];
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, r.dx, r.dy));
    const SurfPoint p1 = Convert(this, x1, y1), p2 = Convert(this, x2, y2);
    {
        CScopedLock lock(m_drawLock);
        OnPinchStart(g_currentLayout, p1, p2, 0, clip);
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnPinchMove(int x1, int y1, int x2, int y2)
{
    const SurfPoint p1 = Convert(this, x1, y1), p2 = Convert(this, x2, y2);
    {
        CScopedLock lock(m_drawLock);
        if (OnPinch(g_currentLayout, p1, p2, 0)) {
            m_state |= SURF_REDRAW;
            m_redrawEvent.Signal();
        }
    }
    m_textEntry->RunPendingEnds();
}

// Typing runs on the GUI thread while the render thread draws the field and messages replace
// the entry: the entry is found and edited under the draw lock.
void CMainWnd::OnChar(int ch) { m_textEntry->OnChar(ch); }

void CMainWnd::OnKey(int key) { m_textEntry->OnKey(key); }

void CMainWnd::OnTextEntryDone(int tag, int result, const CKTString& text) { m_textEntry->Done(tag, result, text); }

void CMainWnd::RequestTextEntryEnd(CSurf* entry, int result, const CKTString& text)
{
    m_textEntry->RequestEnd(entry, result, text);
}

int CMainWnd::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    p.x -= m_insets[0];
    const int r = CSurf::OnPointerDown(layout, p, flags, clip);
    if (r == SURF_NOT_HANDLED) {
        m_swipeStart = p;
        m_state |= SURF_PRESSED;
        return SURF_HANDLED;
    }
    return r;
}

int CMainWnd::OnPointerMove(int layout, SurfPoint p, int flags)
{
    p.x -= m_insets[0];
    if (!(m_state & SURF_PRESSED))
        return CSurf::OnPointerMove(layout, p, flags);
    const int64_t travel = int64_t(p.x) - m_swipeStart.x;
    if ((travel < 0 ? -travel : travel) > m_rect[layout & 1].dx / 5) {
        m_state &= ~SURF_PRESSED;
        CKTMSG m(0, SessionMsg::kSwipe, 4);
        m.AddInt32(p.x > m_swipeStart.x ? 5 : 4);
        UiSend(&m);
    }
    return SURF_HANDLED;
}

int CMainWnd::OnPointerUp(int layout, SurfPoint p, int flags)
{
    m_state &= ~SURF_PRESSED;
    p.x -= m_insets[0];
    return CSurf::OnPointerUp(layout, p, flags);
}

int CMainWnd::OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip)
{
    p1.x -= m_insets[0];
    p2.x -= m_insets[0];
    return CSurf::OnPinchStart(layout, p1, p2, flags, clip);
}

int CMainWnd::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    p1.x -= m_insets[0];
    p2.x -= m_insets[0];
    return CSurf::OnPinch(layout, p1, p2, flags);
}
