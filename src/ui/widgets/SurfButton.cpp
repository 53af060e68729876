/*
 * Draws a button as up to three weighted looks over one shared quad, and turns pointer events into
 * click sounds, button messages and drags. Records, properties and animation steps only change
 * ids, levels and state bits; DrawContent later acts on the bits, fetching images and rebuilding
 * the quad before it blends. A press sets m_pressed, and the move, release, cancel and timer
 * handlers all decide by it, so a press has to come first. Press and state levels run from 0 to 32
 * and become the blend weights at each draw.
 */
#include "ui/widgets/SurfButton.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/DIBDC32.h"
#include "graphics/IntMath.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <cstdlib>

CSurfButton::CSurfButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type)
{
}

CSurfButton::~CSurfButton()
{
    // RemoveTimers runs before anything is freed, and only when this button armed its timer.
    if (m_host && m_timerArmed)
        m_host->RemoveTimers(this);
    // Inside the destructor this call reaches CSurfButton's own version, so an override in a
    // derived class does not run here. The overlay is held apart from the four images and has to
    // be dropped separately.
    ReleaseImages();
    ReleaseImageRef(m_overlay);
}

void CSurfButton::SetStyle(uint32_t style)
{
    // The base call comes first because the state level is derived from m_style. The level jumps
    // to 0 or 32 without a fade.
    CSurf::SetStyle(style);
    m_stateLevel = (m_style & BUTTON_SHOW_STATE) ? kButtonLevelMax : 0;
}

int CSurfButton::SetRect(int layout, const CKTRect& rect, int noInvalidate)
{
    // The old size must be compared before the base call, which replaces the rectangle. Only a
    // size change in the layout on show needs a new quad: the quad starts at 0,0, so a pure move
    // keeps it, and a change of layout is caught in DrawContent.
    const CKTRect& old = m_rect[layout & 1];
    if ((layout & 1) == CurrentLayout() && (old.dx != rect.dx || old.dy != rect.dy))
        m_state |= BUTTON_NEW_QUAD;
    return CSurf::SetRect(layout, rect, noInvalidate);
}

int CSurfButton::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    // Starts from the present ids, since a record need not carry all of them. With version bit 0x8
    // it holds three ids for layout 1 and layout 0 keeps its own. Otherwise it holds three ids, or
    // four with BUTTON_FOURTH_IMAGE, for layout 0; layout 1 shares them when a bit of 0x6 is set,
    // and else has its own set following. Types 26, 27 and 48 then read two more values, of which
    // 27 and 48 keep only the first.
    int ids[8];
    std::copy(m_imageIds, m_imageIds + 8, ids);
    const bool fourth = (m_style & BUTTON_FOURTH_IMAGE) != 0;
    if (version & 0x8) {
        for (int slot = 0; slot < 3; ++slot)
            ids[slot * 2 + 1] = msg->GetInt32();
    } else {
        for (int slot = 0; slot < (fourth ? 4 : 3); ++slot)
            ids[slot * 2] = ids[slot * 2 + 1] = msg->GetInt32();
        if (!(version & 0x6))
            for (int slot = 0; slot < (fourth ? 4 : 3); ++slot)
                ids[slot * 2 + 1] = msg->GetInt32();
    }
    int overlayId = m_overlayId, overlayAlpha = m_overlayAlpha, additive = m_additiveMask, value48 = m_type48Value;
    if (m_type == 26) {
        overlayId = msg->GetInt32();
        overlayAlpha = msg->GetByte();
    } else if (m_type == 27) {
        additive = msg->GetInt32();
        msg->GetInt32();
    } else if (m_type == 48) {
        value48 = msg->GetInt32();
        msg->GetInt32();
    }
    // The members are written only after the last read of the record.
    std::copy(ids, ids + 8, m_imageIds);
    m_additiveMask = additive;
    m_type48Value = value48;
    if (m_type == 26) {
        m_overlayAlpha = overlayAlpha;
        // An unchanged id keeps the image already held; a new one must release the old reference
        // before the pointer is overwritten.
        if (overlayId != m_overlayId) {
            ReleaseImageRef(m_overlay);
            m_overlayId = overlayId;
            m_overlay = HoldStoreImage(overlayId);
        }
    }
    // Nothing is fetched here. The next draw sees these bits, drops the old images and looks up
    // the new ids.
    m_state |= BUTTON_FETCH | SURF_CONTENT_CHANGED;
    if ((m_style & (BUTTON_VOLUME | BUTTON_DRAG_X)) == (BUTTON_VOLUME | BUTTON_DRAG_X) && m_parent && m_host) {
        // A horizontal volume slider is placed from the host's volume, the reverse of the sum in
        // DragTo: with a parent 240 wide and a button 40 wide the span is 200, so volume 25 gives
        // x = 50. Without free span x is 0.
        const int L = CurrentLayout();
        // Widths are any int32 a record gave: the span is taken in 64 bits.
        const int64_t span = int64_t(m_parent->m_rect[L].dx) - m_rect[L].dx;
        m_rect[L].x = span > 0 ? ClampToInt(span * std::clamp(m_host->GetVolume(), 0, 100) / 100) : 0;
    }
    return 1;
}

void CSurfButton::SetProperty(int code, int value, int timeMs)
{
    // A negative time counts as 0.
    const uint32_t duration = uint32_t(std::max(timeMs, 0));
    // Code 0x200000 switches the style bit directly, while 4 and 2 animate the press and state
    // levels from where they stand now, so a change in mid-fade does not jump. These three codes
    // never reach the base.
    switch (code) {
    case 0x200000:
        if (value)
            m_style |= BUTTON_NO_HIGHLIGHT;
        else
            m_style &= ~uint32_t(BUTTON_NO_HIGHLIGHT);
        return;
    case 4:
        StartAnimation(ANIM_PRESS_LEVEL, m_pressLevel, value ? kButtonLevelMax : 0, duration, 0, 2, 1, 0, 0);
        return;
    case 2:
        StartAnimation(ANIM_STATE_LEVEL, m_stateLevel, value ? kButtonLevelMax : 0, duration, 0, 2, 1, 0, 0);
        return;
    default:
        CSurf::SetProperty(code, value, timeMs);
    }
}

void CSurfButton::SetClassProperty(int code, int imageId, int alpha, int timeMs)
{
    if (code != 0x40000)
        return;
    // A new id is recorded even when the store has no image for it; the alpha then stays as it is
    // and no animation starts.
    if (imageId != m_overlayId) {
        ReleaseImageRef(m_overlay);
        m_overlayId = imageId;
        if (!(m_overlay = HoldStoreImage(imageId)))
            return;
    }
    if (m_overlay)
        StartAnimation(ANIM_OVERLAY_ALPHA, m_overlayAlpha, std::clamp(alpha, 0, 255), uint32_t(std::max(timeMs, 0)), 0,
                       2, 1, 0, 0);
}

void CSurfButton::ApplyAnimationStep(CSurfAnimation* a)
{
    // Each level is clamped because DrawContent subtracts it from 32 to get a weight. Other keys,
    // the slide among them, go to the base and return before the invalidation below.
    switch (a->m_key) {
    case ANIM_PRESS_LEVEL:
        m_pressLevel = std::clamp(a->m_value, 0, int(kButtonLevelMax));
        break;
    case ANIM_STATE_LEVEL:
        m_stateLevel = std::clamp(a->m_value, 0, int(kButtonLevelMax));
        break;
    case ANIM_OVERLAY_ALPHA:
        m_overlayAlpha = std::clamp(a->m_value, 0, 255);
        break;
    default:
        CSurf::ApplyAnimationStep(a);
        return;
    }
    if (m_invalidateTarget)
        m_invalidateTarget->m_state |= SURF_CONTENT_CHANGED;
    Invalidate();
}

void CSurfButton::FetchImages(int layout)
{
    // Drops the held references before the slots are overwritten. This also sets BUTTON_FETCH
    // again, so the caller has to clear that bit after this method, not before.
    ReleaseImages();
    for (int slot = 0; slot < 4; ++slot)
        m_images[slot] = HoldStoreImage(ImageId(slot, layout));
}

void CSurfButton::ReleaseImages()
{
    for (CDIBDC32*& image : m_images)
        ReleaseImageRef(image);
    // The quad is only marked here, not freed; EnsureQuad replaces it at the next draw that needs
    // it.
    m_state |= BUTTON_FETCH | BUTTON_NEW_QUAD;
}

void CSurfButton::ReleaseImages(const std::vector<int>& ids)
{
    // One released image is enough to drop all four, as a fetch always fills the slots together.
    bool shown = false;
    for (CDIBDC32* image : m_images)
        shown = shown || IsReleased(image, ids);
    if (shown) {
        // The next draw fetches what the store holds now, and builds the quad from it.
        ReleaseImages();
        Invalidate();
    }
    // The overlay is looked up when it is set, not at the draw.
    if (RefetchReleased(m_overlay, m_overlayId, ids))
        Invalidate();
    CSurf::ReleaseImages(ids);
}

void CSurfButton::ReleaseTextures()
{
    ReleaseImages();
    CSurf::ReleaseTextures();
}

CVBO* CSurfButton::BuildVertexBuffer(int layout, CDIBDC32* image)
{
    // The caller owns the returned quad. It starts at 0,0 because the position comes from the
    // model matrix, and a positive margin on either side selects the three-part form.
    const CGLDIB* texture = image ? image->GetGLDIB() : nullptr;
    if (!texture)
        return nullptr;
    const CKTRect& r = m_rect[layout & 1];
    CVBO* quad = new CVBO();
    // The store keeps an image's cap widths as its x and y.
    if (image->m_leftMargin > 0 || image->m_rightMargin > 0)
        quad->SetThreeSlice(0, 0, r.dx, r.dy, texture, image->m_leftMargin, image->m_rightMargin);
    else
        quad->SetRect(0, 0, r.dx, r.dy, texture, 0);
    return quad;
}

bool CSurfButton::EnsureQuad(int layout, CDIBDC32* image)
{
    // All looks share this quad, so the first image drawn after a rebuild supplies its texture and
    // margins. The bit is cleared even if the build fails; m_quad is then null and the next call
    // tries again.
    if (m_state & BUTTON_NEW_QUAD) {
        m_quad.reset();
        m_state &= ~uint32_t(BUTTON_NEW_QUAD);
    }
    if (!m_quad)
        m_quad.reset(BuildVertexBuffer(layout, image));
    return m_quad != nullptr;
}

void CSurfButton::DrawImage(CDIBDC32* image, int alpha, int weight, int additive, ClipStack& clip,
                            const float* matrix, const SurfDrawContext& dc)
{
    const CGLDIB* texture = image ? image->GetGLDIB() : nullptr;
    if (!texture || !g_pTextureShader)
        return;
    const int L = dc.layout & 1;
    if (!EnsureQuad(L, image))
        return;
    // Alphas from messages need not be 0..255: the products run in 64 bits.
    const int64_t a = int64_t(alpha) * weight;
    // Below 32 the division by kButtonLevelMax would give alpha 0, so nothing is drawn. Alpha 128
    // at weight 8 gives 1024, drawn with alpha 32; full alpha at full weight gives 255 * 32 =
    // 8160, the top of the expected range.
    if (a < kButtonLevelMax)
        return;
    // Set again for every look, because the reflection below puts the mirror matrix into m_model.
    BuildModelMatrix(matrix, dc);
    if (a > 255 * kButtonLevelMax)
        KT_ASSERT_FAILED();
    const int tex = int(texture->GetTexture());
    const int shown = ClampToInt(a / kButtonLevelMax);
    g_pTextureShader->DrawTexture(m_model, shown, m_quad->GetBuffer(), tex, m_quad->GetDrawMode(),
                                  m_quad->GetVertexCount(), GL_ONE, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    // clip.originX serves here as the strength of the reflection, with 0 for none. At strength 128
    // a look shown with alpha 32 gives 4096, so its reflection gets alpha 16; a product under 255
    // would round to 0 and is skipped.
    const int level = clip.originX;
    const int64_t reflected = int64_t(level) * shown;
    if (level > 0 && reflected >= 255) {
        BuildMirrorMatrix(L, clip, 0);
        g_pTextureShader->DrawTexture(m_model, ClampToInt(reflected / 255), m_quad->GetBuffer(), tex,
                                      m_quad->GetDrawMode(), m_quad->GetVertexCount(), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void CSurfButton::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    // Image ids and quad size differ by layout. m_lastLayout starts at -1, so the first draw
    // always passes here.
    if (L != m_lastLayout) {
        m_state |= BUTTON_FETCH | BUTTON_NEW_QUAD;
        m_lastLayout = L;
    }
    if (m_state & SURF_CONTENT_CHANGED) {
        ReleaseTextures();
        m_state &= ~uint32_t(SURF_CONTENT_CHANGED);
    }
    if (m_state & BUTTON_FETCH) {
        FetchImages(L);
        // Cleared only now, since FetchImages sets the bit again through ReleaseImages; clearing
        // it earlier would cause a new fetch at every draw.
        m_state &= ~uint32_t(BUTTON_FETCH);
    }
    const int d = m_pressLevel, e = m_stateLevel;
    // With no up image and both levels at 0 there is no look to draw, and the overlay is left out
    // as well.
    if ((m_style & BUTTON_NO_UP_IMAGE) && d < 1 && e < 1)
        return;
    CDIBDC32* up = m_images[BUTTON_UP];
    CDIBDC32* down = m_images[BUTTON_DOWN];
    CDIBDC32* state = m_images[BUTTON_STATE];
    // The overlay is masked by the up image's alpha, sampled at its screen position.
    if (m_type == 26 && m_overlay && up && m_overlayAlpha > 0 && g_pTextureShader) {
        const CGLDIB* upTexture = up->GetGLDIB();
        const CGLDIB* overlayTexture = m_overlay->GetGLDIB();
        if (upTexture && overlayTexture) {
            BuildModelMatrix(matrix, dc);
            if (!EnsureQuad(L, up))
                return;
            g_pTextureShader->DrawPanelText(m_model, alpha, m_overlayAlpha, m_quad->GetBuffer(),
                                            int(upTexture->GetTexture()), int(overlayTexture->GetTexture()),
                                            GL_TRIANGLE_STRIP, m_quad->GetVertexCount());
        }
    }
    // Shares the weight between the looks. With only one level active, up takes the rest of 32.
    // With both active and the state level below 32, up gets what the larger leaves: press 8 and
    // state 20 give up 12, state 20 and down 8. At full state level up is dropped, and down is
    // laid over the state look.
    int upWeight, downWeight = d;
    if (d < 1 && e > 0) {
        upWeight = kButtonLevelMax - e;
        downWeight = 0;
    } else if (e < 1) {
        upWeight = d < 1 ? kButtonLevelMax : kButtonLevelMax - d;
        downWeight = std::max(d, 0);
    } else if (e >= kButtonLevelMax) {
        DrawImage(state, alpha, kButtonLevelMax, m_additiveMask & 4, clip, matrix, dc);
        DrawImage(down, alpha, d, m_additiveMask & 2, clip, matrix, dc);
        return;
    } else {
        upWeight = kButtonLevelMax - std::max(d, e);
    }
    if (upWeight != 0 && !(m_style & BUTTON_NO_UP_IMAGE))
        DrawImage(up, alpha, upWeight, m_additiveMask & 1, clip, matrix, dc);
    if (e != 0)
        DrawImage(state, alpha, e, m_additiveMask & 4, clip, matrix, dc);
    if (downWeight >= 1)
        DrawImage(down, alpha, downWeight, m_additiveMask & 2, clip, matrix, dc);
}

int CSurfButton::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    if (!IsVisible(layout))
        return HIT_NONE;
    ScopedClip scope(this, layout, p, clip);
    if (!scope.inside)
        return HIT_NONE;
    const SurfPoint local = MapPointToLocal(p);
    // Children are asked from the last to the first, and the first hit wins. Otherwise any point
    // inside counts, whatever the image shows there; the drag answer depends on the two DRAG_HIT
    // bits, not on BUTTON_DRAG_X or BUTTON_DRAG_Y.
    for (CSurf* c = m_lastChild; c; c = c->m_prev)
        if (const int h = c->HitTest(layout, ChildPoint(local, c, layout), clip))
            return h;
    return (m_style & (BUTTON_DRAG_HIT | BUTTON_DRAG_HIT2)) ? HIT_DRAG : HIT_CLICK;
}

void CSurfButton::SendButton(int code)
{
    // The 12 bytes are three int32 values: parent id, or 0 without a parent, own id and code.
    CKTMSG m(0, SessionMsg::kButton, 12);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(code);
    if (m_host)
        m_host->Send(&m);
}

void CSurfButton::ArmTimer()
{
    // Without a host the flag stays false, so a later call can still arm the timer.
    if (m_timerArmed || !m_host)
        return;
    m_host->AddTimer(this, kButtonRepeatMs, 1);
    m_timerArmed = true;
}

void CSurfButton::DisarmTimer()
{
    if (m_host)
        m_host->RemoveTimers(this);
    m_timerArmed = false;
}

int CSurfButton::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    if (!IsVisible(layout))
        return SURF_NOT_HANDLED;
    {
        // The inner block ends the clip scope before the button handles the press itself. A child
        // that takes the press leaves the button unpressed.
        ScopedClip scope(this, layout, p, clip);
        if (!scope.inside)
            return SURF_NOT_HANDLED;
        const SurfPoint local = MapPointToLocal(p);
        for (CSurf* c = m_lastChild; c; c = c->m_prev) {
            const int r = c->OnPointerDown(layout, ChildPoint(local, c, layout), flags, clip);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
    }
    if (!(m_style & (BUTTON_TOGGLE | BUTTON_NO_HIGHLIGHT))) {
        // A fade left from the last release must stop first, or its next step would lower the
        // level again. The highlight appears at once, without a fade.
        StopAnimations(ANIM_PRESS_LEVEL, LAYOUT_ANY);
        if (m_pressLevel != kButtonLevelMax) {
            m_pressLevel = kButtonLevelMax;
            Invalidate();
        }
    }
    m_pressed = 1;
    if (!(m_style & (BUTTON_CLICK_ON_RELEASE | BUTTON_NO_CLICK | BUTTON_NO_HIGHLIGHT)) && m_host)
        m_host->PlayClickSound();
    // A button with none of these styles answers not handled although m_pressed is already set, so
    // its release is still processed.
    if (!(m_style & (BUTTON_DRAG_Y | BUTTON_DRAG_X | BUTTON_REPORT_PRESS | BUTTON_REPEAT)))
        return SURF_NOT_HANDLED;
    // While the host has a press pending, no report is sent; a button with BUTTON_PRESS_PENDING
    // sets that mark before sending its own.
    if ((m_style & BUTTON_REPORT_PRESS) && m_host && !m_host->IsPressPending()) {
        if (m_style & BUTTON_PRESS_PENDING)
            m_host->SetPressPending();
        SendButton(BUTTON_CODE_PRESSED);
    }
    if (m_style & BUTTON_REPEAT)
        ArmTimer();
    if (m_style & (BUTTON_DRAG_X | BUTTON_DRAG_Y)) {
        m_dragStart = SurfPoint{m_rect[layout & 1].x, m_rect[layout & 1].y};
        m_dragRef = p;
    }
    return SURF_HANDLED;
}

int CSurfButton::DragTo(int layout, SurfPoint p, bool horizontal)
{
    const int L = layout & 1;
    if (!m_parent)
        return SURF_HANDLED;
    CKTRect r = m_rect[L];
    // Sizes are any int32 a record gave: the span and the moves are taken in 64 bits.
    const int64_t span = horizontal ? int64_t(m_parent->m_rect[L].dx) - r.dx : int64_t(m_parent->m_rect[L].dy) - r.dy;
    // A button as large as its parent has nowhere to go.
    if (span <= 0)
        return SURF_HANDLED;
    const int cur = horizontal ? r.x : r.y;
    // The point is relative to the button, so it shifts when the button moves, and m_dragRef is
    // shifted by the same amount below. From start 100 and reference 10, a point at 30 wants 120;
    // the reference becomes -10, and the resting pointer, now at 10, still gives 120.
    const int64_t wanted = horizontal ? int64_t(m_dragStart.x) + p.x - m_dragRef.x
                                      : int64_t(m_dragStart.y) + p.y - m_dragRef.y;
    const int next = ClampToInt(std::clamp<int64_t>(wanted, 0, span));
    if (next == cur)
        return SURF_HANDLED;
    // The position becomes a percentage of the free span: 50 of 200 sets volume 25.
    if (horizontal && (m_style & BUTTON_VOLUME) && m_host)
        m_host->SetVolume(int(int64_t(next) * 100 / span));
    if (horizontal) {
        m_dragRef.x = ClampToInt(int64_t(m_dragRef.x) + cur - next);
        r.x = next;
    } else {
        m_dragRef.y = ClampToInt(int64_t(m_dragRef.y) + cur - next);
        r.y = next;
    }
    // Calls the base directly; the size is unchanged, so the quad stays valid.
    CSurf::SetRect(L, r, 0);
    SendPosition(L, 0);
    return SURF_HANDLED;
}

int CSurfButton::OnPointerMove(int layout, SurfPoint p, int flags)
{
    // Children see moves only while the button itself is not pressed. If both drag styles are set,
    // the horizontal one wins.
    if (!m_pressed) {
        const SurfPoint local = MapPointToLocal(p);
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            const int r = c->OnPointerMove(layout, ChildPoint(local, c, layout), flags);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return SURF_NOT_HANDLED;
    }
    if (m_style & BUTTON_DRAG_X)
        return DragTo(layout, p, true);
    if (m_style & BUTTON_DRAG_Y)
        return DragTo(layout, p, false);
    return SURF_NOT_HANDLED;
}

int CSurfButton::OnPointerUp(int layout, SurfPoint p, int flags)
{
    const SurfPoint local = MapPointToLocal(p);
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerUp(layout, ChildPoint(local, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    if (!m_pressed)
        return SURF_NOT_HANDLED;
    if (m_style & BUTTON_REPEAT)
        DisarmTimer();
    const CKTRect& r = m_rect[layout & 1];
    // The right and bottom edges are exclusive: in a button 40 wide, x = 39 is inside and x = 40
    // is not.
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < r.dx && p.y < r.dy;
    if ((m_style & BUTTON_TOGGLE) && inside) {
        // The running state animation is stopped before the level is set, so that no later step
        // overwrites it.
        StopAnimations(ANIM_STATE_LEVEL, LAYOUT_ANY);
        m_stateLevel = kButtonLevelMax;
        Invalidate();
    }
    // Press and release test BUTTON_CLICK_ON_RELEASE in opposite senses, so one press does not
    // sound twice.
    if ((m_style & BUTTON_CLICK_ON_RELEASE) && !(m_style & (BUTTON_NO_CLICK | BUTTON_NO_HIGHLIGHT)) && m_host)
        m_host->PlayClickSound();
    m_pressed = 0;
    if (m_style & BUTTON_REPORT_RELEASE)
        SendButton(inside ? BUTTON_CODE_RELEASED : BUTTON_CODE_OUTSIDE);
    StartAnimation(ANIM_PRESS_LEVEL, m_pressLevel, 0, kButtonFadeMs, 0, 2, 1, 0, 1);
    return SURF_HANDLED;
}

int CSurfButton::OnPointerCancel(int layout, SurfPoint p)
{
    if (m_pressed) {
        if (!(m_style & BUTTON_TOGGLE))
            StartAnimation(ANIM_PRESS_LEVEL, m_pressLevel, 0, kButtonFadeMs, 0, 2, 1, 0, 0);
        // Unlike a release, a cancel is reported whatever the report styles say.
        SendButton(BUTTON_CODE_OUTSIDE);
        m_pressed = 0;
        // A cancelled press repeats no more.
        DisarmTimer();
    }
    // Every child is told of the cancel, with no early return. The button's own cancelled press
    // does not count in the answer, which comes from the children alone.
    int answer = SURF_NOT_HANDLED;
    const SurfPoint local = MapPointToLocal(p);
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerCancel(layout, ChildPoint(local, c, layout));
        if (r != SURF_NOT_HANDLED)
            answer = r;
    }
    return answer;
}

void CSurfButton::OnTimer()
{
    CSurf::OnTimer();
    // The timer also runs for slides, so the press is repeated only while the button is held.
    if (m_pressed)
        SendButton(BUTTON_CODE_PRESSED);
}

void CSurfButton::SlideToEdge(int layout, int edge, int timeMs, const CKTRect& rect)
{
    (void)rect;
    const int L = layout & 1;
    StopAnimations(ANIM_SLIDE, LAYOUT_ANY);
    // Edge -1 ends a slide: the position is reported and the timer removed.
    if (edge == -1) {
        SendPosition(L, 0);
        DisarmTimer();
        return;
    }
    ArmTimer();
    const CKTRect r = m_rect[L];
    // Without a parent the button's own size stands in, which leaves no free span and keeps the
    // default duration.
    const int64_t pw = m_parent ? m_parent->m_rect[L].dx : r.dx;
    const int64_t ph = m_parent ? m_parent->m_rect[L].dy : r.dy;
    int tx = r.x, ty = r.y;
    switch (edge) {
    case 0: ty = 0; break;
    case 1: ty = ClampToInt(ph - r.dy); break;
    case 2: tx = 0; break;
    case 3: tx = ClampToInt(pw - r.dx); break;
    default: break;
    }
    // The given time covers the whole free span, and a shorter way takes its share: in a parent
    // 500 wide, a button 100 wide going from x = 100 to 400 with 1000 ms takes 1000 * 300 / 400 =
    // 750 ms. A button already at the edge keeps the 250 ms default. The cap below matters when
    // the button starts far outside its parent.
    int64_t duration = kButtonFadeMs;
    const int64_t t = std::max(timeMs, 0);
    if (pw > r.dx && tx != r.x)
        duration = t * std::llabs(int64_t(r.x) - tx) / (pw - r.dx);
    if (ph > r.dy && ty != r.y)
        duration = t * std::llabs(int64_t(r.y) - ty) / (ph - r.dy);
    AnimateRect(L, ANIM_SLIDE, r, CKTRect(tx, ty, r.dx, r.dy), 0, uint32_t(std::min<int64_t>(duration, UINT32_MAX)),
                0, 2, 0);
}
