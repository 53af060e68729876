#include "app/GLView.h"

#include "app/Comm.h"
#include "app/InputMap.h"
#include "app/MainWndBridge.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QExposeEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QOpenGLContext>

#include <cmath>
#include <cstdio>

// View units are device pixels: the core gets the window's pixel size and pointer positions
// multiplied by the device-pixel ratio, and draws at scale 1 into the whole surface.

QSurfaceFormat CGLView::ViewFormat()
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(2, 1);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setStencilBufferSize(1);
    f.setDepthBufferSize(24);  // plan views test depth
    f.setSwapInterval(1);
    return f;
}

CGLView::CGLView(int sessionId, int dx, int dy, const QString& title) : m_pMainWnd(nullptr), m_pCTX(nullptr)
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(ViewFormat());
    setTitle(title);
    resize(dx, dy);
    create();
    m_pixelWidth = static_cast<int>(std::lround(dx * devicePixelRatio()));
    m_pixelHeight = static_cast<int>(std::lround(dy * devicePixelRatio()));

    m_pCTX = new QOpenGLContext();
    m_pCTX->setFormat(ViewFormat());
    bool current = m_pCTX->create() && m_pCTX->makeCurrent(this);
    if (!current) {
        // No session without GL (a platform without OpenGL, -platform offscreen): its shaders
        // could not be built. The window stays empty and the caller gives up on it.
        printf("Error: can't create the OpenGL context\n");
        fflush(stdout);
        return;
    }
    SetGLThread();
    glClearColor(0, 0, 0, 1);
    glClearStencil(0);
    glDisable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClear(GL_STENCIL_BUFFER_BIT);
    // The main window builds its GL programs while the context is current here.
    m_pMainWnd = new CNSMainWnd(this, sessionId, m_pixelWidth, m_pixelHeight, 1);
    m_pMainWnd->SetContext(m_pCTX);
    m_pCTX->doneCurrent();
    ClearGLThread();
    // Between frames the context belongs to no thread, so that the render thread can take it.
    m_pCTX->moveToThread(nullptr);
    if (!m_pMainWnd->StartThreads()) {
        // Without its threads the session cannot run: the caller gives up on the window.
        printf("Error: the session's threads could not be started\n");
        fflush(stdout);
        delete m_pMainWnd;
        m_pMainWnd = nullptr;
    }
}

CGLView::~CGLView()
{
    LogDebug("GLVIEW dtor start");
    CNSMainWnd::ShutDown();
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    CKTComm::Disconnect();
    if (m_pCTX) {
        // The render thread has stopped: nobody else can hold the context now.
        if (!m_pCTX->thread())
            m_pCTX->moveToThread(QThread::currentThread());
        delete m_pCTX;
        m_pCTX = nullptr;
        // Its names went with it; what the window's teardown queued must not reach the next.
        CGLDeleteQueue::Instance()->DiscardAll();
    }
    LogDebug("GLVIEW dtor end");
}

void CGLView::AcquireContext()
{
    if (m_pCTX->thread() != QThread::currentThread())
        m_pCTX->moveToThread(QThread::currentThread());
}

void CGLView::ReleaseContext()
{
    m_pCTX->doneCurrent();
    m_pCTX->moveToThread(nullptr);
}

bool CGLView::Render()
{
    if (!m_pCTX || !m_exposed.load())
        return false;
    bool drawn = false;
    m_pMainWnd->LockContext();
    AcquireContext();
    if (m_pCTX->makeCurrent(this) && QOpenGLContext::currentContext() == m_pCTX) {
        SetGLThread();
        glViewport(0, 0, m_pixelWidth.load(), m_pixelHeight.load());
        glClear(GL_COLOR_BUFFER_BIT);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClear(GL_STENCIL_BUFFER_BIT);
        m_pMainWnd->Render();
        glFlush();
        m_pCTX->swapBuffers(this);
        m_frames++;
        drawn = true;
    } else {
        printf("Error: Dont' have the right context\n");
    }
    ReleaseContext();
    m_pMainWnd->UnlockContext();
    return drawn;
}

void CGLView::OnResize()
{
    m_pixelWidth = static_cast<int>(std::lround(width() * devicePixelRatio()));
    m_pixelHeight = static_cast<int>(std::lround(height() * devicePixelRatio()));
    if (m_pMainWnd)
        m_pMainWnd->SetSizeDX(m_pixelWidth.load(), m_pixelHeight.load());
}

double CGLView::ViewX(double x) const { return x * devicePixelRatio(); }

double CGLView::ViewY(double y) const { return (height() - y) * devicePixelRatio(); }

bool CGLView::event(QEvent* e)
{
    if (e->type() == QEvent::Close) {
        if (m_onClose)
            m_onClose();
        return true;
    }
    return QWindow::event(e);
}

void CGLView::exposeEvent(QExposeEvent*)
{
    m_exposed = isExposed();
    if (m_exposed && m_pMainWnd)
        m_pMainWnd->RequestRedraw();
}

void CGLView::mousePressEvent(QMouseEvent* e)
{
    if (!m_pMainWnd || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton))
        return;
    QPointF p = e->position();
    m_pMainWnd->OnMouseDown(PressFlags(e->button(), e->modifiers()), ViewX(p.x()), ViewY(p.y()));
}

void CGLView::mouseMoveEvent(QMouseEvent* e)
{
    // Moves without a button held are not passed on.
    if (!m_pMainWnd || !(e->buttons() & (Qt::LeftButton | Qt::RightButton)))
        return;
    QPointF p = e->position();
    m_pMainWnd->OnMouseMove(DragFlags(e->buttons(), e->modifiers()), ViewX(p.x()), ViewY(p.y()));
}

void CGLView::mouseReleaseEvent(QMouseEvent* e)
{
    // The secondary button's release goes on too, or its press would leave a surface pressed.
    if (!m_pMainWnd || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton))
        return;
    QPointF p = e->position();
    m_pMainWnd->OnMouseUp(ViewX(p.x()), ViewY(p.y()));
}

void CGLView::keyPressEvent(QKeyEvent* e)
{
    // The desktop's own keys: quit the application, close this window.
    if (e->matches(QKeySequence::Quit)) {
        QCoreApplication::quit();
        return;
    }
    if (e->matches(QKeySequence::Close)) {
        close();
        return;
    }
    if (!m_pMainWnd || m_pMainWnd->OnKey(e->key()))
        return;
    // 16-bit units, a character above 0xFFFF as its two surrogates. Control characters
    // (Escape, Control with a letter) are not text.
    QString text = e->text();
    for (QChar c : text)
        if (!IsControlChar(c.unicode()))
            m_pMainWnd->OnChar(c.unicode());
}

void CGLView::resizeEvent(QResizeEvent*) { OnResize(); }
