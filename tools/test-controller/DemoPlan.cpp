#include "DemoPlan.h"

#include "DemoRecords.h"
#include "TestController.h"

#include <string>

namespace {

// Surface types, message ids and plan entity types as the controller sends them.
const int kPlanViewType = 32, kPlanLabelType = 34;
const int kViewStateMsg = 20185;
const int kPolygon = 0, kWall = 2, kPoint = 3;
const uint32_t kZoomable = 0x800;
// Entity flags: clickable, pressed fill highlight, lit wall sides.
const int kClickable = 0x4, kPressedFill = 0x10, kLitSides = 0x80;
// Wall kinds.
const int kPlainWall = 0, kDoor = 2, kWindow = 3;

void Put(std::vector<uint8_t>& out, int32_t v) { demo::PutInt32(out, v); }

// An entity's archive (version 1493, no id list): the shared fields, then the class's own.
struct Entity {
    int type = 0;
    int flags = 0, lineColour = 0, fillColour = 0, kind = 0;
    int pressedFill = 0;
    std::vector<int32_t> own;
};

void PutEntity(std::vector<uint8_t>& out, const Entity& e)
{
    std::vector<uint8_t> a;
    Put(a, 0);          // group
    Put(a, 0);          // spare
    Put(a, e.flags);
    Put(a, e.lineColour);
    Put(a, e.fillColour);
    Put(a, 65536);      // spare
    Put(a, e.kind);
    Put(a, 255);        // line alpha
    Put(a, 255);        // fill alpha
    a.push_back(0);     // pressed line highlight
    a.push_back(static_cast<uint8_t>(e.pressedFill));
    a.push_back(255);   // height ratio
    a.push_back(255);   // spare
    for (int32_t v : e.own)
        Put(a, v);
    Put(out, e.type);
    Put(out, static_cast<int32_t>(a.size()));
    out.insert(out.end(), a.begin(), a.end());
    while (a.size() % 4) {
        a.push_back(0);
        out.push_back(0);
    }
}

Entity Room(int x0, int y0, int x1, int y1, int colour)
{
    Entity e;
    e.type = kPolygon;
    e.flags = kClickable | kPressedFill;
    e.lineColour = 0x909090;
    e.fillColour = colour;
    e.kind = 1; // a floor
    e.pressedFill = 60;
    e.own = {4, x0, y0, x1, y0, x1, y1, x0, y1};
    return e;
}

// A wall from a start point through runs along the axes: (value, axis) pairs.
Entity Wall(int kind, int x, int y, std::initializer_list<std::pair<int, int>> runs)
{
    Entity e;
    e.type = kWall;
    e.flags = kLitSides;
    e.lineColour = 0xe8e8e8;
    e.fillColour = 0xd0d0d0;
    e.kind = kind;
    e.own = {x, y, static_cast<int32_t>(runs.size())};
    for (const auto& r : runs) {
        e.own.push_back(r.first);
        e.own.push_back(r.second);
    }
    return e;
}

Entity Point(int x, int y)
{
    Entity e;
    e.type = kPoint;
    e.own = {x, y, 0, 0, 0, 0};
    return e;
}

const char* const kRoomNames[kDemoRoomCount] = {"Kitchen", "Living", "Bedroom"};
// Rooms side by side in plan units; the middle one holds the world centre (500, 500).
const int kRoomX[kDemoRoomCount + 1] = {-400, 200, 800, 1400};
const int kTop = 150, kBottom = 850;

} // namespace

DemoPlanRect DemoPlanViewRect(int tileWidth, int tileHeight)
{
    // The upper two thirds of the tile, clear of the tile's label.
    return {4, 4, tileWidth - 8, tileHeight * 2 / 3 - 6};
}

void CDemoPlan::PutView(std::vector<uint8_t>& out, int tileWidth, int tileHeight) const
{
    const DemoPlanRect r = DemoPlanViewRect(tileWidth, tileHeight);
    demo::PutRecordHeader(out, kDemoPlanViewId, kPlanViewType, r, kDemoRoomCount, kZoomable);
    // One storey: the rooms (entities 0 to 2), the walls with their doors and windows, then a
    // point in each room for its label.
    std::vector<Entity> entities;
    for (int i = 0; i < kDemoRoomCount; i++)
        entities.push_back(Room(kRoomX[i], kTop, kRoomX[i + 1], kBottom, m_lit[i] ? kDemoRoomOn : kDemoRoomOff));
    entities.push_back(Wall(kPlainWall, kRoomX[0], kTop, {{kRoomX[3], 0}, {kBottom, 1}, {kRoomX[0], 0}, {kTop, 1}}));
    entities.push_back(Wall(kPlainWall, kRoomX[1], kTop, {{kBottom, 1}}));
    entities.push_back(Wall(kPlainWall, kRoomX[2], kTop, {{kBottom, 1}}));
    entities.push_back(Wall(kDoor, kRoomX[1], 420, {{580, 1}}));
    entities.push_back(Wall(kDoor, kRoomX[2], 620, {{780, 1}}));
    for (int i = 0; i < kDemoRoomCount; i++) {
        const int mid = (kRoomX[i] + kRoomX[i + 1]) / 2;
        entities.push_back(Wall(kWindow, mid - 150, kTop, {{mid + 150, 0}}));
    }
    const size_t firstPoint = entities.size();
    for (int i = 0; i < kDemoRoomCount; i++)
        entities.push_back(Point((kRoomX[i] + kRoomX[i + 1]) / 2, kTop + 110));
    out.push_back(1); // one storey
    Put(out, static_cast<int32_t>(entities.size()));
    for (const Entity& e : entities)
        PutEntity(out, e);
    Put(out, 0);   // elevation
    Put(out, 220); // storey height
    Put(out, 0);   // tag
    for (int i = 0; i < 2; i++) {
        // Where overlays would be placed: the whole view.
        Put(out, 0);
        Put(out, 0);
        Put(out, r.width);
        Put(out, r.height);
    }
    // The room names, each on its room's point.
    for (int i = 0; i < kDemoRoomCount; i++) {
        demo::PutRecordHeader(out, kDemoPlanViewId + 1 + i, kPlanLabelType, {0, 0, 0, 0}, 0, 0);
        Put(out, 0);
        Put(out, static_cast<int32_t>(firstPoint + i));
        demo::PutString(out, kRoomNames[i]);
        demo::PutColour(out, 0xffffff);
        out.push_back(static_cast<uint8_t>(tileHeight / 12 < 8 ? 8 : tileHeight / 12)); // size
        out.push_back(0);                                                               // flags
        out.push_back(0);                                                               // one line
        out.push_back(1);
        out.push_back(0); // outline
        out.push_back(0);
        out.push_back(0); // margin
        demo::PutColour(out, 0);
    }
}

std::vector<uint8_t> CDemoPlan::Intro() const
{
    // Tilted by 40 degrees and turned a little, over a second and a half.
    std::vector<uint8_t> p;
    for (int32_t v : {kDemoPlanViewId, 2, 0, 0, 40000, -12000, 1000, 1500})
        Put(p, v);
    return CTestController::Build(0, kViewStateMsg, p);
}

std::vector<std::vector<uint8_t>> CDemoPlan::Answer(int msgId, const std::vector<uint8_t>& payload)
{
    std::vector<std::vector<uint8_t>> out;
    // Surface id, code 4, action 1 (press), surface layout, x, y, plan layout, entity.
    if (msgId != kViewStateMsg || payload.size() < 32 || demo::IntAt(payload, 0) != kDemoPlanViewId ||
        demo::IntAt(payload, 1) != 4 || demo::IntAt(payload, 2) != 1 || demo::IntAt(payload, 6) != 0)
        return out;
    const int room = demo::IntAt(payload, 7);
    if (room < 0 || room >= kDemoRoomCount)
        return out;
    m_lit[room] = !m_lit[room];
    // The floor's colour fades to the new one (code 1, sub-code 2: fill colour).
    std::vector<uint8_t> p;
    for (int32_t v : {kDemoPlanViewId, 1, 0, room, 2, m_lit[room] ? kDemoRoomOn : kDemoRoomOff, 250})
        Put(p, v);
    out.push_back(CTestController::Build(0, kViewStateMsg, p));
    return out;
}
