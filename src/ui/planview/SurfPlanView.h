// The plan view surface: up to eight storeys of a floor plan drawn as one tilted, turned,
// panned and zoomed scene, animated by the controller and steered by the pointer. Its labels
// and overlays are its children (SurfPlanViewChildren.h).
#pragma once

#include "plan/PlanLayout.h"
#include "ui/Surf.h"

#include <cstdint>
#include <memory>

class CSurfPlanViewOverlay;

// Animation keys of the view and its entities.
enum {
    ANIM_PLAN_LINE_COLOUR = 39,
    ANIM_PLAN_FILL_COLOUR = 40,
    ANIM_PLAN_PAN_X = 41,
    ANIM_PLAN_PAN_Y = 42,
    ANIM_PLAN_TILT = 43,
    ANIM_PLAN_ROTATION = 44,
    ANIM_PLAN_ZOOM = 45,
    ANIM_PLAN_ENTITY_ALPHA = 46,
    ANIM_PLAN_LAYOUT_ALPHA = 47,
    ANIM_PLAN_LINE_HIGHLIGHT = 48,
    ANIM_PLAN_FILL_HIGHLIGHT = 49,
    ANIM_PLAN_LINE_ALPHA = 50,
    ANIM_PLAN_FILL_ALPHA = 51,
    ANIM_PLAN_JOG_NONE = 52,
    ANIM_PLAN_JOG_TILT = 53,
    ANIM_PLAN_JOG_ROTATION = 54,
};

// State bits of the view.
enum : uint32_t {
    PLAN_PLACE_OVERLAYS = 0x40000000,
    PLAN_REPORT_DUE = 0x20000000,
};

// Surface type codes.
enum { kSurfPlanView = 32, kSurfPlanLabel = 34, kSurfPlanOverlay = 35 };

constexpr int kPlanMaxLayouts = 8;
// Triangulation tests per view update: twice what one triangulation may take, room for four
// rooms of the most points a polygon holds (8.4 M tests each when round, 11 M when curved).
constexpr uint64_t kPlanTestBudget = uint64_t(1) << 26;
constexpr int kPlanTapMs = 50;
constexpr int kPlanReportMs = 250;
// A pending tap survives moves within this many pixels each way.
constexpr int kPlanTapSlop = 10;

// Sort quadrant of a rotation in degrees (brought into 0..360 by whole turns).
int PlanSortQuadrant(float rotation);
// The rotation target (1/1000 degree) moved by whole turns into c +- 180000, c the current
// rotation trunc(rotation x 10) x 100.
int64_t PlanRotationTarget(int64_t target, float rotation);
// Pixels per plan unit of a w x h view at a zoom per mille; 0 for a view without height.
double PlanScale(int w, int h, int zoom);
// Plan images from the resource cache (once per process; the first view does it).
void InstallPlanImageLoader();

class CSurfPlanView1 : public CSurf {
public:
    CSurfPlanView1(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1);
    ~CSurfPlanView1() override;

    CSurf* CreateChild(int type, int id, const CKTRect& r0, const CKTRect& r1) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // What its entities cost at the last frame.
    FrameCost ContentCost(const CKTRect&, const SurfDrawContext&) override { return m_geometryCost; }
    // What each entity costs under the view's matrix, in draw order: the pixels of its box
    // where the view's pixels can land (as many times as its fill may cover it), and its
    // vertices.
    std::vector<FrameCost> EntityCosts(const SurfDrawContext& dc, int alpha);
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    void OnTimer() override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    int HandleMessage(CKTMSGReader* msg) override;
    void StartJog(const SurfJogRecord& jog) override;

    // Labels and overlays look their entity up through these at every use.
    CScreenCoordinateProvider* GetCoordinateProvider(int layoutIndex, int entityIndex) const;
    int GetLayoutAlpha(int layoutIndex) const;
    void InvalidateOverlays() { m_state |= PLAN_PLACE_OVERLAYS; }
    // The ring marking an anchor (a view-local screen point).
    void DrawMarker(int alpha, const float* matrix, const SurfDrawContext& dc, SurfPoint anchor);
    void ShowPressFeedback(int layoutIndex, int entityIndex, CPlanLayoutEntity* e, int result);
    void ReportOverlayPositions();
    // The overlays' placement at the end of a draw (SurfPlanViewChildren.cpp).
    void PlaceOverlays(int layout);
    void SetGesturePan(float x, float y);

    int GetLayoutCount() const { return m_count; }
    CPlanLayout* GetLayout(int i) const { return i >= 0 && i < m_count ? m_layouts[i].get() : nullptr; }
    CKTRect GetViewRect(int layout) const { return m_viewRect[layout & 1]; }
    // The screen point the view's draws map plan points to, for the main-window report.
    SurfPoint WindowOrigin() const { return m_origin; }
    int HasDrawn() const { return m_drawn; }
    const float* HitMatrix() const { return m_hitMatrix; }
    PlanViewport Viewport(int layout) const;

    // View state.
    float m_gesturePanX = 0, m_gesturePanY = 0;
    float m_panX = 0, m_panY = 0;
    float m_planRotation = 0;
    float m_tilt = 0;
    float m_hitMatrix[16];
    int m_drawn = 0;
    FrameCost m_geometryCost;
    int m_gestureMode = 0;
    SurfPoint m_gesturePress;
    int m_gestureActive = 0;
    float m_rotationAtPress = 0, m_tiltAtPress = 0;
    CKTRect m_world{0, 0, 1000, 1000};
    SurfPoint m_overlayCentre;
    // Pending tap: the entity is found again by its indexes (an update drops the tap).
    struct Tap {
        int pending = 0;
        int layout = 0;
        SurfPoint point;
        int layoutIndex = 0, entityIndex = 0;
    } m_tap;
    CKTRect m_viewRect[2];
    int m_markerBuffer = -1;
    int m_quadrant = -1;
    float m_light[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    SurfPoint m_origin;
    // Triangulation tests the fills of one update may spend, at their first draws.
    CPlanBudget m_testBudget{kPlanTestBudget, "triangulation"};

private:
    void ReadViewAnimation(const int32_t* v);
    void AnimateEntity(int layoutIndex, int entityIndex, int sub, int value, int duration);
    CPlanLayoutEntity* EntityOfTag(int tag) const;
    void ClearDepthInside(const SurfDrawContext& dc, int w, int h);
    int SendEntity(int action, int layout, SurfPoint p, int layoutIndex, int entityIndex);
    void SendViewState();

    std::unique_ptr<CPlanLayout> m_layouts[kPlanMaxLayouts];
    CPlanLayout* m_order[kPlanMaxLayouts] = {};
    int m_count = 0;
};
