// A surface host for tests of surfaces without a main window: it keeps what surfaces ask of
// it so a test can look, and lets the test fire timers and pick the layout. Its locks are the
// session's: a draw lock the test takes where the session's dispatch holds it, RequestRedraw
// without a lock and safe from any thread, sends and garbage under a lock of their own.
#pragma once

#include "foundation/KTThread.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/RenderObject.h"
#include "link/KTMSG.h"
#include "ui/Surf.h"
#include "ui/SurfaceHost.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CFakeSurfaceHost : public CSurfaceHost {
public:
    struct Timer {
        CSurf* surf;
        int periodMs;
        int repeat;
    };
    struct Sent {
        int msgId;
        std::vector<int> ints;  // the payload as int32 fields, then a last odd byte if any
        std::vector<uint8_t> bytes;
    };

    // A root surf of w x h in both layouts, hosted here; tests hang their surfs below it.
    explicit CFakeSurfaceHost(int w = 256, int h = 256)
        : m_root(new CSurf(nullptr, 0, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 0))
    {
        m_root->SetHost(this);
    }
    ~CFakeSurfaceHost() override
    {
        HoldSends(false);
        CloseThreadGate();
        m_root.reset();
        for (CSurf* s : m_garbage)
            delete s;
        for (CDIBDC32* d : m_dibGarbage)
            d->Release();
        for (CRenderObject* r : m_roGarbage)
            r->Release();
    }

    CSurf* Root() { return m_root.get(); }
    // Links a surf under the root (it takes the host from there) and returns it.
    template <typename T>
    T* Adopt(T* s)
    {
        m_root->AddChild(s);
        return s;
    }

    // Runs OnTimer of every surf with a timer once (one-shot timers are dropped first).
    void FireTimers()
    {
        // A timer removed by an earlier callback does not fire; a one-shot fires once.
        std::vector<Timer> now = m_timers;
        for (const Timer& t : now) {
            auto it = std::find_if(m_timers.begin(), m_timers.end(), [&t](const Timer& u) {
                return u.surf == t.surf && u.periodMs == t.periodMs && u.repeat == t.repeat;
            });
            if (it == m_timers.end())
                continue;
            if (!t.repeat)
                m_timers.erase(it);
            t.surf->OnTimer();
        }
    }
    bool HasTimer(const CSurf* s) const
    {
        return std::any_of(m_timers.begin(), m_timers.end(), [s](const Timer& t) { return t.surf == s; });
    }
    // Sends wait while held; how many wait now.
    void HoldSends(bool hold)
    {
        std::lock_guard<std::mutex> l(m_holdLock);
        m_holdSends = hold;
        m_holdChanged.notify_all();
    }
    int WaitingSends()
    {
        std::lock_guard<std::mutex> l(m_holdLock);
        return m_waitingSends;
    }
    // Surfaces with threads of their own send from them.
    std::vector<Sent> SentOf(int id) const
    {
        CScopedLock lock(m_sendLock);
        std::vector<Sent> out;
        for (const Sent& m : m_sent)
            if (m.msgId == id)
                out.push_back(m);
        return out;
    }

    // CSurfaceHost.
    void AddTimer(CSurf* s, int periodMs, int repeat) override { m_timers.push_back(Timer{s, periodMs, repeat}); }
    void RemoveTimers(CSurf* s) override
    {
        m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [s](const Timer& t) { return t.surf == s; }),
                       m_timers.end());
    }
    CKTCritical& TreeLock() override { return m_treeLock; }
    // What a session's draw lock guards; threads of surfaces take it to change the tree.
    CKTCritical* GetDrawLock() override { return &m_drawLock; }
    void AddAnimatingSurf(CSurf* s) override
    {
        if (std::find(m_animating.begin(), m_animating.end(), s) == m_animating.end())
            m_animating.push_back(s);
    }
    void RemoveAnimatingSurf(CSurf* s) override
    {
        m_animating.erase(std::remove(m_animating.begin(), m_animating.end(), s), m_animating.end());
    }
    void AddSurfToGarbage(CSurf* s) override
    {
        if (s)
            m_garbage.push_back(s);
    }
    void AddDIBToGarbage(CDIBDC32* image) override
    {
        if (image)
            m_dibGarbage.push_back(image);
    }
    void AddRenderObjectToGarbage(CRenderObject* object) override
    {
        if (object) {
            CScopedLock lock(m_sendLock);
            m_roGarbage.push_back(object);
        }
    }
    // What the render thread does after a frame: the render objects given to the garbage go.
    void CollectRenderObjects()
    {
        std::vector<CRenderObject*> objects;
        {
            CScopedLock lock(m_sendLock);
            objects.swap(m_roGarbage);
        }
        for (CRenderObject* r : objects)
            r->Release();
    }
    void ClearTextGroup(uint32_t key) override { m_groups[key].count = 0; }
    void AddToTextGroup(uint32_t key, CSurf* s) override
    {
        TextSizeGroup& g = m_groups[key];
        if (g.count < 32)
            g.members[g.count++] = s;
    }
    TextSizeGroup* GetTextGroup(uint32_t key) override
    {
        auto it = m_groups.find(key);
        return it == m_groups.end() ? nullptr : &it->second;
    }
    void ResolveTextGroup(uint32_t key) override
    {
        ++m_resolved;
        ClearTextGroup(key);
    }
    CSurf* FindSurf(int id) override { return m_root->FindById(id); }
    int GetCurrentLayout() override { return m_layout; }
    CKTRect RootRect(int layout) override { return m_root->GetRect(layout); }
    void RequestRedraw() override
    {
        ++m_redraws;
        m_redrawEvent.Signal();
    }
    // Waits (at most ms) for a redraw request since the last wait.
    bool WaitRedraw(unsigned ms) { return m_redrawEvent.Wait(ms) != 0; }
    int Send(CKTMSG* msg) override
    {
        {
            // A link that does not take the message yet: the sender waits, as on a full socket.
            std::unique_lock<std::mutex> l(m_holdLock);
            ++m_waitingSends;
            m_holdChanged.wait(l, [this] { return !m_holdSends; });
            --m_waitingSends;
        }
        CScopedLock lock(m_sendLock);
        CKTMSG copy(*msg);
        copy.Rewind();
        Sent s{copy.GetMsgId(), {}, {}};
        const uint8_t* p = copy.GetReadPointer();
        s.bytes.assign(p, p + copy.GetRemaining());
        while (copy.GetRemaining() >= 4)
            s.ints.push_back(copy.GetInt32());
        if (copy.GetRemaining() > 0)
            s.ints.push_back(copy.GetByte());
        m_sent.push_back(s);
        return 1;
    }
    void PlayClickSound() override { ++m_clicks; }
    void SetVolume(int percent) override { m_volume = percent; }
    int GetVolume() override { return m_volume; }
    void SetPressPending() override { m_pressPending = 1; }
    int IsPressPending() override { return m_pressPending; }

    std::vector<Timer> m_timers;
    std::vector<CSurf*> m_animating;
    std::vector<CSurf*> m_garbage;
    std::vector<CDIBDC32*> m_dibGarbage;
    std::vector<CRenderObject*> m_roGarbage;
    mutable CKTCritical m_sendLock;
    std::map<uint32_t, TextSizeGroup> m_groups;
    std::vector<Sent> m_sent;
    int m_layout = 0;
    std::atomic<int> m_redraws{0};
    int m_resolved = 0;
    int m_clicks = 0;
    int m_volume = 50;
    int m_pressPending = 0;  // the window stays open until the test closes it

private:
    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    bool m_holdSends = false;
    int m_waitingSends = 0;
    CKTAutoSemaphore m_redrawEvent;
    CKTCritical m_treeLock;
    CKTCritical m_drawLock;
    std::unique_ptr<CSurf> m_root;
};
