// The surface (surf): base of every widget of the controller's interface. A surf has an id
// chosen by the controller, one rectangle per screen layout relative to its parent, an alpha,
// style flags from the controller and state flags of its own; it owns its children and its
// animations. Geometry is in integer pixels; zoom and view-transform scales are per mille.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/KTRect.h"
#include "foundation/RectList.h"
#include "graphics/IntMath.h"
#include "ui/SurfaceHost.h"
#include "ui/UiClock.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class CKTMSG;
class CKTMSGReader;
class CKTDibDC;
class CFillRectVBO;
class CRenderObject;
class CSurfAnimation;
class CTextAtlas;

struct SurfPoint {
    int x = 0;
    int y = 0;
};

// Whether a point of a surf's coordinates lies in clip, what the clip stack left of the surf's
// window rectangle w. In 64 bits: the controller can place a window at INT_MIN, whose
// negation is no int.
inline bool InWindowClip(SurfPoint p, const CKTRect& w, const CKTRect& clip)
{
    const int64_t x = int64_t(p.x) + w.x - clip.x, y = int64_t(p.y) + w.y - clip.y;
    return x >= 0 && y >= 0 && x < clip.dx && y < clip.dy;
}

// What drawing costs a frame besides time: the pixels it covers on the window, the vertices
// it sends and the surfaces it draws. Sums saturate.
struct FrameCost {
    int64_t pixels = 0, vertices = 0, surfaces = 0;

    static int64_t Add(int64_t a, int64_t b)
    {
        if (b <= 0)
            return a;
        return b > INT64_MAX - a ? INT64_MAX : a + b;
    }
    // More than any bound: what is left out whatever the room.
    static FrameCost Over() { return FrameCost{INT64_MAX, INT64_MAX, INT64_MAX}; }
    FrameCost& operator+=(const FrameCost& o)
    {
        pixels = Add(pixels, o.pixels);
        vertices = Add(vertices, o.vertices);
        surfaces = Add(surfaces, o.surfaces);
        return *this;
    }
    friend FrameCost operator+(FrameCost a, const FrameCost& b) { return a += b; }
    // What is left of this bound once c is spent (never below 0).
    FrameCost Less(const FrameCost& c) const
    {
        return FrameCost{std::max<int64_t>(0, pixels - c.pixels), std::max<int64_t>(0, vertices - c.vertices),
                         std::max<int64_t>(0, surfaces - c.surfaces)};
    }
    bool Within(const FrameCost& room) const
    {
        return pixels <= room.pixels && vertices <= room.vertices && surfaces <= room.surfaces;
    }
    // Whether it leaves no room for another surface: every one takes a surface and pixels,
    // while many take no vertices (what is past the vertices leaves the rest their room).
    bool Fills(const FrameCost& room) const { return pixels >= room.pixels || surfaces >= room.surfaces; }
};

// Passed down every draw pass.
struct SurfDrawContext {
    int x = 0, y = 0;
    int depth = 0;
    int stencilLevel = 0;
    int layout = 0;
    int transitionMode = 0;      // 0 none, 1 toward layout 0, 2 toward layout 1
    int transitionFraction = 0;  // 0..1000
    int stencilCache[4] = {0, 0, 0, 0};
    int dimLevel = 0;
    int offScreen = 0;
    // What the frame's surfaces may cost on screen (bounded while bound.surfaces > 0), what
    // those drawn cost, and how many were left out past it (surfaces, or items of one).
    FrameCost bound, spent;
    int fillSkipped = 0;
    // The frame's number, for what is worked out once a frame (never 0 in a bounded frame), and
    // its window.
    uint32_t frame = 0;
    CKTRect window;
    // Where the pixels drawn now can land: the window, or within the stencil clip in force.
    // Surfaces and their items count as far as they lie in it.
    CKTRect pixelClip;
    bool Bounded() const { return bound.surfaces > 0 && !offScreen; }
    // Room left for what is drawn now: the rest of the bound less what is kept for the
    // surfaces above it.
    FrameCost Room() const { return bound.Less(spent); }
    int64_t FillRoom() const { return Room().pixels; }
    // Takes what a surface draws besides its rectangle (items, sprites, strokes, entities):
    // false, counted as left out, when it does not fit.
    bool Take(const FrameCost& c)
    {
        if (!Bounded())
            return true;
        if (!c.Within(Room())) {
            ++fillSkipped;
            return false;
        }
        spent += c;
        return true;
    }
    bool TakeFill(int64_t pixels) { return Take(FrameCost{std::max<int64_t>(0, pixels), 0, 0}); }
};

// What one frame's surfaces may cover, in windows: past it the lowest are left out.
constexpr int64_t kFrameFillScreens = budgets::kFrameFillWindows;

// The pixels of r within clip (both window rectangles, at any int values).
int64_t FillAreaWithin(const CKTRect& r, const CKTRect& clip);

struct SurfTextExtent {
    int present = 0, left = 0, right = 0, top = 0, bottom = 0;
};

struct SurfJogRecord {
    int layout = 0;
    int mode = 0;  // 2 left, 3 right, -1 stop
    int minX = 0, maxX = 0;
    int speed = 0;
    int threshold = 0;
};

struct SurfSize {
    int width = 0, height = 0;
};

// Style bits the base reads.
enum : uint32_t {
    SURF_STYLE_OWN_TARGET = 0x8,
    SURF_STYLE_LAYOUT1_ONLY = 0x20,
    SURF_STYLE_LAYOUT0_ONLY = 0x40,
    SURF_STYLE_CLICKABLE = 0x400,
    SURF_STYLE_ZOOMABLE = 0x800,
    SURF_STYLE_DRAGGABLE = 0x1000,
    SURF_STYLE_DIMMED = 0x4000,
    SURF_STYLE_EXCLUSIVE = 0x8000,
    SURF_STYLE_PASS_PRESS = 0x80000,
    SURF_STYLE_TEXT_ROOT = 0x100000,
    SURF_STYLE_SCROLLED = 0x80000000u,
};

// State bits of the base.
enum : uint32_t {
    SURF_REDRAW = 0x1,
    SURF_HIDDEN = 0x4,
    SURF_DRAWN = 0x8,
    SURF_MIRROR_BOX = 0x20,
    SURF_IN_MIRROR = 0x40,
    SURF_ALIGN_BOX = 0x80,
    SURF_IN_ALIGN = 0x100,
    SURF_ALIGN_CHANGED = 0x200,
    SURF_SIZE_CHANGED = 0x800,
    SURF_PRESSED = 0x1000,
    SURF_VIEW_TRANSFORM = 0x2000,
    SURF_HELD = 0x4000,
    SURF_CONTENT_CHANGED = 0x10000,
    SURF_CHILDREN_CHANGED = 0x20000,
    SURF_REPORT_OUT = 0x80000,
    SURF_REPORT_DUE = 0x100000,
    SURF_DEFERRED_PRESS = 0x200000,
    SURF_TREE_CHANGED = 0x1000000,
    SURF_ZOOM_REPORT = 0x2000000,
    SURF_PINCHING = 0x4000000,
    SURF_VIEW_CHANGED = 0x8000000,
};

// Answers of pointer handlers and hit tests.
enum { SURF_HANDLED = 1, SURF_NOT_HANDLED = 2 };
enum { HIT_NONE = 0, HIT_CLICK = 1, HIT_DRAG = 2, HIT_EXCLUSIVE = 4 };
// Layout filter meaning any layout.
enum { LAYOUT_ANY = 2 };

class CSurf {
public:
    CSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    virtual ~CSurf();

    virtual uint32_t GetState();
    virtual void SetState(uint32_t state);
    virtual void SetStyle(uint32_t style);
    virtual CSurf* CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1);
    virtual CKTRect GetDrawRect(const SurfDrawContext& dc);
    virtual CKTRect GetWindowRect(int layout, int flag);
    virtual int MapXToWindow(int layout, int x, int flag);
    virtual int MapYToWindow(int layout, int y, int flag);
    virtual int SetRect(int layout, const CKTRect& rect, int noInvalidate);
    virtual int SetAlpha(int alpha, int noInvalidate);
    virtual CKTRect GetVisibleRect(int layout, const CKTRect& rect);
    virtual void SetAlphaRaw(int alpha)
    {
        m_alpha = alpha;
        AlphaChangedBelowTextRoot();
    }
    virtual CRenderObject* GetRenderObject() { return nullptr; }
    virtual int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    // The first child to draw: past the frame's bounds, the topmost children that fit in what
    // is left, each counted with everything under it (its subtree and their items); each
    // kept child learns in m_fillAbove what those above it keep.
    CSurf* FirstChildWithinFill(const ClipStack& clip, SurfDrawContext& dc);
    // Draws the children from c on, each with the room those above it leave.
    void DrawChildrenWithinFill(CSurf* c, int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    // What this surface and its subtree cost this frame (worked out once a frame): clip is the
    // clip stack's top over it, pixels where its pixels can land, stencilFree whether its
    // stencil clip would be applied. Once its pixels or surfaces pass limit's it is Over: the
    // rest of the subtree is not looked at.
    FrameCost CostWithin(const CKTRect& clip, const CKTRect& pixels, bool stencilFree, const FrameCost& limit,
                         SurfDrawContext& dc);
    // What the content costs besides the surface's rectangle, where its pixels can land
    // (items, sprites, strokes, entities, a text past its rectangle); it is taken from the
    // frame's bounds as it draws.
    virtual FrameCost ContentCost(const CKTRect& pixels, const SurfDrawContext& dc)
    {
        (void)pixels, (void)dc;
        return FrameCost{};
    }
    virtual void DrawOverlay() {}
    virtual void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    virtual int HitTest(int layout, SurfPoint p, ClipStack& clip);
    // The base hit test's own answer when no child answered: by the clickable styles.
    int OwnHitAnswer(int layout);
    virtual int OnPointerMove(int layout, SurfPoint p, int flags);
    virtual int OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags);
    virtual int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip);
    virtual int OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip);
    virtual int OnPointerUp(int layout, SurfPoint p, int flags);
    virtual int OnPointerCancel(int layout, SurfPoint p);
    virtual void ApplyZoom(int zoom, int centreX, int centreY, int panX, int panY, int layout);
    // Reads the class's properties, taking zeros for what a record cut short lacks; returns 0
    // when the class refuses the record (nothing of it applied).
    virtual int UpdateFromMessage(CKTMSGReader* msg, int version);
    virtual void ReadZoomLimits(CKTMSGReader* msg);
    virtual void SetProperty(int code, int value, int timeMs);
    virtual void AnimateRotation(int axis, int angle, int timeMs);
    virtual void SetClassProperty(int code, int a, int b, int c) { (void)code, (void)a, (void)b, (void)c; }
    // Reads the class's content payload of 20125; 0 when the message ran short.
    virtual int UpdateContent(int flags, CKTMSGReader* msg) { (void)flags, (void)msg; return 1; }
    virtual void ReceiveData(CKTMSGReader* msg) { (void)msg; }
    // true: UpdateContent takes the locks it needs, so the dispatcher calls it without the
    // draw lock (decoding there would hold up every frame).
    virtual bool LocksOwnContent() const { return false; }
    virtual void UpdateVisibility();
    virtual int EnsureVisible(CSurf* child) { (void)child; return 0; }
    virtual int OnDisconnect();
    virtual void HandleStreamMessage(CKTMSGReader* msg) { (void)msg; }
    virtual void SetScrollFraction(int layout, int position, int minimum, int maximum);
    virtual int IsVisible(int layout);
    virtual int GetContentAlpha() { return 255; }
    virtual void ReleaseTextures();
    // The graphic store released the images of these ids: surfaces showing one fetch it again
    // (the rest keep their textures).
    virtual void ReleaseImages(const std::vector<int>& ids);
    void AlphaChangedBelowTextRoot();
    virtual void ApplyAnimationStep(CSurfAnimation* a);
    virtual int HasForegroundAnimation();
    virtual CSurfAnimation* OnAnimationEnd(CSurfAnimation* a) { (void)a; return nullptr; }
    virtual void OnAnimationsDone() {}
    virtual void OnTimer();
    virtual SurfSize GetSize(int layout);
    // The height the surf takes in a layout at the given width (a wrapped text's lines).
    virtual int GetHeight(int layout, int width);
    virtual void ScrollPage(int layout, int direction) { (void)layout, (void)direction; }
    virtual void SlideToEdge(int layout, int edge, int timeMs, const CKTRect& rect)
    {
        (void)layout, (void)edge, (void)timeMs, (void)rect;
    }
    // Reads what belongs to the surf in a view-state record, zeros where the message ends; 0
    // when it did not act on it (the rest of the message is dropped).
    virtual int HandleMessage(CKTMSGReader* msg) { (void)msg; return 1; }
    virtual void PrepareText(int layout, SurfPoint origin, SurfTextExtent* extent);
    virtual void DrawText(int layout, SurfPoint origin, int alpha, CKTDibDC* bitmap);
    virtual void StartJog(const SurfJogRecord& jog);

    // The session the surf lives in, its root's (null outside one). A surf gets its parent's
    // when it is made or linked; SetHost gives one to a whole subtree (a root's).
    CSurfaceHost* Host() const { return m_host; }
    void SetHost(CSurfaceHost* host);
    // The host's layout in force; 0 without a host.
    int CurrentLayout() const;

    // Tree.
    CSurf* FindById(int id);
    bool ContainsSurf(const CSurf* s) const;
    CKTRect GetRect(int layout) const { return m_rect[layout & 1]; }
    CKTRect GetSizeRect(int layout) const { return CKTRect(0, 0, m_rect[layout & 1].dx, m_rect[layout & 1].dy); }
    CKTRect GetTransitionRect(const SurfDrawContext& dc) const;
    int MapXToWindowScrolled(int layout, int x, int flag);
    int MapYToWindowScrolled(int layout, int y, int flag);
    void Invalidate();
    void AddChild(CSurf* child);
    void PrependChild(CSurf* child);
    CSurf* RemoveChildById(int id);
    CSurf* RemoveChild(CSurf* child);
    void RemoveAllChildren();
    int SetViewTransform(const CKTRect& vt);
    void SetRotation(int axis, int degrees);
    int GetRotation(int axis) const;
    void SetHidden(int flag);
    void SetStateBitsRecursive(uint32_t bits);
    void ClearStateBitsRecursive(uint32_t bits);
    void DetachFromWindow();
    // The surf leaves the tree for the garbage list: threads of its own are asked to stop here
    // (it is deleted later, on the render thread, which must not wait for them).
    virtual void OnDetachFromWindow() {}
    int GetChildCount() const;
    // Charges what the surface is to its session's tree budget, given back when it is freed;
    // false (nothing charged) past it. Outside a session nothing is charged.
    bool ChargeToTree(int64_t bytes);
    int64_t TreeCharge() const { return m_treeBytes; }
    void CreateTextAtlas();
    void InvalidateTextAtlas();

    // Drawing helpers.
    void BuildModelMatrix(const float* matrix, const SurfDrawContext& dc);
    // The same with the draw origin moved by (dx, dy), saturated.
    void BuildModelMatrixAt(const float* matrix, const SurfDrawContext& dc, int64_t dx, int64_t dy);
    // matrix x translation to the centre of t (moved by x, y and the view offsets) x view
    // scale x rotations x translation back by half the size.
    void BuildOwnMatrix(const float* matrix, float* out, int x, int y, const CKTRect& t) const;
    void BuildMirrorMatrix(int layout, const ClipStack& clip, int height);
    int ClipChildren(const float* matrix, SurfDrawContext& dc, int flags);
    void EndClipChildren(SurfDrawContext& dc);
    SurfPoint MapPointToLocal(SurfPoint p) const;

    // Animations (the main window's tree lock is taken inside).
    void StartAnimation(int key, int from, int to, uint32_t duration, uint32_t delay, int curve, int flags,
                        int tag, int background);
    void FadeTo(int alpha, uint32_t duration);
    void AnimateRect(int layout, int key, const CKTRect& from, const CKTRect& to, int flags, uint32_t duration,
                     uint32_t delay, int curve, int background);
    void AnimateViewTransform(int layout, const CKTRect& vt, uint32_t duration);
    void StartDecelAnimation(int key, int from, int velocity, int deceleration, int minimum, int maximum);
    void StartJogAnimation(int layout, int key, int from, int to, int speed, int threshold);
    void StartColorAnimation(int key, int colourA, int colourB, uint32_t duration, int tag);
    void StopAnimations(int key, int layout);
    void StopTaggedAnimation(int key, int tag, int layout);
    CSurfAnimation* FindAnimation(int key, CSurfAnimation* other);
    CSurfAnimation* FindAnimationByKey(int key);
    int StepAnimations(UiTime now);
    void SetAnimationsStart(UiTime t);
    void ShiftAnimations(uint32_t ms);
    void SendPosition(int layout, int moving);
    void OnPositionAck(int layout);
    void DeleteAllAnimations();
    bool HasAnimations() const { return m_animations != nullptr; }

    // Reports.
    void SendPointer(int down, SurfPoint p);
    void SendZoomReport(int running);

    // Fields. Public: widgets and the main window read them directly, as siblings do.
    int m_type;
    CSurf* m_parent;
    CSurfaceHost* m_host = nullptr;
    CSurf* m_invalidateTarget = nullptr;
    CSurf* m_textRoot = nullptr;
    CTextAtlas* m_textAtlas = nullptr;
    CBudgetCharge m_textAtlasCharge;  // the atlas's texture
    int m_id;
    int m_alpha = 255;
    uint32_t m_style = 0;
    CKTRect m_rect[2];
    CSurf* m_next = nullptr;
    CSurf* m_prev = nullptr;
    CSurf* m_firstChild = nullptr;
    CSurf* m_lastChild = nullptr;
    // The frame's fill: what this subtree covers (for the frame numbered m_fillFrame) and what
    // the siblings above it keep.
    uint32_t m_fillFrame = 0;
    FrameCost m_fillCost, m_fillAbove;
    uint32_t m_state = 0;
    CSurfAnimation* m_animations = nullptr;
    CSurf* m_nextAnimating = nullptr;
    bool m_listedAnimating = false;
    CKTRect m_viewTransform{0, 0, 1000, 1000};
    int m_rotation[3] = {0, 0, 0};
    int m_scrollX = 0, m_scrollY = 0;
    int m_jogStartX = 0, m_jogStartY = 0, m_jogThreshold = 0;
    float m_model[16];
    CFillRectVBO* m_stencilRect = nullptr;
    SurfPoint m_pressPoint;
    SurfPoint m_pinchPoint2;
    int m_pinchStartZoom = 1000;
    SurfPoint m_pinchStartPan;
    int m_zoom = 1000;
    SurfPoint m_pan;
    // x zoom max, x zoom min, y zoom max, y zoom min, x pan max, x pan min, y pan max, y pan min
    int m_zoomLimits[8] = {1000, 1000, 1000, 1000, 0, 0, 0, 0};
    int m_zoomMin = 1000, m_zoomMax = 20000;
    uint32_t m_lastZoomReport;
    int m_dimLevel = 0;
    // Charged to the tree budget (shared: a surface may outlive its host in the garbage list).
    std::shared_ptr<CSharedByteBudget> m_treeBudget;
    int64_t m_treeBytes = 0;

    CSurf(const CSurf&) = delete;
    CSurf& operator=(const CSurf&) = delete;

protected:
    // What a draw set up for the children, and what it undoes after them (EndDraw).
    struct DrawFrame {
        const float* matrix;  // own when the surf has its own transform, else the parent's
        CKTRect t;            // the transition rectangle
        int savedX, savedY;   // the parent's draw origin
        int clipped;          // the children's stencil clip is set
        float own[16];
    };
    // Layout filter and dimming: false when the surf is not drawn in this layout; else alpha is
    // faded by a layout transition and dimmed under a dimmed ancestor.
    bool FilterDrawAlpha(int& alpha, const SurfDrawContext& dc) const;
    // Marks the surf drawn; false when it is hidden or too faint to draw.
    bool MarkDrawn(int alpha);
    // A changed view transform invalidates the stencil written so far.
    void ResetStencilOnViewChange(SurfDrawContext& dc);
    // Moves the draw origin into the surf: its own matrix with a view transform or rotation, else
    // the origin offset by the transition rectangle.
    void EnterDrawOrigin(const float* matrix, SurfDrawContext& dc, DrawFrame& f);
    // The base steps from the drawn mark to the children's stencil clip (r is the draw rectangle);
    // false when nothing more is drawn.
    bool BeginDraw(int alpha, const CKTRect& r, bool onScreen, const float* matrix, SurfDrawContext& dc,
                   DrawFrame& f);
    // Restores the parent's origin and ends the children's stencil clip.
    void EndDraw(SurfDrawContext& dc, const DrawFrame& f);

    void LinkChild(CSurf* child, bool first);
    void MarkChildListChanged();
    int AncestorDimmed() const;
};

// A point of a surf's coordinates in a child's, saturated: positions come from messages.
inline SurfPoint ChildPoint(SurfPoint p, const CSurf* c, int layout)
{
    const CKTRect& r = c->m_rect[layout & 1];
    return SurfPoint{ClampToInt(int64_t(p.x) - r.x), ClampToInt(int64_t(p.y) - r.y)};
}

// Largest side of a text atlas bitmap.
enum { kMaxTextAtlasSide = 4096 };

// Deepest nesting of creation records the factory accepts.
enum { kMaxSurfDepth = budgets::kSurfaceDepth };

// The factory: reads count creation records from the message cursor and builds them under the
// parent (insertFirst puts each before the first child). A record cut short is made with zeros
// for what is missing. Returns 1 when every record was read; 0 when the message ended, or a
// record had no id, named a type nobody creates, nested too deep or was refused by its class:
// that record is not made, every surf built before it stays linked, and nothing more of the
// message can be read.
int CreateSurfs(CSurf* parent, CKTMSGReader* msg, int insertFirst, int count, int depth = 0);

// What follows a content record's surface id (20125, also when relayed): the flags and the
// rectangles they announce (0x10000 layout 0, 0x20000 layout 1), zeros where the message ends.
struct ContentHead {
    int flags = 0;
    bool has[2] = {false, false};
    CKTRect rect[2];
    // Each rectangle read, layout 0 first: the view transform back to the identity, then the
    // rectangle.
    void Apply(CSurf* s) const;
};
ContentHead ReadContentHead(CKTMSGReader* msg);

// The text and image-store surfs (types 2, 6, 24, 42); null for other types.
CSurf* CreateStoreSurf(CSurf* parent, int type, int id, const CKTRect& r0, const CKTRect& r1);

// Creates the surf of a type code (null for codes without a class here).
CSurf* CreateSurfOfType(CSurf* parent, int type, int id, const CKTRect& r0, const CKTRect& r1);
