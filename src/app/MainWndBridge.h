// The bridge between the viewer window and the session's main window: instances create and
// delete the main window; the static members are the shell's entry points into the core.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CCameraCapture;
class CGLView;
class QString;

class CNSMainWnd {
public:
    // Creates the main window; the view's context must be current on the calling thread.
    CNSMainWnd(CGLView* view, int sessionId, int dx, int dy, int scale);
    // The session's communication and render threads, once the context is free for them;
    // false when the system made either not (the session cannot run).
    bool StartThreads();
    ~CNSMainWnd();

    CNSMainWnd(const CNSMainWnd&) = delete;
    CNSMainWnd& operator=(const CNSMainWnd&) = delete;

    void InvalidateDisplay(); // render thread
    // Asks the render thread for a frame (the window was exposed).
    void RequestRedraw();
    void Render();
    void OnMouseDown(int flags, double x, double y);
    void OnMouseMove(int flags, double x, double y);
    void OnMouseUp(double x, double y);
    void OnChar(int ch);
    // 1 when the key was taken (whether or not a main window exists).
    int OnKey(int qtKey);
    void LockContext();
    void UnlockContext();
    void SetContext(void* context);
    void SetSizeDX(int dx, int dy);

    // Core thread: asks on the GUI thread; 1 and the chosen path in buf (UTF-32, at most
    // size - 1 characters, zero-terminated) when the user chose one. Ends with 0 when the
    // session shuts down meanwhile.
    int DoFileSavePrompt(wchar_t* buf, int size, const wchar_t* ext);
    static int SavePrompt(wchar_t* buf, int size, const wchar_t* ext);

    static int InitSession(int sessionId, int dx, int dy);
    static std::string GetSystemName();
    static long GetFontFileSize();
    static void InitGraphStore();
    static void ReleaseGraphStore();
    static void ShutDown();
    static void ReleaseMainWnd();
    static bool HasMainWnd();
    static bool HasGraphStore();
    static void* GetGLContextHandle();

    // Camera preview and capture (GUI thread): a second start moves the preview only; the
    // stop joins the capture worker.
    static constexpr unsigned kCameraStartWaitMs = 5000;
    void StartCamera(int size, int offset);
    void StopCamera();
    CCameraCapture* Camera() { return m_camera.get(); }

    // Runs fn on the GUI thread and waits for it at most timeoutMs; a shutdown ends the
    // wait. True when it ran.
    static bool RunOnGui(std::function<void()> fn, unsigned timeoutMs);

    // Ends every wait of a core thread on the GUI thread (quit, sleep, viewer closed); waits
    // begun later end at once until ReopenGuiWaits (a session's threads start).
    static void AbortGuiWaits();
    static void ReopenGuiWaits();

    // The GUI-thread half of the save prompt; tests replace the dialog.
    static void SetSavePanel(bool (*panel)(const QString& ext, QString* chosen));

private:
    CGLView* m_pView;
    std::unique_ptr<CCameraCapture> m_camera;
};

// Installs the functions through which the core reaches the shell.
void InstallCoreShellBridges();
