/*
 * Carries out animation batches for the two session messages. The route handler reads the root id,
 * takes the draw lock and finds the root surf, then AnimateAsync reads and applies the entries one
 * by one. AnimateSync wraps AnimateAsync, gives up the draw lock while the animations play and
 * takes it back before returning. Cursor entries act on the window's cursor; the others need their
 * surf within the root's subtree.
 */
#include "ui/AnimBatch.h"

#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfCursor.h"

#include <cstdio>
#include <cwchar>

namespace {

void ApplyEntry(CMainWnd& wnd, CSurf* root, const AnimBatchHeader& h, const AnimBatchEntry& e)
{
    CMainWnd* mw = &wnd;
    const int layout = wnd.GetCurrentLayout() & 1;
    if (e.code == kBatchCursor) {
        // a and b each pack two 16-bit values: 0x00030005 passes 3 and 5. The high half keeps its
        // sign, the low half is 0 to 65535. The move takes the batch duration, not the entry's.
        mw->MoveCursorToSurf(e.surfId, e.a >> 16, e.a & 0xffff, e.b >> 16, e.b & 0xffff, h.duration);
        return;
    }
    if (e.code == kBatchCursorAlpha) {
        if (CSurfCursor* c = mw->GetCursor())
            c->StartAnimation(ANIM_ALPHA, c->m_alpha, e.a, uint32_t(e.duration), 0, CURVE_LINEAR, 1, 0, 0);
        return;
    }
    // This look-up is limited to the root's subtree, while the second surf e.a of frame, zoom and
    // bounce entries is sought in the whole window. Zoom and bounce animate that second surf, yet
    // are still dropped when surfId is not found here.
    CSurf* s = root->FindById(e.surfId);
    if (!s) {
        std::wprintf(L"MISSING SURF IN ANIMATEASYNC\n");
        return;
    }
    const uint32_t dur = uint32_t(e.duration), delay = uint32_t(e.delay);
    switch (e.code) {
    case kBatchMoveRect:
        s->AnimateRect(layout, ANIM_RECT, s->m_rect[layout], e.rect, e.flags, dur, delay, h.curve, 0);
        break;
    case kBatchAlpha:
        if (dur == 0) {
            // A running fade is stopped first, or it could overwrite the value set at once.
            s->StopAnimations(ANIM_ALPHA, LAYOUT_ANY);
            s->SetAlphaRaw(e.b);
        } else {
            s->StartAnimation(ANIM_ALPHA, s->m_alpha, e.b, dur, delay, CURVE_LINEAR, 1, 0, 0);
        }
        break;
    case kBatchProperty:
        s->SetProperty(e.a, e.b, int(dur));
        break;
    case kBatchFrameSurf: {
        CSurf* t = mw->FindById(e.a);
        // Without a target surf the view goes to the identity, offset 0 and scale 1000 per mille,
        // which undoes an earlier framing.
        const CKTRect vt = t ? FrameTransform(s->GetWindowRect(layout, 0), t->GetWindowRect(layout, 0))
                             : CKTRect(0, 0, 1000, 1000);
        s->AnimateRect(layout, ANIM_VIEW, s->m_viewTransform, vt, e.flags, dur, delay, h.curve, 0);
        break;
    }
    case kBatchRotation:
        // e.a comes from the message and serves both as index into m_rotation and as offset from
        // ANIM_ROT_X, so it must be 0 to 2.
        if (e.a < 0 || e.a > 2)
            break;
        if (dur == 0)
            s->m_rotation[e.a] = e.b;
        else
            s->StartAnimation(ANIM_ROT_X + e.a, s->m_rotation[e.a], e.b, dur, delay, h.curve, e.flags, 0, 0);
        break;
    case kBatchZoom: {
        CSurf* t = mw->FindById(e.a);
        if (!t)
            break;
        // For a zoom the entry's rectangle is no rectangle: x and y are the fixed point, dx and dy
        // the per-mille scales.
        const CKTRect vt = ZoomTransform(e.rect.x, e.rect.y, e.rect.dx, e.rect.dy, t->m_rect[layout].dx,
                                         t->m_rect[layout].dy);
        t->AnimateRect(layout, ANIM_VIEW, t->m_viewTransform, vt, e.flags, dur, delay, h.curve, 0);
        break;
    }
    case kBatchBounce: {
        CSurf* t = mw->FindById(e.a);
        if (!t)
            break;
        CKTRect to = t->m_rect[layout];
        to.Offset(e.rect.x, e.rect.y);
        t->AnimateRect(layout, ANIM_BOUNCE, t->m_rect[layout], to, e.flags, dur, delay, h.curve, 0);
        break;
    }
    case kBatchClassProperty:
        // Only the high half of the flags is passed on; the low half holds entry flags such as
        // immediate and delay.
        s->SetClassProperty(int(uint32_t(e.flags) & 0xffff0000u), e.a, e.b, int(dur));
        break;
    default:
        KT_ASSERT_FAILED();
        break;
    }
}

}  // namespace

int AnimateAsync(CMainWnd& wnd, CSurf* root, CKTMSGReader* msg)
{
    AnimBatchHeader h;
    if (!root)
        return 0;
    ReadBatchHeader(msg, &h);
    // An entry cut short acts on zeros and is the last one.
    for (int i = 0; i < h.count && !msg->HasReadError(); ++i) {
        AnimBatchEntry e;
        if (!ReadBatchEntry(msg, h, &e))
            break;
        // Each entry acts before the next is read, so those ahead of a broken one have already
        // taken effect.
        ApplyEntry(wnd, root, h, e);
    }
    // This is the header's duration; entry delays are not added.
    return h.duration;
}

void AnimateSync(CMainWnd& wnd, CSurf* root, CKTMSGReader* msg)
{
    CMainWnd* mw = &wnd;
    if (!root)
        return;
    const UiTime t0 = UiNow();
    // Goes back to the start and skips the root id, leaving the cursor at the batch header that
    // AnimateAsync expects.
    msg->Rewind();
    msg->GetInt32();
    // Reset before any entry starts, so that the wait below concerns this batch.
    mw->ResetAnimationsDone();
    // The tree lock is taken before the draw lock is let go, so the tree stays held until the
    // start times are synchronised with t0.
    mw->m_treeLock.Lock();
    const int d = AnimateAsync(wnd, root, msg);
    mw->m_drawLock.Unlock();
    mw->SyncAnimationStart(t0);
    mw->m_treeLock.Unlock();
    // Sleeps through all but the last 100 ms, 350 of a 450 ms batch, and leaves the rest to
    // WaitAnimationsDone.
    if (d > 100) {
        if (mw->m_animationSleepHook)
            mw->m_animationSleepHook(mw, uint32_t(d - 100));
        else
            mw->SleepUnlessStopping(uint32_t(d - 100));
    }
    mw->WaitAnimationsDone();
    mw->m_drawLock.Lock();
}

void AddAnimationBatchRoutes(CRouteTable& table, CMainWnd& wnd)
{
    // The handler keeps wnd by reference, so the window must outlive the table; id is copied
    // because the loop variable ends with each pass.
    for (const int id : {SessionMsg::kAnimateSync, SessionMsg::kAnimateAsync})
        table.Add(id, "animation batches", [&wnd, id](CKTMSGReader* msg) {
            const int rootId = msg->GetInt32();
            if (msg->HasReadError()) {
                LogMessage("animation batch: root id cut short, dropped\n");
                return;
            }
            {
                CScopedLock hold(wnd.m_drawLock);
                CSurf* root = wnd.FindById(rootId);
                if (!root) {
                    LogDebug("animation batch: no surf %d\n", rootId);
                    return;
                }
                if (id == SessionMsg::kAnimateAsync) {
                    AnimateAsync(wnd, root, msg);
                } else {
                    AnimateSync(wnd, root, msg);
                    // The wait gave the lock back; it is held again for the tree walk.
                    wnd.UpdateVisibility();
                }
            }
            // The batch answers the press that was waiting for it.
            wnd.ClearPressPending();
        });
}
