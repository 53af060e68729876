/*
 * Holds a layout's entities, moves them between messages, archives and the draw order, and keeps
 * the budgets that limit what may be built. CPlanLayout owns the entities and keeps a second list
 * of plain pointers in draw order; bit 0 of its flags marks that list as unsorted. Reading makes
 * an entity from its type number and then lets it read its own record. A CPlanBudget limits one
 * user and may also draw on a CPlanSharedBudget common to several; counters of returned room show
 * when asking again after a refusal is worthwhile.
 */
#include "plan/PlanLayout.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <string>

#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "graphics/gl/Matrix.h"
#include "link/KTMSG.h"
#include "plan/PlanEntities.h"
#include "plan/PlanMath.h"
#include "plan/PlanPolygon.h"
#include "plan/PlanWall.h"

namespace {

// Archive reads assign only what arrived, so that fields read before a failure keep their
// new values and the rest their old ones.
bool ReadI32(CByteReader& in, int32_t& field)
{
    const int32_t v = in.LES32();
    if (in.Failed())
        return false;
    field = v;
    return true;
}

bool ReadU8(CByteReader& in, uint8_t& field)
{
    const uint8_t v = in.U8();
    if (in.Failed())
        return false;
    field = v;
    return true;
}

constexpr int kGrowStep = 1024;

// Base record fields and the versions from which they are present.
constexpr int kVersionBase = 1201;
constexpr int kVersionFillColour = 1202;
constexpr int kVersionKind = 1203;
constexpr int kVersionAlphas = 1206;
constexpr int kVersionBytes = 1207;
constexpr int kVersionSpare2 = 1210;
constexpr int kVersionIds = 1322;
constexpr int kVersionHighFlags = 1373;  // older archives lose flag bits 6 and 7
// Layout archive fields.
constexpr int kVersionLayoutLevels = 1205;
constexpr int kVersionLayoutTag = 1208;

}  // namespace

// Takes all of n or nothing. The first test catches a bound that was lowered below what is held,
// so the subtraction cannot wrap; with 90 of 100 held, 10 passes and 11 is refused.
bool CPlanSharedBudget::Take(uint64_t n)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_held > m_bound || n > m_bound - m_held)
        return false;
    m_held += n;
    return true;
}

void CPlanSharedBudget::Give(uint64_t n)
{
    if (n == 0)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_held -= std::min(n, m_held);
    // Counted so that a user that was refused can tell that room has come back since.
    m_gives++;
}

uint64_t CPlanSharedBudget::Held() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held;
}

uint64_t CPlanSharedBudget::Room() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held < m_bound ? m_bound - m_held : 0;
}

uint64_t CPlanSharedBudget::Bound() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bound;
}

uint64_t CPlanSharedBudget::Gives() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gives;
}

void CPlanSharedBudget::SetBound(uint64_t bound)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_bound = bound;
    // A new bound counts as returned room, so users refused under the old one can ask again.
    m_gives++;
}

// Never destroyed: layouts may outlive statics.
CPlanSharedBudget& PlanVertexBudget()
{
    static CPlanSharedBudget* budget =
        new CPlanSharedBudget(uint64_t(budgets::Scaled(budgets::kPlanVertices)), "vertex");
    return *budget;
}

CPlanSharedBudget& PlanJoinBudget()
{
    static CPlanSharedBudget* budget = new CPlanSharedBudget(uint64_t(budgets::Scaled(budgets::kPlanJoins)), "join");
    return *budget;
}

CPlanSharedBudget& PlanModelBudget()
{
    static CPlanSharedBudget* budget =
        new CPlanSharedBudget(uint64_t(budgets::Scaled(budgets::kPlanModelBytes)), "layout byte");
    return *budget;
}

CPlanBudget::~CPlanBudget()
{
    if (m_shared)
        m_shared->Give(Spent());
}

// The own amount is tested first and lowered last, so a refusal by either side leaves both totals
// as they were.
bool CPlanBudget::Take(uint64_t n)
{
    if (n > m_left) {
        Refuse();
        return false;
    }
    if (m_shared && !m_shared->Take(n)) {
        RefuseShared();
        return false;
    }
    m_left -= n;
    return true;
}

void CPlanBudget::Spend(uint64_t n)
{
    // Charges what fits instead of refusing: with 5 left, a request for 8 charges 5.
    n = std::min(n, Left());
    if (m_shared && !m_shared->Take(n))
        n = 0;  // another layout took the room meanwhile
    m_left -= n;
}

void CPlanBudget::Give(uint64_t n)
{
    n = std::min(n, Spent());
    if (n == 0)
        return;
    m_left += n;
    m_gives++;
    if (m_shared)
        m_shared->Give(n);
}

void CPlanBudget::Reset()
{
    Give(Spent());
    m_refused = false;
}

uint64_t CPlanBudget::Left() const { return m_shared ? std::min(m_left, m_shared->Room()) : m_left; }

// Both counters only rise, so a changed sum means that room came back on one side or the other.
uint64_t CPlanBudget::Gives() const { return m_gives + (m_shared ? m_shared->Gives() : 0); }

void CPlanBudget::Refuse()
{
    if (m_refused)
        return;
    // Names the limit that really binds: with 50 left here but room for only 20 in the shared
    // budget, the shared bound is reported. Either way one line is written until Reset.
    if (m_shared && m_left > m_shared->Room()) {
        RefuseShared();
        return;
    }
    m_refused = true;
    LogMessage("plan: the %s budget of %llu is spent, what is beyond it is not built", m_what,
               static_cast<unsigned long long>(m_amount));
}

void CPlanBudget::RefuseShared()
{
    if (m_refused)
        return;
    m_refused = true;
    LogMessage("plan: the %s bound of all plan views, %llu, is spent (%llu held), what is beyond it is left out",
               m_shared->What(), static_cast<unsigned long long>(m_shared->Bound()),
               static_cast<unsigned long long>(m_shared->Held()));
}

bool CPlanVertexCharge::Take(CPlanBudget* budget, uint64_t n)
{
    // A positive m_vertices is a charge already made, which is not asked for again even if n
    // differs; -1 marks a refusal. Without a budget nothing is limited.
    if (m_vertices > 0 || !budget)
        return true;
    if (Refused(budget))
        return false;
    // Read before asking: room that comes back meanwhile makes the next frame ask again.
    const uint64_t gives = budget->Gives();
    if (!budget->Take(n)) {
        m_vertices = -1;
        m_refusedAt = gives;
        return false;
    }
    m_vertices = int64_t(n);
    return true;
}

void CPlanVertexCharge::Give(CPlanBudget* budget)
{
    // Only a real charge goes back; a refusal is just forgotten, so the next Take asks afresh.
    if (budget && m_vertices > 0)
        budget->Give(uint64_t(m_vertices));
    m_vertices = 0;
}

PlanPoint ProjectPlanPoint(const float* m, float x, float y, float z, const PlanViewport& vp)
{
    float out[16];
    MatrixTransformPoint(out, m, Vector3{x, y, z});
    const float w = out[3];
    // After the division by w, -1 to 1 spans the viewport, so half the size scales it from the
    // middle: 0.5 at a width of 800 gives 200, and the 400 added below makes 600 before the origin
    // is taken off. The y value is negated because screen rows count downwards.
    const int32_t sx = FloatToInt(out[0] / w * float(vp.width) * 0.5f);
    const int32_t sy = FloatToInt(-(out[1] / w * float(vp.height) * 0.5f));
    PlanPoint p;
    p.x = sx == INT32_MIN ? INT32_MIN : ClampInt32(int64_t(sx) + vp.width / 2 - vp.originX);
    p.y = sy == INT32_MIN ? INT32_MIN : ClampInt32(int64_t(sy) + vp.height / 2 - vp.originY);
    return p;
}

// The size counts both end points: x from 10 to 19 gives a width of 10, and a single point gives 1
// x 1. The difference is taken in 64 bits and clamped because two int32 ends can lie further apart
// than an int32 holds.
CKTRect PlanPointsBounds(const PlanPoint* points, size_t n)
{
    if (n == 0)
        return CKTRect(500, 500, 0, 0);
    int32_t x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (size_t i = 1; i < n; ++i) {
        x0 = std::min(x0, points[i].x);
        x1 = std::max(x1, points[i].x);
        y0 = std::min(y0, points[i].y);
        y1 = std::max(y1, points[i].y);
    }
    return CKTRect(x0, y0, ClampInt32(int64_t(x1) - x0 + 1), ClampInt32(int64_t(y1) - y0 + 1));
}

// The first word holds the wide flag in its top bit and the length in bytes below it: 0x80000006
// is a wide string of 6 bytes, so 3 characters.
int ReadPlanString(CByteReader& in, CKTString* out)
{
    const uint32_t word = in.LE32();
    if (in.Failed())
        return 0;
    const bool wide = (word & 0x80000000u) != 0;
    const uint32_t count = word & 0x7fffffffu;
    // An empty string keeps the narrow or wide kind that out already had, whatever the flag says.
    if (count == 0) {
        *out = CKTString(out->IsNarrow() ? KT_NARROW : KT_WIDE);
        return 1;
    }
    if ((!wide && count > uint32_t(CKTString::kMaxNarrow)) || (wide && count / 2 > uint32_t(CKTString::kMaxWide))) {
        LogMessage("plan archive: a string of %u bytes refused", count);
        in.Fail();
        return 0;
    }
    const uint8_t* p = in.Bytes(count);
    if (!p)
        return 0;
    if (!wide) {
        std::string text(reinterpret_cast<const char*>(p), count);
        out->SetRaw(KT_NARROW, int(count) + 1, text.c_str());
        return 1;
    }
    // Characters are put together from little-endian byte pairs, as wchar_t may be wider than 2
    // bytes and p may be unaligned. An odd last byte has been read but is dropped.
    std::wstring text(count / 2, L'\0');
    for (uint32_t i = 0; i < count / 2; ++i)
        text[i] = wchar_t(p[2 * i] | (p[2 * i + 1] << 8));
    out->SetRaw(KT_WIDE, int((count / 2 + 1) * sizeof(wchar_t)), text.c_str());
    return 1;
}

// ---- entity base

CPlanLayoutEntity::CPlanLayoutEntity(int type) : m_type(type) {}

CPlanLayoutEntity::~CPlanLayoutEntity() = default;

// The record is a length, the bytes, then padding to a multiple of 4: 5 bytes take up 8. Load sees
// only its own n bytes and its result is not used: the message moves on by the stated length, so a
// record that Load reads only in part cannot shift the entities after it.
int CPlanLayoutEntity::ReadFromMessage(CKTMSGReader& msg, int listFlag)
{
    const int n = msg.GetInt32();
    if (msg.HasReadError())
        return 0;
    if (n < 0 || n > msg.GetRemaining()) {
        LogMessage("plan entity: archive length %d with %d bytes left refused", n, msg.GetRemaining());
        msg.GetBytes(nullptr, n);  // refuses it too, and sets the read-error flag
        return 0;
    }
    CByteReader in = msg.Rest().Sub(size_t(n));
    Load(in, kPlanArchiveVersion, listFlag);
    msg.Skip((n + 3) & ~3);
    return 1;
}

int CPlanLayoutEntity::WriteToMessage(CKTMSG& msg, int listFlag)
{
    CMemoryFile file(kGrowStep, kGrowStep, 0);
    if (!Save(file, kPlanArchiveVersion, listFlag))
        return 0;
    const int n = int(file.GetDataSize());
    return msg.AddInt32(n) && msg.AddBytesPadded(file.GetBlock(), n);
}

CKTRect CPlanLayoutEntity::GetBounds()
{
    // Computed on first use and kept until DropBounds; code that changes the geometry must call
    // it, or a stale box is used.
    if (!m_boundsValid) {
        m_bounds = ComputeBounds();
        m_boundsValid = true;
    }
    return m_bounds;
}

// Fields come in stream order, each group only from its version on, and SaveBase must write the
// same order. A version 1204 archive, for example, has group, flags, line colour, fill colour,
// spare1 and kind, but no alphas. Fields the version lacks keep the values they had.
int CPlanLayoutEntity::LoadBase(CByteReader& in, int v, int listFlag)
{
    DropBounds();
    if (v >= kVersionBase && !ReadI32(in, m_group))
        return 0;
    if (v >= kVersionSpare2 && !ReadI32(in, m_spare2))
        return 0;
    if (v >= kVersionBase) {
        if (!ReadI32(in, m_flags))
            return 0;
        if (v < kVersionHighFlags)
            m_flags &= ~0xC0;
        if (!ReadI32(in, m_lineColour))
            return 0;
    }
    if (v >= kVersionFillColour && !ReadI32(in, m_fillColour))
        return 0;
    if (v >= kVersionKind && (!ReadI32(in, m_spare1) || !ReadI32(in, m_kind)))
        return 0;
    if (v >= kVersionAlphas && (!ReadI32(in, m_lineAlpha) || !ReadI32(in, m_fillAlpha)))
        return 0;
    if (v >= kVersionBytes && (!ReadU8(in, m_pressedLineHighlight) || !ReadU8(in, m_pressedFillHighlight) ||
                               !ReadU8(in, m_heightRatio) || !ReadU8(in, m_spareByte)))
        return 0;
    if (v >= kVersionIds && listFlag == 1) {
        m_ids.clear();
        const int32_t count = in.LES32();
        if (in.Failed())
            return 0;
        if (count < 0 || count > kPlanMaxIds) {
            LogMessage("plan entity: id count %d refused", count);
            return 0;
        }
        if (!in.Has(size_t(count) * 4)) {
            in.Fail();
            return 0;
        }
        for (int32_t i = 0; i < count; ++i)
            m_ids.push_back(in.LES32());
    }
    return 1;
}

int CPlanLayoutEntity::SaveBase(CKTFile& out, int v, int listFlag) const
{
    bool ok = true;
    if (v >= kVersionBase)
        ok = ok && out.WriteInt(m_group);
    if (v >= kVersionSpare2)
        ok = ok && out.WriteInt(m_spare2);
    if (v >= kVersionBase)
        ok = ok && out.WriteInt(m_flags) && out.WriteInt(m_lineColour);
    if (v >= kVersionFillColour)
        ok = ok && out.WriteInt(m_fillColour);
    if (v >= kVersionKind)
        ok = ok && out.WriteInt(m_spare1) && out.WriteInt(m_kind);
    if (v >= kVersionAlphas)
        ok = ok && out.WriteInt(m_lineAlpha) && out.WriteInt(m_fillAlpha);
    if (v >= kVersionBytes)
        ok = ok && out.WriteByte(m_pressedLineHighlight) && out.WriteByte(m_pressedFillHighlight) &&
             out.WriteByte(m_heightRatio) && out.WriteByte(m_spareByte);
    if (v >= kVersionIds && listFlag == 1) {
        ok = ok && out.WriteInt(int32_t(m_ids.size()));
        for (int32_t id : m_ids)
            ok = ok && out.WriteInt(id);
    }
    return ok ? 1 : 0;
}

int CPlanLayoutEntity::HitTest(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    return (m_flags & kPlanFlagClickable) && m_alpha > 0 && IsInside(vp, p, e, h, m) ? 2 : 0;
}

int CPlanLayoutEntity::PointerDown(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    if (!HitTest(vp, p, e, h, m))
        return 0;
    m_pressed |= 1;
    return 2;
}

// Answers only a press that PointerDown noted: 3 when released inside, 4 when released outside.
// Alpha is not asked, so an entity that faded out while held still lets go of its press.
int CPlanLayoutEntity::PointerUp(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    if (!(m_flags & kPlanFlagClickable) || !(m_pressed & 1))
        return 0;
    m_pressed &= ~1;
    return IsInside(vp, p, e, h, m) ? 3 : 4;
}

float CPlanLayoutEntity::RaisedLevel(int e, int h) const
{
    // 255 is a special case for nine tenths of the storey; other ratios count in 250ths. With e =
    // 100 and h = 300, 255 gives 370 and 125 gives 100 + 125 * 300 / 250 = 250.
    if (m_heightRatio == 255)
        return float(e) + 0.9f * float(h);
    return float(int64_t(e) + int64_t(m_heightRatio) * h / 250);
}

int64_t CPlanLayoutEntity::Opacity(int layoutAlpha) const { return int64_t(layoutAlpha) * m_alpha / 255; }

int64_t CPlanLayoutEntity::LineProduct(int64_t k) const
{
    // Alpha plus highlight is capped before multiplying: 200 + 100 counts as 255.
    return MulSat64(std::min<int64_t>(int64_t(m_lineAlpha) + m_lineHighlight, 255), k);
}

int64_t CPlanLayoutEntity::FillProduct(int64_t k) const
{
    return MulSat64(std::min<int64_t>(int64_t(m_fillAlpha) + m_fillHighlight, 255), k);
}

void CPlanLayoutEntity::AddId(int32_t id)
{
    if (!HasId(id) && m_ids.size() < size_t(kPlanMaxIds))
        m_ids.push_back(id);
}

bool CPlanLayoutEntity::HasId(int32_t id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }

int32_t CPlanLayoutEntity::GetIdAt(int i) const { return i >= 0 && size_t(i) < m_ids.size() ? m_ids[size_t(i)] : 0; }

bool CPlanLayoutEntity::KeepIds(const int32_t* ids, int n)
{
    const size_t before = m_ids.size();
    // Removes the ids that are not in the given list; a negative n counts as an empty list and
    // removes them all. A result of true means nothing had to go.
    m_ids.erase(std::remove_if(m_ids.begin(), m_ids.end(),
                               [&](int32_t id) { return std::find(ids, ids + std::max(n, 0), id) == ids + std::max(n, 0); }),
                m_ids.end());
    return m_ids.size() == before;
}

// ---- layout

CPlanLayout::CPlanLayout() = default;

CPlanLayout::~CPlanLayout() = default;

std::unique_ptr<CPlanLayoutEntity> CPlanLayout::MakeEntity(int type)
{
    switch (type) {
    case kPlanPolygon:
        return std::make_unique<CPlanLayoutPolygon>();
    case kPlanText:
        return std::make_unique<CPlanLayoutText>();
    case kPlanWall:
        return std::make_unique<CPlanLayoutOrthoWall>();
    case kPlanPoint:
        return std::make_unique<CPlanLayoutPoint>();
    case kPlanArc:
        return std::make_unique<CPlanLayoutArc>();
    case kPlanImage:
        return std::make_unique<CPlanLayoutImage>();
    case kPlanPolygonImage:
        return std::make_unique<CPlanLayoutPolygonImage>();
    default:
        return nullptr;
    }
}

CPlanLayoutEntity* CPlanLayout::CreateEntity(int type)
{
    std::unique_ptr<CPlanLayoutEntity> e = MakeEntity(type);
    CPlanLayoutEntity* raw = e.get();
    if (raw)
        AddEntity(e.release());
    return raw;
}

// Takes over ownership, so the entity must come from new and must not be owned elsewhere. Setting
// bit 0 asks for a new sort, since the entity is only appended to the draw order.
void CPlanLayout::AddEntity(CPlanLayoutEntity* entity)
{
    if (!entity)
        return;
    m_entities.emplace_back(entity);
    m_drawOrder.push_back(entity);
    m_flags |= 1;
}

void CPlanLayout::RemoveEntity(CPlanLayoutEntity* entity)
{
    if (!entity)
        return;
    // The plain pointer goes first; the entity itself is deleted when owner leaves scope, after
    // both lists have dropped it. Bit 0 stays as it was, because removal does not disturb the
    // order of the rest.
    m_drawOrder.erase(std::remove(m_drawOrder.begin(), m_drawOrder.end(), entity), m_drawOrder.end());
    // Every slot holding it goes; the entity is deleted once.
    std::unique_ptr<CPlanLayoutEntity> owner;
    for (auto& slot : m_entities)
        if (slot.get() == entity) {
            if (!owner)
                owner = std::move(slot);
            else
                slot.release();
        }
    m_entities.erase(std::remove(m_entities.begin(), m_entities.end(), nullptr), m_entities.end());
}

void CPlanLayout::Clear()
{
    m_drawOrder.clear();
    m_entities.clear();
    m_flags |= 1;
}

CPlanLayoutEntity* CPlanLayout::GetEntity(int i) const
{
    return i >= 0 && size_t(i) < m_entities.size() ? m_entities[size_t(i)].get() : nullptr;
}

CScreenCoordinateProvider* CPlanLayout::GetCoordinateProvider(int index) const
{
    CPlanLayoutEntity* e = GetEntity(index);
    return e ? e->GetScreenCoordinateProvider() : nullptr;
}

CKTRect CPlanLayout::GetBounds()
{
    if (m_entities.empty())
        return CKTRect(0, 0, 1, 1);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (auto& e : m_entities) {
        const CKTRect r = e->GetBounds();
        x0 = std::min<int64_t>(x0, r.x);
        y0 = std::min<int64_t>(y0, r.y);
        x1 = std::max(x1, r.GetRight());
        y1 = std::max(y1, r.GetBottom());
    }
    return CKTRect(int(x0), int(y0), ClampInt32(x1 - x0 + 1), ClampInt32(y1 - y0 + 1));
}

void CPlanLayout::Offset(int dx, int dy)
{
    for (auto& e : m_entities)
        e->Offset(dx, dy);
}

// A negative result draws p first. From first to last come images, the rest by falling alpha times
// fill alpha (255 * 255 before 255 * 100), points, and kPlanKindLast; each test outranks those
// below it. Ties answer 1 in both directions, which SortEntities reads as neither being less;
// answering -1 for a tie would break the ordering std::sort requires.
int CPlanLayout::CompareEntities(CPlanLayoutEntity* p, CPlanLayoutEntity* q, int quadrant)
{
    if (p->m_kind == kPlanKindLast)
        return 1;
    if (q->m_kind == kPlanKindLast)
        return -1;
    if (p->m_type == kPlanPoint)
        return 1;
    if (q->m_type == kPlanPoint)
        return -1;
    const bool pImage = p->m_type == kPlanImage, qImage = q->m_type == kPlanImage;
    if (pImage != qImage)
        return pImage ? -1 : 1;
    const int64_t pa = int64_t(p->m_alpha) * p->m_fillAlpha, qa = int64_t(q->m_alpha) * q->m_fillAlpha;
    if (pa != qa)
        return pa > qa ? -1 : 1;
    const CKTRect a = p->GetBounds(), b = q->GetBounds();
    // The quadrant picks the edge that decides: 0 and 2 draw towards greater bottom or right
    // edges, the others towards smaller y or x.
    switch (quadrant) {
    case 0:
        return a.GetBottom() >= b.GetBottom() ? 1 : -1;
    case 1:
        return a.y <= b.y ? 1 : -1;
    case 2:
        return a.GetRight() >= b.GetRight() ? 1 : -1;
    default:
        return a.x <= b.x ? 1 : -1;
    }
}

void CPlanLayout::SortEntities(int quadrant)
{
    m_drawOrder.clear();
    for (auto& e : m_entities)
        m_drawOrder.push_back(e.get());
    // Fills the bounds caches beforehand, so the comparisons only read them.
    for (CPlanLayoutEntity* e : m_drawOrder)
        e->GetBounds();
    std::sort(m_drawOrder.begin(), m_drawOrder.end(), [quadrant](CPlanLayoutEntity* p, CPlanLayoutEntity* q) {
        return CompareEntities(p, q, quadrant) < 0;
    });
    m_flags &= ~1;
}

void CPlanLayout::SortEntitiesByContainment()
{
    // Images 0, everything else 1 and one more for every polygon or arc that holds it.
    const size_t n = m_entities.size();
    std::vector<size_t> key(n, 1), shapes;
    for (size_t i = 0; i < n; ++i) {
        const int type = m_entities[i]->m_type;
        if (type == kPlanImage)
            key[i] = 0;
        else if (type == kPlanPolygon || type == kPlanPolygonImage || type == kPlanArc)
            shapes.push_back(i);
    }
    // Compares bounding boxes, not outlines. For a box A holding B holding C the keys become 1, 2
    // and 3; two equal boxes hold each other and both gain one, so they stay tied. Texts, points
    // and walls are not in shapes and keep 1.
    for (size_t i : shapes) {
        const CKTRect b = m_entities[i]->GetBounds();
        for (size_t j : shapes) {
            const CKTRect o = m_entities[j]->GetBounds();
            key[i] += j != i && o.x <= b.x && o.y <= b.y && o.GetRight() >= b.GetRight() && o.GetBottom() >= b.GetBottom();
        }
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, so entities with equal keys keep the order they were added in.
    std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return key[p] < key[q]; });
    m_drawOrder.clear();
    for (size_t i : order)
        m_drawOrder.push_back(m_entities[i].get());
    m_flags &= ~1;
}

int CPlanLayout::CompareElevation(const CPlanLayout* a, const CPlanLayout* b)
{
    return a->m_elevation >= b->m_elevation ? 1 : -1;
}

// The word after an entity is the next type or, after the last one, the elevation, so next is read
// one step ahead. Two entities arrive as count, type, entity, type, entity, elevation, height,
// tag; with a count of 0 the second word is already the elevation.
int CPlanLayout::ReadFromMessage(CKTMSGReader& msg, int listFlag)
{
    Clear();
    const int32_t n = msg.GetInt32();
    int32_t next = msg.GetInt32();
    for (int32_t i = 0; i < n && !msg.HasReadError(); ++i) {
        std::unique_ptr<CPlanLayoutEntity> e = MakeEntity(next);
        if (!e)
            return 1;  // a type outside the table ends the layout; what was read stays
        if (!e->ReadFromMessage(msg, listFlag))
            break;
        // An entity that is invalid or refused is deleted here, but the message already stands
        // behind its record, so the rest is still read. IsValid comes first so that nothing is
        // charged for an invalid entity.
        if (e->IsValid() && m_modelBudget.Take(e->HeldBytes() + kPlanEntitySlotBytes))
            AddEntity(e.release());
        next = msg.GetInt32();
    }
    if (msg.HasReadError()) {
        LogMessage("plan layout: message ends early after %d entities", GetCount());
        return 0;
    }
    const int32_t height = msg.GetInt32();
    const int32_t tag = msg.GetInt32();
    if (msg.HasReadError()) {
        LogMessage("plan layout: message ends before the storey height and tag");
        return 0;
    }
    // Set only once the tail has been read whole, so a cut message leaves the old levels and tag
    // in place.
    m_elevation = next;
    m_height = height;
    m_tag = tag;
    return 1;
}

int CPlanLayout::WriteToMessage(CKTMSG& msg, int listFlag)
{
    bool ok = msg.AddInt32(GetCount());
    for (auto& e : m_entities)
        ok = ok && msg.AddInt32(e->m_type) && e->WriteToMessage(msg, listFlag);
    ok = ok && msg.AddInt32(m_elevation) && msg.AddInt32(m_height) && msg.AddInt32(m_tag);
    return ok ? 1 : 0;
}

int CPlanLayout::Load(CByteReader& in, int version, int listFlag)
{
    Clear();
    const uint32_t count = in.LE32();
    if (in.Failed())
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t type = in.LES32();
        if (in.Failed())
            return 0;
        std::unique_ptr<CPlanLayoutEntity> e = MakeEntity(type);
        if (!e)
            return 0;
        const int ok = e->Load(in, version, listFlag);
        // Added before its result is looked at, so an entity whose load failed halfway stays as
        // the last one.
        AddEntity(e.release());
        if (!ok)
            return 0;
    }
    if (version >= kVersionLayoutLevels && (!ReadI32(in, m_elevation) || !ReadI32(in, m_height)))
        return 0;
    if (version >= kVersionLayoutTag && !ReadI32(in, m_tag))
        return 0;
    return 1;
}

int CPlanLayout::Save(CKTFile& out, int version, int listFlag)
{
    bool ok = out.WriteInt(uint32_t(m_entities.size()));
    for (auto& e : m_entities)
        ok = ok && out.WriteInt(e->m_type) && e->Save(out, version, listFlag);
    // The version tests must match those in Load, or a reader would take these words for something
    // else.
    if (version >= kVersionLayoutLevels)
        ok = ok && out.WriteInt(m_elevation) && out.WriteInt(m_height);
    if (version >= kVersionLayoutTag)
        ok = ok && out.WriteInt(m_tag);
    return ok ? 1 : 0;
}
