// One storey of a floor plan and the base of its entities. A layout holds polygons, texts,
// walls, points, arcs and images in message order, its elevation and storey height, and the
// draw order of its entities. Entities arrive in a versioned archive form wrapped in
// controller messages; everything here is data and geometry, GL names are made only by the
// entities' geometry builders on the render thread and die through the deletion queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Budgets.h"
#include "foundation/ByteReader.h"
#include "foundation/KTRect.h"
#include "foundation/KTString.h"

class CKTFile;
class CKTMSG;
class CKTMSGReader;
class CPlanImageRef;

enum PlanEntityType : int {
    kPlanPolygon = 0,
    kPlanText = 1,
    kPlanWall = 2,
    kPlanPoint = 3,
    kPlanArc = 4,
    kPlanImage = 6,
    kPlanPolygonImage = 7,
};

// Archive version of the message form.
constexpr int kPlanArchiveVersion = 1493;

// Entity flag bits.
enum : int32_t {
    kPlanFlagClickable = 0x4,
    kPlanFlagPressedLine = 0x8,
    kPlanFlagPressedFill = 0x10,
    kPlanFlagAdditive = 0x20,
    kPlanFlagLitSides = 0x80,
    kPlanFlagRebuild = 0x20000000,
};

// Kind of an entity that sorts last and, for arcs, is a light cone.
constexpr int kPlanKindLast = 12;

// What an entity read from a message costs its layout besides its HeldBytes: its slots in the
// two lists (as they grow) and its allocation's header.
constexpr size_t kPlanEntitySlotBytes = 48;

// Named limits of the archive form.
constexpr int kPlanMaxIds = 1024;       // id list of the with-list form
constexpr uint32_t kPlanMaxPoints = 2047;  // polygon points and wall steps

struct PlanPoint {
    int32_t x = 0, y = 0;
    bool operator==(const PlanPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const PlanPoint& o) const { return !(*this == o); }
};

// Where plan points land on the screen: the main window's size for the surface layout and
// the plan view's origin inside it (screen points are relative to the view).
struct PlanViewport {
    int width = 0, height = 0;
    int originX = 0, originY = 0;
};

// What the plan views of the process (so of its session) hold in all of one kind (vertices,
// joins, layout bytes): taken before it is built, given back when its layout goes.
class CPlanSharedBudget {
public:
    CPlanSharedBudget(uint64_t bound, const char* what) : m_bound(bound), m_what(what) {}
    // Takes n when that much is left; else takes nothing and answers false.
    bool Take(uint64_t n);
    void Give(uint64_t n);
    uint64_t Held() const;
    uint64_t Room() const;
    uint64_t Bound() const;
    // Counts the gives: once it changes, what was refused may fit.
    uint64_t Gives() const;
    // Tests set their own bound (what is held stays held).
    void SetBound(uint64_t bound);
    const char* What() const { return m_what; }

    CPlanSharedBudget(const CPlanSharedBudget&) = delete;
    CPlanSharedBudget& operator=(const CPlanSharedBudget&) = delete;

private:
    mutable std::mutex m_lock;
    uint64_t m_bound, m_held = 0, m_gives = 0;
    const char* m_what;
};

// The process's shared budgets: vertices, joins and the layouts' bytes as read, at the
// figures of foundation/Budgets.h.
CPlanSharedBudget& PlanVertexBudget();
CPlanSharedBudget& PlanJoinBudget();
CPlanSharedBudget& PlanModelBudget();

// A cost a hostile plan could make unbounded, limited per view update or per layout, and,
// with a shared budget, by what all plan views hold: what does not fit is not built, and the
// first refusal leaves one trace line. What it took from the shared budget goes back with it.
class CPlanBudget {
public:
    CPlanBudget(uint64_t amount, const char* what, CPlanSharedBudget* shared = nullptr)
        : m_amount(amount), m_left(amount), m_what(what), m_shared(shared)
    {
    }
    ~CPlanBudget();
    // Spends n when that much is left; else spends nothing and answers false.
    bool Take(uint64_t n);
    // Spends n, or what is left when that is less.
    void Spend(uint64_t n);
    void Give(uint64_t n);
    // Whole again, and a refusal traced anew.
    void Reset();
    // The trace line of the first refusal.
    void Refuse();
    uint64_t Left() const;
    uint64_t Spent() const { return m_amount - m_left; }
    // Changes whenever room came back here or to the shared budget.
    uint64_t Gives() const;

    CPlanBudget(const CPlanBudget&) = delete;
    CPlanBudget& operator=(const CPlanBudget&) = delete;

private:
    void RefuseShared();

    uint64_t m_amount, m_left;
    const char* m_what;
    CPlanSharedBudget* m_shared;
    uint64_t m_gives = 0;
    bool m_refused = false;
};

// Joins of the plan views of a session, in message order.
constexpr uint64_t kPlanJoinBudget = uint64_t(budgets::kPlanJoins);
// Vertices one layout may build (wall faces, outlines, fills, arcs, images): far above a real
// storey, and what a software renderer still draws at every frame. All layouts of all views
// share kPlanVertices.
constexpr uint64_t kPlanVertexBudget = uint64_t(1) << 18;

// What one GL buffer of an entity holds of its layout's vertex budget: nothing yet, the
// vertices taken, or a refusal, which stands (counting a hostile entity's vertices is work
// too) until room comes back to the budget or the charge is given back.
class CPlanVertexCharge {
public:
    // True when the buffer may be built: n taken now, held already, or no budget (no limit).
    bool Take(CPlanBudget* budget, uint64_t n);
    // Back to the budget (a rebuild, a build that made nothing); the next Take asks again.
    void Give(CPlanBudget* budget);
    // Refused, and no room came back since: not worth asking.
    bool Refused(const CPlanBudget* budget) const
    {
        return m_vertices < 0 && (!budget || budget->Gives() == m_refusedAt);
    }
    int64_t Held() const { return m_vertices > 0 ? m_vertices : 0; }

private:
    int64_t m_vertices = 0;  // -1: refused
    uint64_t m_refusedAt = 0;
};

// The budgets a draw may spend building geometry; none means no limit.
struct PlanBudgets {
    CPlanBudget* vertices = nullptr;  // the layout's
    CPlanBudget* tests = nullptr;     // triangulation tests of the view update
};

// What the plan view hands every entity draw.
struct PlanDrawContext {
    int layout = 0;
    PlanViewport viewport;
    float light[4] = {0, 0, 0, 0};
    int sortQuadrant = 0;
    PlanBudgets budgets;
};

// Screen point of a plan point at level z under the view matrix m (single precision, as the
// view's own projection). Coordinates that do not fit (W = 0 in the camera plane) give INT_MIN.
PlanPoint ProjectPlanPoint(const float* m, float x, float y, float z, const PlanViewport& vp);

// The box of a point set (x = min, dx = max - min + 1, clamped); (500, 500, 0, 0) when empty.
CKTRect PlanPointsBounds(const PlanPoint* points, size_t n);

// Anchor of a label or overlay on the screen.
class CScreenCoordinateProvider {
public:
    // x in the low 32 bits, y in the high 32 bits.
    virtual int64_t GetScreenPoint() = 0;
    virtual int GetAlpha() = 0;
    virtual int GetTargetAlpha() = 0;

protected:
    ~CScreenCoordinateProvider() = default;
};

// A string record of the archive form (int32 word: byte count, bit 31 for 16-bit text).
// 0 when it does not fit or the text is longer than a string holds.
int ReadPlanString(CByteReader& in, CKTString* out);

class CPlanLayoutEntity {
public:
    explicit CPlanLayoutEntity(int type);
    virtual ~CPlanLayoutEntity();

    // The message form: int32 length n, then n archive bytes padded to 4. A length that is
    // negative or longer than the rest of the message is refused (read error, nothing read).
    // 1 when the archive bytes were there; the load's own result is judged by IsValid.
    virtual int ReadFromMessage(CKTMSGReader& msg, int listFlag);
    virtual int WriteToMessage(CKTMSG& msg, int listFlag);
    // The archive form at a version: the base record, then the class's fields.
    virtual int Load(CByteReader& in, int version, int listFlag) = 0;
    virtual int Save(CKTFile& out, int version, int listFlag) = 0;
    // Plan-unit bounds, cached until the geometry changes.
    CKTRect GetBounds();
    virtual void Offset(int dx, int dy) = 0;
    virtual int IsValid() = 0;
    // Pointer operations of clickable entities (2 hit, 3 released inside, 4 released outside).
    virtual int HitTest(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m);
    virtual int PointerDown(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m);
    virtual int PointerUp(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m);
    virtual CScreenCoordinateProvider* GetScreenCoordinateProvider() { return nullptr; }
    virtual void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) = 0;
    // Before every Draw; only walls draw here.
    virtual void DrawSides(int, const float*, const PlanDrawContext&, int, int) {}
    // What one draw costs besides its box on the screen: the vertices it sends (counted
    // without building them), and how many times its fill may cover that box.
    virtual uint64_t DrawVertices() const { return 0; }
    virtual int64_t BoxCovers() const { return 1; }
    // Forgets the GL names without deleting them (the context is gone).
    virtual void ResetGLObjects() = 0;
    // What the entity holds as read: itself, its points, steps, ids and texts (not what its
    // geometry builds, which counts as vertices).
    virtual size_t HeldBytes() const = 0;
    // Image entities: the picture they hold (none for the others), and a look-up of the one
    // they name, through the thread's image scope.
    virtual CPlanImageRef* GetImageRef() { return nullptr; }
    virtual void LoadImage() {}

    static bool SamePoint(int64_t a, int64_t b) { return a == b; }

    // Level of the entity within the storey: 0.9 of the height for ratio 255, else ratio/250.
    float RaisedLevel(int e, int h) const;
    // k = (a x alpha) / 255 and the highlighted line and fill products of the draws.
    int64_t Opacity(int layoutAlpha) const;
    int64_t LineProduct(int64_t k) const;
    int64_t FillProduct(int64_t k) const;

    // Id-list helpers of the with-list form.
    void AddId(int32_t id);
    bool HasId(int32_t id) const;
    int GetIdCount() const { return static_cast<int>(m_ids.size()); }
    int32_t GetIdAt(int i) const;
    // Keeps the ids found in ids[0..n); true when all stayed.
    bool KeepIds(const int32_t* ids, int n);
    void SetFlags(int32_t flags) { m_flags = flags; }

    int32_t m_type;
    int32_t m_spare1 = 65536;
    int32_t m_kind = 0;
    int32_t m_group = 0;
    int32_t m_spare2 = 0;
    int32_t m_flags = 0;
    int32_t m_lineColour = 0xFFFFFF;
    int32_t m_fillColour = 0xFFFFFF;
    uint8_t m_heightRatio = 255;
    uint8_t m_spareByte = 255;
    int32_t m_alpha = 255;
    int32_t m_lineAlpha = 255;
    int32_t m_fillAlpha = 255;
    int32_t m_lineHighlight = 0;
    int32_t m_fillHighlight = 0;
    int32_t m_targetAlpha = 255;
    uint8_t m_pressedLineHighlight = 0;
    uint8_t m_pressedFillHighlight = 0;
    int32_t m_pressed = 0;
    std::vector<int32_t> m_ids;

    CPlanLayoutEntity(const CPlanLayoutEntity&) = delete;
    CPlanLayoutEntity& operator=(const CPlanLayoutEntity&) = delete;

protected:
    int LoadBase(CByteReader& in, int version, int listFlag);
    int SaveBase(CKTFile& out, int version, int listFlag) const;
    // The ids' part of HeldBytes.
    size_t BaseHeldBytes() const { return m_ids.capacity() * sizeof(int32_t); }
    virtual CKTRect ComputeBounds() = 0;
    // "Inside" of the pointer operations; the base is never hit.
    virtual bool IsInside(const PlanViewport&, PlanPoint, int, int, const float*) { return false; }
    void DropBounds() { m_boundsValid = false; }

private:
    CKTRect m_bounds;
    bool m_boundsValid = false;
};

class CPlanLayout {
public:
    CPlanLayout();
    virtual ~CPlanLayout();

    virtual CKTRect GetBounds();
    virtual void Offset(int dx, int dy);

    // The layout message form: int32 N, N x (int32 type, entity), elevation, height, tag.
    // Stops at a type outside the table (1: the entities so far stay) and at the first read
    // error (0, with a trace line). Each entity kept is charged to the layout budget of all
    // plan views; those past it are read and dropped.
    int ReadFromMessage(CKTMSGReader& msg, int listFlag);
    int WriteToMessage(CKTMSG& msg, int listFlag);
    int Load(CByteReader& in, int version, int listFlag);
    int Save(CKTFile& out, int version, int listFlag);

    // A new entity of that type with its defaults, appended; null for a type outside the table.
    CPlanLayoutEntity* CreateEntity(int type);
    static std::unique_ptr<CPlanLayoutEntity> MakeEntity(int type);
    void AddEntity(CPlanLayoutEntity* entity);  // takes ownership
    void RemoveEntity(CPlanLayoutEntity* entity);
    void Clear();

    int GetCount() const { return static_cast<int>(m_entities.size()); }
    CPlanLayoutEntity* GetEntity(int i) const;
    // Sorts the draw order by CompareEntities for the sort quadrant 0..3.
    void SortEntities(int quadrant);
    // The older draw order: images first, then the entities held by the fewest others, where
    // a polygon or arc is held by every other polygon or arc whose bounds hold its own (edges
    // may meet); anything else is held by none. Ties keep message order. Nothing calls it.
    void SortEntitiesByContainment();
    // The draw order once sorted, else the entities in message order.
    const std::vector<CPlanLayoutEntity*>& GetDrawOrder() const { return m_drawOrder; }
    CScreenCoordinateProvider* GetCoordinateProvider(int index) const;

    // 1 when p goes after q, -1 when before. Two entities of kind 12 answer 1 both ways;
    // sorts take -1 as "less", which is a strict weak order.
    static int CompareEntities(CPlanLayoutEntity* p, CPlanLayoutEntity* q, int quadrant);
    // 1 when a goes after b (its elevation is greater or equal), else -1.
    static int CompareElevation(const CPlanLayout* a, const CPlanLayout* b);

    // Builds every wall's outline, then the joins of the plain walls with the openings, as
    // many as the budget gives.
    void BuildWalls(CPlanBudget* joins = nullptr);

    int32_t m_tag = -1;
    int32_t m_elevation = 0;
    int32_t m_height = 320;
    int32_t m_alpha = 255;
    int32_t m_flags = 1;  // bit 0: the draw order must be rebuilt
    CKTString m_name;
    // What the layout holds of the budgets of all plan views, given back when it goes.
    CPlanBudget m_vertexBudget{kPlanVertexBudget, "layout vertex", &PlanVertexBudget()};
    CPlanBudget m_joinBudget{kPlanJoinBudget, "join", &PlanJoinBudget()};
    CPlanBudget m_modelBudget{UINT64_MAX, "plan layout byte", &PlanModelBudget()};

    CPlanLayout(const CPlanLayout&) = delete;
    CPlanLayout& operator=(const CPlanLayout&) = delete;

private:
    std::vector<std::unique_ptr<CPlanLayoutEntity>> m_entities;
    std::vector<CPlanLayoutEntity*> m_drawOrder;
};
