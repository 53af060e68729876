// Vertex buffers read back from GL, rebuilt only on change, and the batched deletion of names.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/KTRect.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLUpload.h"
#include "graphics/gl/VBO.h"
#include "graphics/gl_harness.h"

namespace {

std::vector<float> ReadFloats(int buffer) {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<float> out(size_t(size) / 4);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

std::vector<uint8_t> ReadBytes(int buffer) {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// Overwrites a buffer's first float so that a later upload shows.
void Poison(int buffer) {
    const float junk = -12345.0f;
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof junk, &junk);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
bool Poisoned(int buffer) { return ReadFloats(buffer)[0] == -12345.0f; }

void ExpectFloats(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "float " << i;
}

// A texture wrapper with given scales and image size whose name is not deleted.
struct FakeTexture {
    CGLDIB dib;
    FakeTexture(int w, int h, float u, float v) : dib(GLuint(-1), w, h, u, v) {
        dib.SetFlags(GLDIB_NOT_OWNED);
    }
};

class GLBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        h = CGLHarness::Get();
        ASSERT_NE(h, nullptr) << CGLHarness::Error();
        CGLDeleteQueue::Instance()->FlushDeletes();
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // every call above was valid
        }
    }
    CGLHarness* h = nullptr;
};

}  // namespace

TEST_F(GLBuffers, RectUploadsOnceAndRebuildsOnChange) {
    CVBO q;
    FakeTexture t(10, 8, 10.0f / 12.0f, 1.0f);
    q.SetRect(5, 6, 10, 8, &t.dib, 0);
    ASSERT_NE(q.GetBuffer(), -1);
    EXPECT_EQ(q.GetVertexCount(), 4);
    EXPECT_EQ(q.GetDrawMode(), GL_TRIANGLE_STRIP);
    float u = 10.0f / 12.0f;
    ExpectFloats(ReadFloats(q.GetBuffer()),
                 {5, 6, 0, 0, 0, 5, 14, 0, 0, 1, 15, 6, 0, u, 0, 15, 14, 0, u, 1});

    int name = q.GetBuffer();
    Poison(name);
    q.SetRect(5, 6, 10, 8, &t.dib, 0);  // unchanged: no upload
    EXPECT_TRUE(Poisoned(name));
    q.SetRect(5, 6, 10, 8, &t.dib, 7);  // flip given as any non-zero: a change
    EXPECT_EQ(q.GetBuffer(), name);     // rebuilt in place
    ExpectFloats(ReadFloats(name), {5, 6, 0, u, 1, 5, 14, 0, u, 0, 15, 6, 0, 0, 1, 15, 14, 0, 0, 0});
    Poison(name);
    q.SetRect(5, 6, 10, 8, &t.dib, 1);  // same flip as 7
    EXPECT_TRUE(Poisoned(name));
    q.SetRect(5, 6, 10, 8, nullptr, 1);  // scales back to 1
    EXPECT_FALSE(Poisoned(name));

    // SetSize always rebuilds.
    Poison(name);
    q.SetSize(4, 3, 0.5f, 0.25f);
    ExpectFloats(ReadFloats(name), {0, 0, 0, 0, 0, 0, 3, 0, 0, 0.25f, 4, 0, 0, 0.5f, 0, 4, 3, 0, 0.5f, 0.25f});
}

TEST_F(GLBuffers, TextureRectAndThreeSlice) {
    CVBO q;
    q.SetTextureRect(0, 0, 10, 10, 0, 0, 100, 100);
    ExpectFloats(ReadFloats(q.GetBuffer()),
                 {0, 0, 0, 0, 0, 0, 10, 0, 0, 0.09f, 10, 0, 0, 0.09f, 0, 10, 10, 0, 0.09f, 0.09f});
    int name = q.GetBuffer();
    Poison(name);
    q.SetTextureRect(0, 0, 10, 10, 0, 0, 100, 100);
    EXPECT_TRUE(Poisoned(name));
    q.SetTextureRect(0, 0, 10, 10, 20, 30, 100, 100);
    ExpectFloats(ReadFloats(name),
                 {0, 0, 0, 0.2f, 0.3f, 0, 10, 0, 0.2f, 0.39f, 10, 0, 0, 0.29f, 0.3f, 10, 10, 0, 0.29f, 0.39f});

    // Caps 8 and 8 on a width of 10: L = 5, R = 4; every call takes a new name.
    CVBO s;
    s.SetThreeSlice(100, 0, 10, 4, nullptr, 8, 8);
    EXPECT_EQ(s.GetVertexCount(), 8);
    std::vector<float> v = ReadFloats(s.GetBuffer());
    ASSERT_EQ(v.size(), 40u);
    const float xs[4] = {100, 105, 106, 110}, us[4] = {0, 0.5f, 0.6f, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[10 * i], xs[i]);
        EXPECT_FLOAT_EQ(v[10 * i + 3], us[i]);
        EXPECT_FLOAT_EQ(v[10 * i + 6], 4.0f);  // second vertex of the pair is at the bottom
    }
    int first = s.GetBuffer();
    int pending = CGLDeleteQueue::Instance()->PendingBuffers();
    s.SetThreeSlice(100, 0, 10, 4, nullptr, 8, 8);
    EXPECT_NE(s.GetBuffer(), first);
    EXPECT_EQ(CGLDeleteQueue::Instance()->PendingBuffers(), pending + 1);

    // With a texture the caps keep their pixel width in the image: image 20 wide, scale 0.8.
    FakeTexture t(20, 10, 0.8f, 0.5f);
    s.SetThreeSlice(0, 0, 40, 10, &t.dib, 4, 6);
    v = ReadFloats(s.GetBuffer());
    const float xt[4] = {0, 4, 34, 40}, ut[4] = {0, 0.8f * 4 / 20, 0.8f * 14 / 20, 0.8f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[10 * i], xt[i]);
        EXPECT_FLOAT_EQ(v[10 * i + 3], ut[i]);
        EXPECT_FLOAT_EQ(v[10 * i + 9], 0.5f);
    }

    // Caps wider than the image overlap in it: reported, and the strip is still built.
    unsigned long before = AssertionCount();
    FakeTexture small(10, 10, 1.0f, 1.0f);
    s.SetThreeSlice(0, 0, 40, 10, &small.dib, 8, 8);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_NE(s.GetBuffer(), -1);
}

// Rectangles and caps the controller sent at the int limits: the far edges are summed in 64
// bits, so they lie past the ends of int instead of wrapping to the other side.
TEST_F(GLBuffers, FarEdgesAtTheIntLimits) {
    const float far = 4294967294.0f;  // INT_MAX + INT_MAX
    CVBO q;
    q.SetRect(INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr, 0);
    ExpectFloats(ReadFloats(q.GetBuffer()), {float(INT_MAX), float(INT_MAX), 0, 0, 0, float(INT_MAX), far, 0, 0, 1,
                                             far, float(INT_MAX), 0, 1, 0, far, far, 0, 1, 1});
    // A left cap of INT_MIN: the right one takes what the width leaves, INT_MAX.
    unsigned long before = AssertionCount();
    CVBO s;
    s.SetThreeSlice(INT_MAX, INT_MIN, INT_MAX, INT_MAX, nullptr, INT_MIN, INT_MAX);
    std::vector<float> v = ReadFloats(s.GetBuffer());
    ASSERT_EQ(v.size(), 40u);
    const float xs[4] = {float(INT_MAX), -1.0f, float(INT_MAX), far};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[10 * i], xs[i]) << i;
        EXPECT_FLOAT_EQ(v[10 * i + 6], -1.0f) << i;  // INT_MIN + INT_MAX
    }
    EXPECT_EQ(AssertionCount(), before);

    CFillRectVBO fill;
    fill.SetRect(CKTRect(INT_MAX, INT_MIN, INT_MAX, INT_MIN));
    ExpectFloats(ReadFloats(fill.GetBuffer()), {float(INT_MAX), float(INT_MIN), 0, float(INT_MAX), -4294967296.0f, 0,
                                                far, float(INT_MIN), 0, far, -4294967296.0f, 0});
    CGradientVBO grad;
    grad.Set(CKTRect(INT_MAX, 0, INT_MAX, 1), 0, 0, 0, 0);
    std::vector<uint8_t> b = ReadBytes(grad.GetBuffer());
    ASSERT_EQ(b.size(), 64u);
    float x1;
    std::memcpy(&x1, &b[32], sizeof x1);  // the third vertex: top right
    EXPECT_FLOAT_EQ(far, x1);
    FakeTexture t(8, 8, 1.0f, 1.0f);
    CTextureColorVBO tc;
    tc.Set(CKTRect(INT_MAX, 0, INT_MAX, 2), 0, 0, 0, 0, 255, &t.dib);
    v = ReadFloats(tc.GetBuffer());
    ASSERT_EQ(v.size(), 36u);
    EXPECT_FLOAT_EQ(4294967293.0f, v[18]);  // the far edge on the last pixel
}

TEST_F(GLBuffers, ScrollBarNineSliceAndPolygon) {
    CScrollBarVBO bar;
    bar.Set(100, 10, nullptr, 1, 5, 5);
    EXPECT_EQ(bar.GetBuffer(), -1);
    FakeTexture t(20, 40, 1.0f, 1.0f);
    bar.Set(100, 10, &t.dib, 1, 5, 5);
    std::vector<float> v = ReadFloats(bar.GetBuffer());
    ASSERT_EQ(v.size(), 40u);
    EXPECT_FLOAT_EQ(v[10], 5.0f);    // start cap x
    EXPECT_FLOAT_EQ(v[13], 0.25f);   // u of 5 pixels of a 20-wide image
    EXPECT_FLOAT_EQ(v[20], 95.0f);   // end cap x
    EXPECT_FLOAT_EQ(v[23], 0.75f);
    Poison(bar.GetBuffer());
    bar.Set(100, 10, &t.dib, 0, 5, 5);  // only the orientation changed
    EXPECT_TRUE(Poisoned(bar.GetBuffer()));
    bar.Set(10, 100, &t.dib, 0, 5, 5);  // vertical: along y with the image height
    v = ReadFloats(bar.GetBuffer());
    EXPECT_FLOAT_EQ(v[11], 5.0f);
    EXPECT_FLOAT_EQ(v[14], 5.0f / 40.0f);
    EXPECT_FLOAT_EQ(v[15], 10.0f);  // (w, 0) second

    CROIVBO roi;
    const int size[2] = {100, 60}, image[2] = {40, 20};
    roi.Set(size, image, 8, 4);
    v = ReadFloats(roi.GetBuffer());
    ASSERT_EQ(v.size(), 22u * 5);
    auto vtx = [&](int i) { return std::vector<float>(v.begin() + 5 * i, v.begin() + 5 * i + 5); };
    ExpectFloats(vtx(3), {8, 4, 0, 0.2f, 0.2f});
    ExpectFloats(vtx(8), {100, 56, 0, 1, 0.8f});
    ExpectFloats(vtx(15), {0, 60, 0, 0, 1});
    ExpectFloats(vtx(21), {100, 60, 0, 1, 1});
    Poison(roi.GetBuffer());
    roi.Set(size, image, 8, 4);
    EXPECT_TRUE(Poisoned(roi.GetBuffer()));

    const float u[3] = {0, 1, 0.5f}, vv[3] = {0, 0, 1}, x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
    CVBO poly(u, vv, x, y, 3);
    EXPECT_EQ(poly.GetVertexCount(), 3);
    ExpectFloats(ReadFloats(poly.GetBuffer()), {1, 4, 0, 0, 0, 2, 5, 0, 1, 0, 3, 6, 0, 0.5f, 1});
}

// Caps longer than the strip are cut to their shares of its length, along the bar: a bar far
// longer than wide, so that its width would give other shares.
TEST_F(GLBuffers, ScrollBarCapsAreCutAlongTheBar) {
    FakeTexture t(100, 100, 1.0f, 1.0f);
    const struct {
        int horizontal, w, h, s, e;
        float start, end;  // where the middle begins and ends along the bar
    } cases[] = {
        {1, 100, 10, 60, 60, 50, 50}, {1, 100, 10, 30, 90, 25, 25}, {1, 100, 10, 20, 30, 20, 70},
        {0, 10, 100, 60, 60, 50, 50}, {0, 10, 100, 90, 30, 75, 75}, {0, 10, 100, 20, 30, 20, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.horizontal ? "horizontal " : "vertical ") << c.w << " x " << c.h
                                        << ", caps " << c.s << " and " << c.e);
        CScrollBarVBO bar;
        bar.Set(c.w, c.h, &t.dib, c.horizontal, c.s, c.e);
        const std::vector<float> v = ReadFloats(bar.GetBuffer());
        ASSERT_EQ(v.size(), 40u);
        const int axis = c.horizontal ? 0 : 1;  // x or y of each vertex
        const float length = float(c.horizontal ? c.w : c.h);
        const float want[4] = {0.0f, c.start, c.end, length};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(want[i], v[size_t(10 * i + axis)]) << "vertex " << 2 * i;
            EXPECT_FLOAT_EQ(want[i], v[size_t(10 * i + 5 + axis)]) << "vertex " << 2 * i + 1;
        }
    }
}

TEST_F(GLBuffers, ColouredLayouts) {
    CFillRectVBO fill;
    EXPECT_EQ(fill.SetRect(CKTRect(2, 3, 10, 20)), 1);
    ExpectFloats(ReadFloats(fill.GetBuffer()), {2, 3, 0, 2, 23, 0, 12, 3, 0, 12, 23, 0});
    Poison(fill.GetBuffer());
    EXPECT_EQ(fill.SetRect(CKTRect(2, 3, 10, 20)), 1);
    EXPECT_TRUE(Poisoned(fill.GetBuffer()));

    CGradientVBO grad;
    grad.Set(CKTRect(0, 0, 4, 4), 0x010203, 0x040506, 0x070809, 0x0a0b0c);
    std::vector<uint8_t> b = ReadBytes(grad.GetBuffer());
    ASSERT_EQ(b.size(), 64u);
    // Strip order: top-left, bottom-left, top-right, bottom-right; bytes r, g, b, 255.
    const uint8_t want[4][4] = {{3, 2, 1, 255}, {9, 8, 7, 255}, {6, 5, 4, 255}, {12, 11, 10, 255}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&b[16 * i + 12], want[i], 4), 0) << i;

    // The first call always builds, even for an empty black rectangle at alpha 0.
    FakeTexture one(1, 1, 1.0f, 1.0f);
    CTextureColorVBO tc;
    tc.Set(CKTRect(0, 0, 0, 0), 0, 0, 0, 0, 0, &one.dib);
    EXPECT_NE(tc.GetBuffer(), -1);
    FakeTexture t(8, 8, 0.5f, 1.0f);
    tc.Set(CKTRect(10, 20, 5, 6), 0x0000ff, 0, 0, 0, 128, &t.dib);
    std::vector<float> v = ReadFloats(tc.GetBuffer());
    ASSERT_EQ(v.size(), 36u);
    // Far edges on the last pixel; colours premultiplied.
    ExpectFloats(std::vector<float>(v.begin(), v.begin() + 9),
                 {10, 20, 0, 0, 0, 128.0f / 255, 0, 0, 128.0f / 255});
    ExpectFloats(std::vector<float>(v.begin() + 27, v.begin() + 32), {14, 25, 0, 0.5f, 1});
    CTextureColorVBO none;
    none.Set(CKTRect(0, 0, 4, 4), 0, 0, 0, 0, 255, nullptr);
    EXPECT_EQ(none.GetBuffer(), -1);

    CAlphaVBO alpha;
    alpha.Set(10, 20, 100, 50);
    v = ReadFloats(alpha.GetBuffer());
    ASSERT_EQ(v.size(), 54u);  // 216 bytes
    EXPECT_FLOAT_EQ(v[1], 20.0f);
    EXPECT_FLOAT_EQ(v[8], 0.5f);   // bottom alpha at y = h
    EXPECT_FLOAT_EQ(v[17], 0.5f);
    EXPECT_FLOAT_EQ(v[26], 1.0f);  // top alpha at y = 0

    CCursorVBO cursor;
    cursor.Set(64, 32, 3, 5, 100, 0);
    v = ReadFloats(cursor.GetBuffer());
    ASSERT_EQ(v.size(), 54u * 9);  // 1944 bytes
    EXPECT_FLOAT_EQ(v[5], 1.0f);                 // grey at the top edge: 100 %
    EXPECT_FLOAT_EQ(v[9 * 1 + 0], 8.0f);         // first cell ends at the border c + d
    EXPECT_FLOAT_EQ(v[9 * 1 + 3], 8.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[9 * 53 + 5], 0.0f);        // last vertex at the bottom edge
}

TEST_F(GLBuffers, DeleteQueueBatchesSixtyFour) {
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    std::vector<int> names;
    for (int i = 0; i < 65; ++i) {
        int b = -1;
        const float f = 1.0f;
        UploadVertexBuffer(b, &f, sizeof f);
        names.push_back(b);
    }
    q->QueueDeleteBuffer(-1);
    EXPECT_EQ(q->PendingBuffers(), 0);
    for (int i = 0; i < 64; ++i) q->QueueDeleteBuffer(names[size_t(i)]);
    EXPECT_EQ(q->PendingBuffers(), 64);
    EXPECT_TRUE(glIsBuffer(GLuint(names[0])));  // nothing deleted before the batch is full
    q->QueueDeleteBuffer(names[64]);
    EXPECT_EQ(q->PendingBuffers(), 1);
    EXPECT_FALSE(glIsBuffer(GLuint(names[0])));
    EXPECT_FALSE(glIsBuffer(GLuint(names[63])));
    EXPECT_TRUE(glIsBuffer(GLuint(names[64])));

    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    q->QueueDeleteTexture(int(tex));
    EXPECT_EQ(q->PendingTextures(), 1);
    q->FlushDeletes();
    EXPECT_EQ(q->PendingBuffers(), 0);
    EXPECT_EQ(q->PendingTextures(), 0);
    EXPECT_FALSE(glIsBuffer(GLuint(names[64])));
    EXPECT_FALSE(glIsTexture(tex));

    // A buffer object that never built hands -1, which is ignored.
    { CFillRectVBO unused; }
    EXPECT_EQ(q->PendingBuffers(), 0);
}

TEST_F(GLBuffers, NamesOfAContextThatIsGoneAreNeverFlushed) {
    // Names queued for a context that has gone may belong to the next one by then: they are
    // forgotten, whatever list they wait in.
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    std::vector<int> buffers(CGLDeleteQueue::kBatch + 2, -1);
    const float f = 1.0f;
    for (int& b : buffers) UploadVertexBuffer(b, &f, sizeof f);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint prog = glCreateProgram();
    std::thread([&] {
        for (int b : buffers) q->QueueDeleteBuffer(b);
        q->QueueDeleteTexture(int(tex));
        q->QueueDeleteProgram(prog);
    }).join();
    EXPECT_EQ(q->PendingBuffers(), int(buffers.size()));
    q->DiscardAll();
    EXPECT_EQ(q->PendingBuffers(), 0);
    EXPECT_EQ(q->PendingTextures(), 0);
    EXPECT_EQ(q->PendingPrograms(), 0);
    q->FlushDeletes();
    for (int b : buffers) EXPECT_TRUE(glIsBuffer(GLuint(b)));
    EXPECT_TRUE(glIsTexture(tex));
    EXPECT_TRUE(glIsProgram(prog));
    for (int b : buffers) {
        const GLuint n = GLuint(b);
        glDeleteBuffers(1, &n);
    }
    glDeleteTextures(1, &tex);
    glDeleteProgram(prog);
}

TEST_F(GLBuffers, NamesFromOtherThreadsWaitForTheRenderThreadsFlush) {
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    // More buffers than one batch holds, so that some go to the overflow list.
    std::vector<int> buffers(CGLDeleteQueue::kBatch + 6, -1);
    const float f = 1.0f;
    for (int& b : buffers) UploadVertexBuffer(b, &f, sizeof f);
    std::vector<GLuint> textures(4);
    glGenTextures(GLsizei(textures.size()), textures.data());
    for (GLuint t : textures) glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint dibTexture = NewGLDIBTexture(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const int size[2] = {4, 4};
    CGLDIB* dib = new CGLDIB(dibTexture, size, size);

    unsigned long before = AssertionCount();
    // Two threads at once: buffers from one, textures and a texture wrapper from the other.
    std::thread one([&] {
        for (int b : buffers) q->QueueDeleteBuffer(b);
    });
    std::thread two([&] {
        q->QueueDeleteTexture(int(textures[0]));
        q->QueueDeleteTexture(-1);
        DeleteTextureNow(textures[1]);
        DeleteTextureNow(0);
        dib->Release();
    });
    one.join();
    two.join();
    EXPECT_EQ(AssertionCount(), before);
    EXPECT_EQ(q->PendingBuffers(), int(buffers.size()));
    EXPECT_EQ(q->PendingTextures(), 3);
    // Nothing is deleted off the render thread.
    for (int b : buffers) EXPECT_TRUE(glIsBuffer(GLuint(b)));
    EXPECT_TRUE(glIsTexture(textures[0]));
    EXPECT_TRUE(glIsTexture(textures[1]));
    EXPECT_TRUE(glIsTexture(dibTexture));

    // A flush needs the context: another thread's is refused and keeps everything.
    std::thread([&] { q->FlushDeletes(); }).join();
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(q->PendingBuffers(), int(buffers.size()));

    // On the render thread a full batch goes at once; the overflow waits for the flush.
    int extra = -1;
    UploadVertexBuffer(extra, &f, sizeof f);
    q->QueueDeleteBuffer(extra);
    EXPECT_FALSE(glIsBuffer(GLuint(buffers[0])));
    EXPECT_FALSE(glIsBuffer(GLuint(buffers[CGLDeleteQueue::kBatch - 1])));
    EXPECT_TRUE(glIsBuffer(GLuint(buffers.back())));
    EXPECT_TRUE(glIsBuffer(GLuint(extra)));
    q->QueueDeleteTexture(int(textures[2]));
    q->FlushDeletes();
    EXPECT_EQ(q->PendingBuffers(), 0);
    EXPECT_EQ(q->PendingTextures(), 0);
    for (int b : buffers) EXPECT_FALSE(glIsBuffer(GLuint(b)));
    EXPECT_FALSE(glIsBuffer(GLuint(extra)));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(glIsTexture(textures[size_t(i)])) << i;
    EXPECT_FALSE(glIsTexture(dibTexture));
    EXPECT_TRUE(glIsTexture(textures[3]));
    // On the render thread the deletion is at once.
    DeleteTextureNow(textures[3]);
    EXPECT_FALSE(glIsTexture(textures[3]));
    EXPECT_EQ(q->PendingTextures(), 0);
    EXPECT_EQ(AssertionCount(), before + 1);
}
