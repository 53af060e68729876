// Labels and overlays of a plan view: children that follow a plan entity on the screen. They
// keep the layout and entity indexes of their last update and look the entity up at each use:
// the view replaces every entity at each of its own updates.
#pragma once

#include "ui/Surf.h"
#include "ui/SurfText.h"

#include <cstdint>

class CSurfPlanView1;
class CScreenCoordinateProvider;

// State bits of an overlay: placed at least once in layout 0 / layout 1.
enum : uint32_t {
    PLAN_OVERLAY_PLACED0 = 0x10000000,
    PLAN_OVERLAY_PLACED1 = 0x20000000,
};
// Style bit: report the anchor with message 20227.
constexpr uint32_t kPlanOverlayReport = 0x20000000u;

// The entity binding shared by both classes.
struct PlanBinding {
    int layoutIndex = -1, entityIndex = -1;
    CScreenCoordinateProvider* Provider(const CSurfPlanView1* view) const;
};

class CSurfPlanViewText : public CSurfText {
public:
    CSurfPlanViewText(CSurfPlanView1* view, int id);
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;

    CSurfPlanView1* m_view;
    PlanBinding m_binding;
    int m_measuredW = 0, m_measuredH = 0;
};

class CSurfPlanViewOverlay : public CSurf {
public:
    CSurfPlanViewOverlay(CSurfPlanView1* view, int id, const CKTRect& r0, const CKTRect& r1);
    ~CSurfPlanViewOverlay() override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int GetContentAlpha() override;

    void UpdateAnchorPoint();
    int GetAnchorAlpha();
    void SetAnchoredRect(int layout, const CKTRect& r);
    void ReportPosition();
    // Marker and leader, drawn by the view after its entities.
    void DrawLeader(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    // Placement mode for a surface layout.
    int PlacementMode(int layout) const;
    bool Bound() const;

    CSurfPlanView1* m_view;
    PlanBinding m_binding;
    SurfPoint m_anchor;
    int m_leaderBuffer[2] = {-1, -1};
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    } m_leader[6] = {};
    int m_currentBuffer = 0;
    SurfPoint m_cachedAttach{INT32_MIN, INT32_MIN}, m_cachedAnchor{INT32_MIN, INT32_MIN};
    CKTRect m_target;
    SurfPoint m_lastReported;
};

// Laying out one side of the view rectangle (1 left, 2 right, 3 top, 4 bottom): positions of
// n overlays of the given sizes along the edge e0..e1, sorted beforehand. Exposed for tests.
void SpreadAlongEdge(int64_t* pos, const int64_t* size, int n, int64_t e0, int64_t e1);
