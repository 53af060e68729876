// What a surface may ask of the session it lives in. A surface reaches it through its root
// (CSurf::Host): the main window in a session, a fake in tests. Surfaces use nothing else of
// the session.
#pragma once

#include "foundation/KTRect.h"
#include "ui/SurfaceBudget.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CKTCritical;
class CKTMSG;
class CKTString;
class CDIBDC32;
class CRenderObject;
class CSurf;

struct TextSizeGroup {
    CSurf* members[32];
    int count = 0;
};

class CSurfaceHost;

// How the threads of a surface (a camera's playback and STUN threads) call their host: they
// hold no lock of their own across the call, and the host does not go while one runs. A host
// closes its gate first thing in its destructor; later calls find no host. The host calls made
// through it (RequestRedraw, Send, AddRenderObjectToGarbage) never wait for the draw lock, so
// a closing host waits only for calls that are about to return.
class CSurfaceHostGate {
public:
    explicit CSurfaceHostGate(CSurfaceHost* host) : m_host(host) {}

    // f(host) unless the gate is closed; true when it ran.
    template <typename F>
    bool Call(F&& f)
    {
        CSurfaceHost* h = Enter();
        if (!h)
            return false;
        f(*h);
        Leave();
        return true;
    }
    // No calls from now on; returns once those in progress have returned.
    void Close();

private:
    CSurfaceHost* Enter();
    void Leave();

    std::mutex m_lock;
    std::condition_variable m_idle;
    CSurfaceHost* m_host;
    int m_calls = 0;
};

class CSurfaceHost {
public:
    CSurfaceHost() : m_gate(std::make_shared<CSurfaceHostGate>(this)) {}
    virtual ~CSurfaceHost() { m_gate->Close(); }
    CSurfaceHost(const CSurfaceHost&) = delete;
    CSurfaceHost& operator=(const CSurfaceHost&) = delete;

    // The gate the surfaces' own threads call this host through; it outlives the host.
    const std::shared_ptr<CSurfaceHostGate>& ThreadGate() const { return m_gate; }
    // What the session's surfaces keep in all; any thread.
    const std::shared_ptr<CSurfaceBudget>& Budget() const { return m_budget; }
    // What the session's surfaces are (each charged when it is made, given back when it is
    // freed); any thread.
    const std::shared_ptr<CSharedByteBudget>& TreeBudget() const { return m_treeBudget; }

    // Timers: the surface's OnTimer runs on the render thread every periodMs (once unless
    // repeat). RemoveTimers drops every timer of the surface.
    virtual void AddTimer(CSurf* s, int periodMs, int repeat) = 0;
    virtual void RemoveTimers(CSurf* s) = 0;

    // The list of surfaces with animations, guarded by the tree lock.
    virtual CKTCritical& TreeLock() = 0;
    virtual void AddAnimatingSurf(CSurf* s) = 0;
    virtual void RemoveAnimatingSurf(CSurf* s) = 0;
    // Blocks (at most 2000 ms) until no surface animates in the foreground; 1 when none does.
    // Never called with the draw lock held: the render thread steps the animations.
    virtual int WaitAnimationsDone() { return 1; }

    // Removed objects go to the render thread, which frees them after the frame.
    virtual void AddSurfToGarbage(CSurf* s) = 0;
    virtual void AddDIBToGarbage(CDIBDC32* image) = 0;
    // Released on the render thread with the next garbage run (takes the caller's reference).
    virtual void AddRenderObjectToGarbage(CRenderObject* object) = 0;

    // Text size groups: texts of one group are drawn at the size that fits all of them.
    virtual void ClearTextGroup(uint32_t key) = 0;
    virtual void AddToTextGroup(uint32_t key, CSurf* s) = 0;
    virtual TextSizeGroup* GetTextGroup(uint32_t key) = 0;
    virtual void ResolveTextGroup(uint32_t key) = 0;

    // The lock the tree is drawn and changed under, for threads of a surface that change it;
    // null when there is none.
    virtual CKTCritical* GetDrawLock() { return nullptr; }

    // The surface of an id anywhere in the tree (0: the root); null when none.
    virtual CSurf* FindSurf(int id) = 0;
    // The layout in force (0 or 1) and the root's rectangle in a layout.
    virtual int GetCurrentLayout() = 0;
    virtual CKTRect RootRect(int layout) = 0;

    // A new frame is wanted. Any thread; takes no lock, so a thread that holds one of its own
    // may ask.
    virtual void RequestRedraw() = 0;
    // A message to the controller; 1 when it was handed to the link.
    virtual int Send(CKTMSG* msg) = 0;

    // Sound: quiet until audio output exists.
    virtual void PlayClickSound() = 0;
    virtual void SetVolume(int percent) = 0;
    virtual int GetVolume() = 0;

    // The on-screen cursor (null when there is none) and a move of it onto a rectangle of the
    // window over timeMs.
    virtual CSurf* GetCursorSurf() { return nullptr; }
    virtual void MoveCursorToRect(const CKTRect& r, int timeMs) { (void)r, (void)timeMs; }

    // Press pacing: a reported press may open a 5000 ms window in which presses of pacing
    // buttons are not reported.
    virtual void SetPressPending() = 0;
    virtual int IsPressPending() = 0;

    // The text entry asks to end with a result and text (Return, its close key). The session
    // takes it at once and hides it once the input that asked returned; a host without text
    // entries ignores it.
    virtual void RequestTextEntryEnd(CSurf* entry, int result, const CKTString& text)
    {
        (void)entry, (void)result, (void)text;
    }

protected:
    // First thing in a host's destructor, before anything a call could reach goes.
    void CloseThreadGate() { m_gate->Close(); }

private:
    std::shared_ptr<CSurfaceHostGate> m_gate;
    std::shared_ptr<CSurfaceBudget> m_budget = std::make_shared<CSurfaceBudget>();
    std::shared_ptr<CSharedByteBudget> m_treeBudget =
        std::make_shared<CSharedByteBudget>(budgets::Scaled(budgets::kSurfaceTreeBytes));
};
