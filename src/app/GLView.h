// The viewer window: a top-level OpenGL window whose frames the session's render thread
// draws. Events become calls on the bridge.
#pragma once

#include <epoxy/gl.h>

#include <QtGui/QWindow>

#include <atomic>
#include <functional>

class QOpenGLContext;
class CNSMainWnd;

class CGLView : public QWindow {
    Q_OBJECT
public:
    // Creates the window, its context and the bridge (which starts the session).
    CGLView(int sessionId, int dx, int dy, const QString& title);
    ~CGLView() override;

    // Render thread: one frame under the main window's context lock; false when none was drawn.
    bool Render();
    void OnResize();
    CNSMainWnd* GetBridge() { return m_pMainWnd; }
    // False when no GL context could be made current on the window: then no session runs.
    bool HasSession() const { return m_pMainWnd != nullptr; }
    QOpenGLContext* GetContext() { return m_pCTX; }
    // Frames drawn so far (tests wait on it).
    int GetFrameCount() const { return m_frames.load(); }
    // Called when the user closes the window, before it goes.
    void SetCloseHandler(std::function<void()> handler) { m_onClose = std::move(handler); }

    static QSurfaceFormat ViewFormat();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void exposeEvent(QExposeEvent* e) override;

private:
    double ViewX(double x) const;
    double ViewY(double y) const;
    void AcquireContext();
    void ReleaseContext();

    CNSMainWnd* m_pMainWnd;
    QOpenGLContext* m_pCTX;
    std::atomic<bool> m_exposed{false};
    std::atomic<int> m_frames{0};
    std::atomic<int> m_pixelWidth{0}, m_pixelHeight{0};
    std::function<void()> m_onClose;
};
