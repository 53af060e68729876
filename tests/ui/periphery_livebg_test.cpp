// The live background: its key/value configuration, particles and vertices as data for a seeded
// generator, the timer rules on a fake session, and what the main window draws on the harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "graphics/AlphaDIB.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "ui/SurfAnimation.h"
#include "ui/UiClock.h"
#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfLiveBackground.h"

UiTime TestClock::now{1000000u, 0};

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A property record: the pairs, then the model's data.
std::function<void(CKTMSG&)> LiveRecord(const Pairs& pairs, const std::vector<uint8_t>& data = {})
{
    return [=](CKTMSG& m) {
        m.AddInt32(int(pairs.size()));
        for (const auto& p : pairs) {
            m.AddString(p.first.c_str());
            m.AddString(p.second.c_str());
        }
        if (!data.empty())
            m.AddBytes(data.data(), int(data.size()));
    };
}

int Update(CSurfLiveBackground* s, const std::function<void(CKTMSG&)>& record, CKTMSGReader* out = nullptr)
{
    CKTMSG m(0, 20117, 0);
    record(m);
    CKTMSGReader r = m.Reader();
    const int result = s->UpdateFromMessage(&r, 0);
    if (out)
        *out = r;
    return result;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Int32Bytes(int v)
{
    std::vector<uint8_t> b(4);
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    return b;
}

// The image data of a MoveForward record: length, bytes, padding.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& png)
{
    std::vector<uint8_t> d((4 + png.size() + 3) & ~size_t(3), 0);
    const std::vector<uint8_t> length = Int32Bytes(int(png.size()));
    std::copy(length.begin(), length.end(), d.begin());
    std::copy(png.begin(), png.end(), d.begin() + 4);
    return d;
}

const std::string kPng = std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png";

TEST(LiveBackgroundText, IntegersColoursPoints)
{
    struct IntRow {
        const char* text;
        int value;
    } ints[] = {{"42", 42},     {"  \t-17px", -17}, {"+8", 8},   {"x5", 0},         {"", 0},
                {"99999999999", INT_MAX},           {"-99999999999", INT_MIN},      {"12,34", 12}};
    for (const IntRow& r : ints)
        EXPECT_EQ(r.value, LiveAtoi(r.text)) << '"' << r.text << '"';
    struct ColourRow {
        const char* text;
        int value;
    } colours[] = {{"255,128,1", 0x0180FF}, {"10,20", 10 | 20 << 8}, {"77", 0}, {" 1, 2, 3", 0x030201}, {",,9", 0x090000}};
    for (const ColourRow& r : colours)
        EXPECT_EQ(r.value, ParseColorTriple(r.text)) << '"' << r.text << '"';
    EXPECT_EQ(30, ParsePoint("30,40").x);
    EXPECT_EQ(40, ParsePoint("30,40").y);
    EXPECT_EQ(15, ParsePoint("15").x);
    EXPECT_EQ(0, ParsePoint("15").y);
    EXPECT_EQ(-5, ParsePoint("a,-5").y);
}

TEST(LiveBackgroundRecord, PairsReachTheModelAfterItsName)
{
    CFakeSurfaceHost host(1024, 576);
    const CKTRect r(0, 0, 1024, 576);
    auto* bg = host.Adopt(new CSurfLiveBackground(host.Root(), 5, r, r));
    ASSERT_EQ(1, Update(bg, LiveRecord({{"SpriteCount", "7"},
                                        {"FrameDwell", " 40ms"},
                                        {"Model", "Bubbles"},
                                        {"Color1", "255,128,0"},
                                        {"Origin2", "25,75"},
                                        {"OriginSpread1", "10"},
                                        {"Size2", "10"},
                                        {"TTL1", "1500"},
                                        {"AlphaRampT1", "25"},
                                        {"AlphaFactL", "0"},
                                        {"AlphaFactR", "100"},
                                        {"AlphaMax", "51"},
                                        {"EdgeSoftness", "100"},
                                        {"spritecount", "9"},
                                        {"Model", "MoveForward"},
                                        {"FrameDwell", "30"}})));
    auto* model = dynamic_cast<CBubbleModel*>(bg->m_model.get());
    ASSERT_NE(nullptr, model);  // a later "Model" pair is only offered to the model
    EXPECT_EQ(30, bg->m_frameDwell);
    EXPECT_EQ(1, model->spriteCount);  // the pair before "Model" was lost, lower case ignored
    EXPECT_EQ(0x0080FF, model->colour[0]);
    EXPECT_EQ(25, model->origin[1].x);
    EXPECT_EQ(75, model->origin[1].y);
    EXPECT_EQ(10, model->spread[0].x);
    EXPECT_EQ(0, model->spread[0].y);
    EXPECT_EQ(10, model->size[1]);
    EXPECT_EQ(1500, model->ttl[0]);
    EXPECT_FLOAT_EQ(0.25f, model->rampIn);
    EXPECT_FLOAT_EQ(0.75f, model->rampOutStart);
    EXPECT_FLOAT_EQ(0.0f, model->factorLeft);
    EXPECT_FLOAT_EQ(1.0f, model->factorRight);
    EXPECT_FLOAT_EQ(0.2f, model->alphaMax);
    EXPECT_EQ(100, model->edgeSoftness);
    EXPECT_EQ(LIVEBG_CHECK_VISIBLE | LIVEBG_INIT_MODEL | LIVEBG_CONFIGURED, bg->m_flags);

    // An unknown name leaves no model; the dwell still applies.
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "Snow"}, {"FrameDwell", "500"}})));
    EXPECT_EQ(nullptr, bg->m_model);
    EXPECT_EQ(500, bg->m_frameDwell);

    // A record cut short takes empty strings for what is missing, and the pair loop ends with
    // the record, however many pairs it announced: the pairs read apply, the model's name is
    // missing, so no model.
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "Bubbles"}})));
    ASSERT_NE(nullptr, bg->m_model);
    EXPECT_EQ(1, Update(bg, [](CKTMSG& m) {
                  m.AddInt32(INT_MAX);
                  m.AddString("FrameDwell");
                  m.AddString("20");
                  m.AddString("Model");
              }));
    EXPECT_EQ(nullptr, bg->m_model);
    EXPECT_EQ(20, bg->m_frameDwell);
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "Bubbles"}})));
    EXPECT_EQ(1, Update(bg, [](CKTMSG& m) { m.AddInt16(1); }));
    EXPECT_EQ(nullptr, bg->m_model);
    EXPECT_EQ(20, bg->m_frameDwell);
}

TEST(LiveBackgroundRecord, MoveForwardImage)
{
    CFakeSurfaceHost host(1024, 576);
    const CKTRect r(0, 0, 1024, 576);
    auto* bg = host.Adopt(new CSurfLiveBackground(host.Root(), 5, r, r));
    const std::vector<uint8_t> png = ReadBytes(kPng);
    ASSERT_FALSE(png.empty());
    auto image = [&] { return dynamic_cast<CMoveForwardModel&>(*bg->m_model).image.get(); };

    CKTMSGReader after;
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "MoveForward"}}, ImageData(png)), &after));
    ASSERT_NE(nullptr, image());
    EXPECT_EQ(32, image()->GetLogicalWidth());
    EXPECT_FALSE(after.HasReadError());
    EXPECT_EQ(0, after.GetRemaining());  // the padding was read too

    // No data, a length of 0, and bytes that are no PNG: a model without an image.
    for (const std::vector<uint8_t>& data :
         {std::vector<uint8_t>{}, Int32Bytes(0), ImageData({1, 2, 3, 4, 5, 6, 7, 8, 9})}) {
        ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "MoveForward"}}, data), &after));
        EXPECT_EQ(nullptr, image());
        EXPECT_FALSE(after.HasReadError());
    }

    // A length past the record: no image, and the record (the message) ends there.
    std::vector<uint8_t> past = ImageData(png);
    past.resize(4 + png.size());
    past[0] = uint8_t(png.size() + 1);
    past[1] = uint8_t((png.size() + 1) >> 8);
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "MoveForward"}}, past), &after));
    EXPECT_EQ(nullptr, image());
    EXPECT_TRUE(after.HasReadError());

    // Prepared without an image: nothing to draw and no quads sized from a missing texture.
    auto& mf = dynamic_cast<CMoveForwardModel&>(*bg->m_model);
    EXPECT_FALSE(mf.Prepare(0, 1024, 576));
    EXPECT_TRUE(mf.particles.empty());
}

CBubbleModel Bubbles(const Pairs& pairs)
{
    CBubbleModel m;
    for (const auto& p : pairs)
        m.SetParameter(p.first, p.second);
    m.Seed(1234);
    return m;
}

TEST(LiveBackgroundBubbles, SpriteSizesAndSoftness)
{
    struct Row {
        int m, size2, side;
    } rows[] = {{1024, 5, 32}, {1024, 10, 96}, {1024, 0, 32}, {1024, -40, 32}, {1024, 400, 4096}, {1024, 404, 0},
                {1024, INT_MAX, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(r.side, CBubbleModel::SpriteSide(r.m, r.size2)) << r.size2;

    const std::vector<uint8_t> hard = CBubbleModel::SpriteAlpha(32, 0), soft = CBubbleModel::SpriteAlpha(32, 100);
    auto at = [](const std::vector<uint8_t>& a, int x, int y) { return int(a[size_t(y) * 32 + size_t(x)]); };
    EXPECT_EQ(255, at(hard, 16, 16));
    EXPECT_EQ(255, at(hard, 16 + 15, 16));
    EXPECT_EQ(0, at(hard, 0, 0));
    EXPECT_EQ(255, at(soft, 16, 16));
    EXPECT_EQ(255 - 8 * 255 / 16, at(soft, 16 + 8, 16));  // linear from the centre
    EXPECT_EQ(0, at(soft, 0, 0));
    EXPECT_LT(at(soft, 16 + 12, 16), at(soft, 16 + 4, 16));
    // Half softness keeps a solid core.
    const std::vector<uint8_t> half = CBubbleModel::SpriteAlpha(32, 50);
    EXPECT_EQ(255, at(half, 16 + 7, 16));
    EXPECT_LT(at(half, 16 + 12, 16), 255);
}

TEST(LiveBackgroundBubbles, ParticlesFadeAndEdges)
{
    // All born at the centre, still, red, 1 s lives; ramps of a quarter.
    CBubbleModel m = Bubbles({{"SpriteCount", "200"},
                              {"Origin1", "50,50"},
                              {"Origin2", "50,50"},
                              {"Size1", "5"},
                              {"Size2", "5"},
                              {"TTL1", "1000"},
                              {"TTL2", "1000"},
                              {"Color1", "255,0,0"},
                              {"Color2", "255,0,0"},
                              {"AlphaRampT1", "25"}});
    ASSERT_TRUE(m.Prepare(10000, 1024, 576));
    ASSERT_EQ(200u, m.particles.size());
    ASSERT_EQ(200u * 54u, m.vertices.size());
    // First quad: (512, 288) and 51 px (5 % of 1024) to the right and below.
    const float* v = m.vertices.data();
    const float expected[6][2] = {{512, 288}, {563, 288}, {512, 339}, {512, 339}, {563, 288}, {563, 339}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(expected[i][0], v[i * 9]) << i;
        EXPECT_FLOAT_EQ(expected[i][1], v[i * 9 + 1]) << i;
        EXPECT_FLOAT_EQ(1.0f, v[i * 9 + 8]);
    }
    struct Row {
        uint32_t age;
        float red;
    } fades[] = {{0, 0.0f}, {125, 0.5f}, {250, 1.0f}, {500, 1.0f}, {875, 0.5f}, {1000, 0.0f}};
    for (const Row& r : fades) {
        m.Update(10000 + r.age);
        EXPECT_NEAR(r.red, m.vertices[5], 1e-5) << r.age;
        EXPECT_FLOAT_EQ(0.0f, m.vertices[6]);
    }
    // Past its life a particle is born again at that time.
    m.Update(11001);
    EXPECT_EQ(11001u, m.particles[0].birth);
    EXPECT_FLOAT_EQ(0.0f, m.vertices[5]);

    // Edge factors 0 at the left, 1 at the right.
    CBubbleModel edges = Bubbles({{"SpriteCount", "1"}, {"AlphaFactL", "0"}, {"AlphaFactR", "100"}});
    ASSERT_TRUE(edges.Prepare(0, 1000, 500));
    EXPECT_FLOAT_EQ(0.0f, edges.EdgeFactor(0.0f));
    EXPECT_FLOAT_EQ(0.25f, edges.EdgeFactor(250.0f));
    EXPECT_FLOAT_EQ(1.0f, edges.EdgeFactor(1000.0f));
}

TEST(LiveBackgroundBubbles, SpawnsInsideTheSpreadAndCountLimits)
{
    const Pairs pairs = {{"SpriteCount", "500"},  {"Origin1", "50,50"}, {"Origin2", "50,50"},
                         {"OriginSpread1", "10,20"}, {"OriginSpread2", "10,20"}, {"Move1", "5"},
                         {"Move2", "10"},         {"TTL1", "0"},        {"TTL2", "0"}};
    CBubbleModel a = Bubbles(pairs), b = Bubbles(pairs);
    ASSERT_TRUE(a.Prepare(0, 1000, 500));
    ASSERT_TRUE(b.Prepare(0, 1000, 500));
    EXPECT_EQ(a.vertices, b.vertices);  // one seed, one field
    float maxSpeed = 0;
    for (const LiveParticle& p : a.particles) {
        const float ex = (p.x - 500.0f) / 100.0f, ey = (p.y - 250.0f) / 100.0f;
        EXPECT_LE(ex * ex + ey * ey, 1.0001f);
        maxSpeed = std::max({maxSpeed, std::fabs(p.dx), std::fabs(p.dy)});
    }
    EXPECT_LE(maxSpeed, 100.0f);  // 10 % of the larger side
    EXPECT_GT(maxSpeed, 20.0f);
    // A life of 0: born again at every update, life fraction 0, every value finite.
    a.Update(5);
    EXPECT_EQ(5u, a.particles[0].birth);
    for (float f : a.vertices)
        ASSERT_TRUE(std::isfinite(f));

    for (const char* count : {"0", "-5", "10001", "2147483647"}) {
        CBubbleModel m = Bubbles({{"SpriteCount", count}});
        EXPECT_FALSE(m.Prepare(0, 1000, 500)) << count;
        EXPECT_TRUE(m.particles.empty());
        EXPECT_TRUE(m.vertices.empty());
    }
    CBubbleModel most = Bubbles({{"SpriteCount", "10000"}});
    EXPECT_TRUE(most.Prepare(0, 1000, 500));
    // The largest speeds over a window the controller made INT_MAX wide: a speed takes 56 bits
    // and its spread 65 on the way, yet every particle keeps within it, the fastest near it.
    CBubbleModel fast = Bubbles({{"SpriteCount", "50"}, {"Move1", "2147483647"}, {"Move2", "2147483647"}});
    ASSERT_TRUE(fast.Prepare(0, INT_MAX, INT_MAX));
    // Each axis on its own: a component is speed x a whole step of -500..499 over 500, so a
    // product that wrapped on the way lands between the steps.
    const float top = float(int64_t(INT_MAX) * INT_MAX / 100);
    float fastestX = 0, fastestY = 0;
    for (const LiveParticle& p : fast.particles) {
        for (const float d : {p.dx, p.dy}) {
            EXPECT_LE(std::fabs(d), top);
            const float steps = d / top * 500.0f;
            EXPECT_NEAR(std::round(steps), steps, 0.01f) << d;
            EXPECT_GE(steps, -500.01f);
            EXPECT_LE(steps, 499.01f);
        }
        fastestX = std::max(fastestX, std::fabs(p.dx));
        fastestY = std::max(fastestY, std::fabs(p.dy));
    }
    EXPECT_GT(fastestX, top / 2);
    EXPECT_GT(fastestY, top / 2);
    // A sprite larger than a texture may be: nothing drawn.
    CBubbleModel huge = Bubbles({{"Size2", "1000"}});
    EXPECT_FALSE(huge.Prepare(0, 1000, 500));
}

TEST(LiveBackgroundMoveForward, DirectionsGoRoundAndQuadsGrow)
{
    CMoveForwardModel m;
    for (const auto& p : Pairs{{"SpriteCount", "4"}, {"Origin1", "50,50"}, {"OriginSpread1", "50,50"},
                               {"Move1", "0"}, {"Move2", "1000"}, {"TTL1", "1000"}, {"TTL2", "1000"}})
        m.SetParameter(p.first, p.second);
    m.Seed(99);
    m.image.reset(new CAlphaDIB(10, 20));
    ASSERT_TRUE(m.Prepare(0, 1000, 600));
    ASSERT_EQ(4u, m.particles.size());
    // Successive directions step by 360 / 4 with a jitter of up to half a step. A particle's
    // end point (start + displacement) lies at its direction, as the end scale is never 0.
    auto direction = [](const LiveParticle& p) {
        const double a = std::atan2((p.y + p.dy - 300.0) / 300.0, (p.x + p.dx - 500.0) / 500.0) * 180.0 / M_PI;
        return a < 0 ? a + 360.0 : a;
    };
    for (int round = 0; round < 5; ++round) {
        m.Update(2000u * uint32_t(round + 1));  // every particle is born again, in order
        for (size_t i = 1; i < m.particles.size(); ++i) {
            const double step = std::fmod(direction(m.particles[i]) - direction(m.particles[i - 1]) + 720.0, 360.0);
            EXPECT_GE(step, 45.0 - 0.01) << round << " " << i;
            EXPECT_LE(step, 135.0 + 0.01) << round << " " << i;
        }
        EXPECT_GE(m.lastAngle, 0.0f);
        EXPECT_LE(m.lastAngle, 360.0f);
    }
    // A quad grows from the start scale to the end scale, centred on its path.
    const LiveParticle& p = m.particles[0];
    const uint32_t born = p.birth;
    m.Update(born + 500);
    const float* v = m.vertices.data();
    const float k = p.extra[0] + (p.extra[1] - p.extra[0]) * 0.5f;
    EXPECT_NEAR(k * 10.0f, v[6 * 1] - v[0], 1e-3);   // top-right minus top-left
    EXPECT_NEAR(k * 20.0f, v[6 * 2 + 1] - v[1], 1e-3);  // bottom-left minus top-left
    EXPECT_NEAR(p.x + p.dx * 0.5f, (v[0] + v[6]) / 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(1.0f, v[5]);
}

// ---- timer rules on a fake session ----

int TimerPeriod(CFakeSurfaceHost& host, CSurf* s)
{
    int n = 0, period = 0;
    for (const auto& t : host.m_timers)
        if (t.surf == s) {
            ++n;
            period = t.repeat ? t.periodMs : -t.periodMs;
        }
    return n > 1 ? -1000000 : period;
}

TEST(LiveBackgroundTimer, RunsWhileNotTransparent)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* bg = host.Adopt(new CSurfLiveBackground(host.Root(), 5, r, r));
    bg->SetAlpha(255, 0);
    EXPECT_FALSE(host.HasTimer(bg));  // not configured yet
    ASSERT_EQ(1, Update(bg, LiveRecord({{"FrameDwell", "40"}, {"Model", "Nothing"}})));
    EXPECT_FALSE(host.HasTimer(bg));  // started by the first draw or an alpha
    bg->SetAlpha(255, 0);
    EXPECT_EQ(40, TimerPeriod(host, bg));
    bg->SetAlpha(200, 0);
    EXPECT_EQ(40, TimerPeriod(host, bg));  // one timer
    // A new dwell applies when the timer next starts.
    ASSERT_EQ(1, Update(bg, LiveRecord({{"FrameDwell", "100"}})));
    EXPECT_EQ(40, TimerPeriod(host, bg));
    bg->SetAlpha(0, 0);
    EXPECT_FALSE(host.HasTimer(bg));
    bg->SetAlphaRaw(255);
    EXPECT_EQ(100, TimerPeriod(host, bg));
    // Alpha animation steps: below 1 stops, 1 or more starts.
    CSurfAnimation fade(0, ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR);
    fade.m_value = 0;
    bg->ApplyAnimationStep(&fade);
    EXPECT_FALSE(host.HasTimer(bg));
    fade.m_value = 1;
    bg->ApplyAnimationStep(&fade);
    EXPECT_TRUE(host.HasTimer(bg));
    // A tick with alpha asks for a frame when a model draws, none without one; a stray tick
    // removes its timer.
    bg->m_alpha = 255;
    int redraws = host.m_redraws;
    host.FireTimers();
    EXPECT_EQ(redraws, host.m_redraws) << "nothing to show";
    ASSERT_EQ(1, Update(bg, LiveRecord({{"Model", "Bubbles"}})));
    redraws = host.m_redraws;
    host.FireTimers();
    EXPECT_GT(host.m_redraws, redraws);
    bg->m_flags &= ~LIVEBG_TIMER;
    bg->OnTimer();
    EXPECT_FALSE(host.HasTimer(bg));
    // A dwell of 0 or less still waits a millisecond.
    ASSERT_EQ(1, Update(bg, LiveRecord({{"FrameDwell", "-5"}})));
    bg->SetAlpha(255, 0);
    EXPECT_EQ(1, TimerPeriod(host, bg));
    // An alpha animation towards a positive value starts it too.
    bg->SetAlpha(0, 0);
    bg->SetProperty(1, 255, 100);
    EXPECT_TRUE(host.HasTimer(bg));
    delete host.Root()->RemoveChild(bg);
    EXPECT_FALSE(host.HasTimer(bg));
}

// ---- drawn by the main window ----

using LiveDrawTest = ClockedWindowTest<HarnessWindowTest>;

// "FrameDwell" sets how often the field is redrawn: a number (0 or less ticks at every step),
// else the dwell in force (1000 ms).
TEST_F(LiveDrawTest, FrameDwellSetsTheRedrawsPerSecond)
{
    DisplayRequests displays;
    const struct {
        const char* dwell;  // null: no pair
        int stored, perSecond;
    } cases[] = {
        {nullptr, 1000, 1}, {"40", 40, 25}, {" 40 ms", 40, 25}, {"", 1000, 1},
        {"fast", 1000, 1},  {"-", 1000, 1}, {"0", 0, 100},      {"-5", -5, 100},
    };
    const CKTRect r(0, 0, kSide, kSide);
    uint32_t t = 0;
    for (const auto& c : cases) {
        Pairs pairs = {{"Model", "Bubbles"}, {"SpriteCount", "3"}};
        if (c.dwell)
            pairs.push_back({"FrameDwell", c.dwell});
        TestClock::SetMs(t);
        auto* bg = Create<CSurfLiveBackground>(90, 49, r, r, 0, LiveRecord(pairs));
        ASSERT_NE(nullptr, bg);
        EXPECT_EQ(c.stored, bg->m_frameDwell) << "\"" << (c.dwell ? c.dwell : "none") << "\"";
        Frame();  // the first draw starts the timer
        for (const uint32_t end = t + 600; t < end; t += 10)
            At(t);
        displays.count = 0;
        for (const uint32_t end = t + 1000; t < end; t += 10)
            At(t);
        EXPECT_NEAR(c.perSecond, displays.count.load(), 1) << "\"" << (c.dwell ? c.dwell : "none") << "\"";
        delete wnd->RemoveChildById(90);
    }
}

// One green bubble 64 px wide (25 % of 256) from (102, 102).
Pairs GreenBubble()
{
    return {{"Model", "Bubbles"}, {"Origin1", "40,40"}, {"Origin2", "40,40"}, {"Size1", "25"},
            {"Size2", "25"},      {"Color1", "0,255,0"}, {"Color2", "0,255,0"}};
}

TEST_F(LiveDrawTest, OneGreenBubbleAndItsTimer)
{
    const CKTRect r(0, 0, kSide, kSide);
    Pairs pairs = GreenBubble();
    pairs.push_back({"FrameDwell", "40"});
    auto* bg = Create<CSurfLiveBackground>(90, 49, r, r, 0, LiveRecord(pairs));
    ASSERT_NE(nullptr, bg);
    EXPECT_EQ(0, wnd->GetTimerCount());  // nothing runs before the first draw
    Frame();
    EXPECT_EQ(1, wnd->GetTimerCount());
    // The sprite: 64 px (25 % of 256) from (102, 102); a disc, so its corners stay dark.
    EXPECT_GE(int((Px(134, 134) >> 8) & 0xff), 0xF0) << std::hex << Px(134, 134);
    EXPECT_EQ(0u, Px(134, 134) & 0xFF00FF);
    EXPECT_EQ(0u, Px(103, 103));
    EXPECT_EQ(0u, Px(50, 50));
    EXPECT_EQ(0u, Px(200, 134));
    wnd->FindById(90)->SetAlpha(0, 0);
    EXPECT_EQ(0, wnd->GetTimerCount());
}

// Bubbles add their colour to what lies below them: green over red gives yellow.
TEST_F(LiveDrawTest, BubblesAddToWhatLiesBelow)
{
    const CKTRect r(0, 0, kSide, kSide);
    wnd->OnMessage(CreateMessage(0, Rect(89, r, 0x0000FF)).get());
    ASSERT_NE(nullptr, Create<CSurfLiveBackground>(90, 49, r, r, 0, LiveRecord(GreenBubble())));
    Frame();
    const uint32_t centre = Px(134, 134);
    EXPECT_GE(int(centre & 0xff), 0xF0) << std::hex << centre << ": the red below stays";
    EXPECT_GE(int((centre >> 8) & 0xff), 0xF0) << std::hex << centre;
    EXPECT_EQ(0x0000FFu, Px(103, 103)) << "outside the disc the red alone";
}

// A model with no particles draws nothing, holds no texture or buffer and asks for no frames,
// though its timer runs.
TEST_F(LiveDrawTest, AModelWithNoParticlesDrawsNothingAndAsksForNoFrames)
{
    DisplayRequests displays;
    const CKTRect r(0, 0, kSide, kSide);
    auto* bg = Create<CSurfLiveBackground>(
        90, 49, r, r, 0,
        LiveRecord({{"Model", "Bubbles"}, {"SpriteCount", "0"}, {"Size2", "25"}, {"FrameDwell", "40"}}));
    ASSERT_NE(nullptr, bg);
    Frame();
    EXPECT_EQ(1, wnd->GetTimerCount());
    ASSERT_NE(nullptr, bg->m_model);
    EXPECT_EQ(nullptr, bg->m_model->texture);
    EXPECT_EQ(-1, bg->m_model->buffer);
    const std::vector<uint32_t> px = harness->ReadPixels(0, 0, kSide, kSide);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint32_t p) { return (p & 0xffffff) == 0; }));
    uint32_t t = 0;
    for (; t < 600; t += 10)
        At(t);
    displays.count = 0;
    for (; t < 1600; t += 10)
        At(t);
    EXPECT_EQ(0, displays.count.load());
}

// An update that reaches the field while its page fades out is found invisible at the next
// draw: its timer stops and stays stopped.
TEST_F(LiveDrawTest, UpdatedWhileItsPageFadesOutItsTimerStops)
{
    const CKTRect r(0, 0, kSide, kSide);
    wnd->OnMessage(CreateMessage(0, Rect(88, r, 0x000000)).get());
    const auto record = LiveRecord({{"Model", "Bubbles"}, {"SpriteCount", "3"}, {"FrameDwell", "40"}});
    ASSERT_NE(nullptr, Create<CSurfLiveBackground>(90, 49, r, r, 0, record, 88));
    Frame();
    ASSERT_EQ(1, wnd->GetTimerCount()) << "shown: the first draw starts it";
    TestClock::SetMs(0);
    MsgBuilder fade(20120);
    fade.I32(88).I32(1).I32(0).I32(500);  // the page's alpha to 0 over 500 ms
    wnd->OnMessage(fade.Get());
    auto update = RecordMessage(20117, 1);
    update->AddInt32(90);
    record(*update);
    wnd->OnMessage(update.get());
    At(100);
    Frame();
    EXPECT_EQ(0, wnd->GetTimerCount()) << "drawn while fading out";
    for (uint32_t t = 120; t <= 700; t += 20) {
        At(t);
        Frame();
    }
    EXPECT_EQ(0, wnd->FindById(88)->m_alpha);
    EXPECT_EQ(0, wnd->GetTimerCount());
}

TEST_F(LiveDrawTest, MoveForwardShowsItsImage)
{
    const std::vector<uint8_t> png = ReadBytes(kPng);
    ASSERT_FALSE(png.empty());
    const CKTRect r(0, 0, kSide, kSide);
    auto* bg = Create<CSurfLiveBackground>(91, 49, r, r, 0,
                                           LiveRecord({{"Model", "MoveForward"},
                                                       {"Origin1", "50,50"},
                                                       {"Move1", "1000"},
                                                       {"Move2", "1000"}},
                                                      ImageData(png)));
    ASSERT_NE(nullptr, bg);
    Frame();
    // The 32 x 32 image at scale 1, centred on (128, 128), against the suite's own pixels.
    const std::string json = [] {
        std::ifstream f(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.json");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }();
    std::vector<int> ref;
    for (size_t i = 0; i < json.size();) {
        if (isdigit(static_cast<unsigned char>(json[i]))) {
            size_t end = i;
            ref.push_back(std::stoi(json.substr(i), &end));
            i += end;
        } else {
            ++i;
        }
    }
    ASSERT_EQ(32u * 32u * 4u, ref.size());
    for (int y : {4, 16, 27})
        for (int x : {4, 16, 27}) {
            const uint32_t px = Px(112 + x, 112 + y);
            const int* want = &ref[size_t(y * 32 + x) * 4];
            EXPECT_NEAR(want[0], int(px & 0xff), 4) << x << "," << y;
            EXPECT_NEAR(want[1], int((px >> 8) & 0xff), 4) << x << "," << y;
            EXPECT_NEAR(want[2], int((px >> 16) & 0xff), 4) << x << "," << y;
        }
    EXPECT_EQ(0u, Px(100, 100));
    EXPECT_EQ(0u, Px(150, 128));
}

// What one frame of a field may fill is bounded: sprites by the thousand of a screen's size
// are cut to what 16 screens' worth of quads allows, each quad counted as far as it lies on
// the screen (256 x 256 here); fields below the bound keep every sprite.
TEST_F(LiveDrawTest, SpritesTimesTheirAreaAreBoundedEachFrame)
{
    const std::vector<uint8_t> png = ReadBytes(kPng);  // 32 x 32
    ASSERT_FALSE(png.empty());
    const int64_t screen = int64_t(kSide) * kSide;
    const struct {
        const char* model;
        const char* count;
        const char* size;  // bubbles: percent of the larger side; MoveForward: largest scale
        size_t made;
        const char* origin = "50,50";  // where the quads start (bubbles) or are centred
        const char* size1 = nullptr;    // bubbles: the first size, when not the second's
    } cases[] = {
        {"Bubbles", "10000", "100", 16},               // a screen each
        {"Bubbles", "10000", "400", 16, "-150,-150"},  // larger than the screen: the screen each
        {"Bubbles", "10000", "-100", 16},              // a negative size spans the same area
        {"Bubbles", "6000", "5", 6000},                // 13 x 13 each: below the bound
        {"Bubbles", "250", "25", 250},                 // 64 x 64: 250 of them fill 15.6 screens
        {"Bubbles", "300", "25", 256},                 // 300 would fill 18.8
        // Two sizes: counted by the larger, whichever it is.
        {"Bubbles", "10000", "5", 16, "50,50", "100"},
        {"Bubbles", "10000", "100", 16, "50,50", "5"},
        {"MoveForward", "64", "4000", 64},             // 128 x 128
        {"MoveForward", "10000", "8000", 16},          // 256 x 256
        {"MoveForward", "10000", "80000", 16},         // far past the screen: the screen
    };
    for (const auto& c : cases) {
        const bool bubbles = std::string(c.model) == "Bubbles";
        Pairs pairs = {{"Model", c.model},     {"SpriteCount", c.count}, {"FrameDwell", "0"},
                       {"Origin1", c.origin}, {"Origin2", c.origin},   {"Color1", "0,255,0"},
                       {"Color2", "0,255,0"}};
        if (bubbles) {
            pairs.push_back({"Size1", c.size1 ? c.size1 : c.size});
            pairs.push_back({"Size2", c.size});
        } else {
            pairs.push_back({"Move1", "0"});
            pairs.push_back({"Move2", c.size});
        }
        const CKTRect r(0, 0, kSide, kSide);
        auto* bg = Create<CSurfLiveBackground>(93, 49, r, r, 0,
                                               LiveRecord(pairs, bubbles ? std::vector<uint8_t>{} : ImageData(png)));
        ASSERT_NE(nullptr, bg);
        Frame();
        ASSERT_NE(nullptr, bg->m_model);
        EXPECT_EQ(c.made, bg->m_model->particles.size()) << c.model << " " << c.count << " x " << c.size;
        EXPECT_LE(bg->m_model->FillPerFrame(), kLiveFillScreens * screen) << c.model << " " << c.size;
        EXPECT_EQ(c.made * size_t(bg->m_model->FloatsPerSprite()), bg->m_model->vertices.size());
        // The field still draws.
        Frame();
        const std::vector<uint32_t> px = harness->ReadPixels(0, 0, kSide, kSide);
        EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](uint32_t p) { return (p & 0xffffff) != 0; }))
            << c.model << " " << c.size;
        delete wnd->RemoveChildById(93);
    }
}

TEST_F(LiveDrawTest, ReplacedModelGoesThroughTheDeletionQueue)
{
    const CKTRect r(0, 0, kSide, kSide);
    auto* bg = Create<CSurfLiveBackground>(92, 49, r, r, 0, LiveRecord({{"Model", "Bubbles"}, {"SpriteCount", "3"}}));
    ASSERT_NE(nullptr, bg);
    Frame();
    ASSERT_NE(nullptr, bg->m_model);
    const GLuint buffer = GLuint(bg->m_model->buffer), texture = bg->m_model->texture->GetTexture();
    ASSERT_TRUE(glIsBuffer(buffer));
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    const int buffers = q->PendingBuffers(), textures = q->PendingTextures();
    // The update arrives on another thread, which has no GL context.
    std::thread([&] {
        auto m = RecordMessage(20117, 1);
        m->AddInt32(92);
        LiveRecord({{"Model", "Bubbles"}, {"SpriteCount", "2"}})(*m);
        wnd->OnMessage(m.get());
    }).join();
    EXPECT_EQ(2, bg->m_model->spriteCount);
    EXPECT_EQ(buffers + 1, q->PendingBuffers());
    EXPECT_EQ(textures + 1, q->PendingTextures());
    Frame();
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(2u, bg->m_model->particles.size());
}

}  // namespace
