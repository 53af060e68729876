// The renderer's matrices against GLM, which implements the same GL conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "graphics/gl/Matrix.h"

namespace {

// A few float steps relative to the size of the matrix's elements: a difference in the last
// bits of a large element is rounding, not a fault.
::testing::AssertionResult Near(const float* got, const glm::mat4& want, float steps = 8.0f) {
    const float* w = glm::value_ptr(want);
    // The tolerance grows with the largest element of either matrix: an entry of 300 allows 8 *
    // FLT_EPSILON * 300, about 0.00029. Starting at 1 keeps it from shrinking towards nothing for
    // small matrices.
    float scale = 1.0f;
    for (int i = 0; i < 16; ++i) scale = std::max({scale, std::fabs(got[i]), std::fabs(w[i])});
    // The test is a negated <=, so a NaN in either matrix fails instead of slipping through.
    // Elements are column-major: 13 is row 1, column 3, the y translation.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(got[i] - w[i]) <= steps * FLT_EPSILON * scale))
            return ::testing::AssertionFailure()
                   << "element " << i << " (row " << i % 4 << ", col " << i / 4 << "): " << got[i]
                   << " vs " << w[i];
    return ::testing::AssertionSuccess();
}

glm::mat4 Sample() {
    // Not symmetric, with a translation, so that order and transposition faults show.
    glm::mat4 m(1.0f);
    // Each GLM call multiplies on the right, so a point is scaled first, then turned, then moved.
    m = glm::translate(m, glm::vec3(12.5f, -300.0f, 7.0f));
    m = glm::rotate(m, 0.3f, glm::normalize(glm::vec3(1.0f, 2.0f, -0.5f)));
    m = glm::scale(m, glm::vec3(2.0f, 0.5f, 3.0f));
    return m;
}

float Rad(float deg) { return float(double(deg) * 0.017453292519943295); }

}  // namespace

TEST(Matrix, ProjectionsMatchGLM) {
    struct Case {
        float l, r, b, t, n, f;
    } cases[] = {
        {-1, 1, -1, 1, 1, 10},
        {-512, 512, 144, -144, 1.5f, 1000},  // the main window's downward y
        {-3, 7, -2, 5, 0.1f, 4000},
    };
    // Only the last case is off centre: (r + l) / (r - l) is 4 / 10 there and 0 in the others, so
    // a wrong sign in that term shows only with it.
    for (const Case& c : cases) {
        float m[16];
        MatrixFrustum(m, c.l, c.r, c.b, c.t, c.n, c.f);
        EXPECT_TRUE(Near(m, glm::frustum(c.l, c.r, c.b, c.t, c.n, c.f)));
        // Ortho takes the top before the bottom.
        MatrixOrtho(m, c.l, c.r, c.t, c.b, c.n, c.f);
        EXPECT_TRUE(Near(m, glm::ortho(c.l, c.r, c.b, c.t, c.n, c.f)));
    }
}

TEST(Matrix, LookAtMatchesGLM) {
    struct Case {
        glm::vec3 eye, centre, up;
    } cases[] = {
        {{0, 0, 1.5f}, {0, 0, -5}, {0, 1, 0}},
        {{512, 288, 1000}, {512, 288, 0}, {0, -1, 0}},
        {{3, -4, 5}, {-1, 2, 0.5f}, {0.2f, 1, 0.1f}},
        {{1000, 900, -800}, {0, 0, 0}, {0, 0, 1}},
    };
    // The up vector need not be of unit length or perpendicular to the view: in the third case it
    // is neither. In the second it points down, for a y axis that runs downwards.
    for (const Case& c : cases) {
        float m[16];
        MatrixLookAt(m, c.eye.x, c.eye.y, c.eye.z, c.centre.x, c.centre.y, c.centre.z, c.up.x,
                     c.up.y, c.up.z);
        EXPECT_TRUE(Near(m, glm::lookAt(c.eye, c.centre, c.up)));
    }
    // Looking down -z from (0, 0, 1.5) is the identity followed by a move of -1.5 along z.
    float m[16];
    MatrixLookAt(m, 0, 0, 1.5f, 0, 0, -5, 0, 1, 0);
    EXPECT_TRUE(Near(m, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -1.5f))));
}

TEST(Matrix, SourceThenDestinationFamilyMatchesGLM) {
    glm::mat4 src = Sample();
    const float* s = glm::value_ptr(src);
    float d[16];
    // Zero must reproduce the source; 720.5 is two full turns and half a degree, so angles past
    // one turn count too.
    for (float deg : {0.0f, 30.0f, 90.0f, -135.0f, 720.5f}) {
        MatrixRotateX(s, d, deg);
        EXPECT_TRUE(Near(d, glm::rotate(src, Rad(deg), glm::vec3(1, 0, 0)))) << deg;
        MatrixRotateY(s, d, deg);
        EXPECT_TRUE(Near(d, glm::rotate(src, Rad(deg), glm::vec3(0, 1, 0)))) << deg;
        MatrixRotateZ(s, d, deg);
        EXPECT_TRUE(Near(d, glm::rotate(src, Rad(deg), glm::vec3(0, 0, 1)))) << deg;
    }
    MatrixTranslate(s, d, 100.0f, -20.0f, 3.0f);
    EXPECT_TRUE(Near(d, glm::translate(src, glm::vec3(100, -20, 3))));
    MatrixScale(s, d, 1.25f, -2.0f, 0.001f);
    EXPECT_TRUE(Near(d, glm::scale(src, glm::vec3(1.25f, -2.0f, 0.001f))));

    float m[16];
    std::memcpy(m, s, sizeof m);
    // The move must pass through the sample's own turn and scale, as a multiplication on the right
    // does, and not be added straight to elements 12 to 14.
    MatrixTranslateInPlace(m, 5.0f, 6.0f, -7.0f);
    EXPECT_TRUE(Near(m, glm::translate(src, glm::vec3(5, 6, -7))));

    // Destination equal to the source is safe.
    std::memcpy(m, s, sizeof m);
    MatrixRotateZ(m, m, 40.0f);
    EXPECT_TRUE(Near(m, glm::rotate(src, Rad(40.0f), glm::vec3(0, 0, 1))));
}

TEST(Matrix, RotateXTurnsAxesCounterClockwise) {
    // MatrixTransformPoint fills sixteen floats, so p needs room for them all and not just four.
    float id[16], m[16], p[16];
    MatrixIdentity(id);
    MatrixRotateX(id, m, 90.0f);
    // Fixed numbers in place of GLM: a quarter turn takes +y to +z, and +z to -y.
    MatrixTransformPoint(p, m, {0, 1, 0});
    EXPECT_NEAR(p[1], 0.0f, 1e-6f);
    EXPECT_NEAR(p[2], 1.0f, 1e-6f);
    MatrixTransformPoint(p, m, {0, 0, 1});
    EXPECT_NEAR(p[1], -1.0f, 1e-6f);
    EXPECT_NEAR(p[2], 0.0f, 1e-6f);
}

TEST(Matrix, MultiplyMatchesGLMAndToleratesAliasing) {
    glm::mat4 a = Sample();
    glm::mat4 b = glm::frustum(-512.0f, 512.0f, 144.0f, -144.0f, 1.5f, 1000.0f);
    float out[16];
    // With column vectors a * b applies b first; these two do not commute, so swapped operands
    // would fail.
    MatrixMultiply(out, glm::value_ptr(a), glm::value_ptr(b));
    EXPECT_TRUE(Near(out, a * b));

    float x[16], y[16];
    std::memcpy(x, glm::value_ptr(a), sizeof x);
    std::memcpy(y, glm::value_ptr(b), sizeof y);
    // A product written straight into x would read elements it had already replaced. The call
    // destroys its operand, so x is loaded again before the next one.
    MatrixMultiply(x, x, y);  // out is a
    EXPECT_TRUE(Near(x, a * b));
    std::memcpy(x, glm::value_ptr(a), sizeof x);
    MatrixMultiply(y, x, y);  // out is b
    EXPECT_TRUE(Near(y, a * b));
    std::memcpy(x, glm::value_ptr(a), sizeof x);
    MatrixMultiply(x, x, x);  // all three
    EXPECT_TRUE(Near(x, a * a));
}

TEST(Matrix, RotateLine) {
    glm::mat4 src = Sample();
    const float* s = glm::value_ptr(src);
    float d[16], ref[16];
    // About the x axis by theta: the same as RotateX by -theta.
    for (float deg : {15.0f, 90.0f, -200.0f}) {
        MatrixRotateLine(s, d, deg, {0, 0, 0}, {1, 0, 0});
        MatrixRotateX(s, ref, -deg);
        glm::mat4 r = glm::make_mat4(ref);
        EXPECT_TRUE(Near(d, r)) << deg;
    }
    // A line through the origin in any direction: the turn by -theta about it.
    glm::vec3 dir(1.0f, -2.0f, 0.5f);
    // The two points lie about 2.29 apart, so the function has to normalise the direction itself;
    // GLM is handed a unit axis.
    MatrixRotateLine(s, d, 33.0f, {0, 0, 0}, {dir.x, dir.y, dir.z});
    EXPECT_TRUE(Near(d, glm::rotate(src, Rad(-33.0f), glm::normalize(dir))));

    // A line off the origin keeps its points in place.
    glm::vec3 p0(10.0f, 20.0f, -5.0f), p1(10.0f, 21.0f, -4.0f);
    float id[16], m[16], p[16];
    MatrixIdentity(id);
    MatrixRotateLine(id, m, 70.0f, {p0.x, p0.y, p0.z}, {p1.x, p1.y, p1.z});
    // Read from the right: move p0 to the origin, turn about the line's direction, move back.
    glm::mat4 want = glm::translate(glm::mat4(1.0f), p0) *
                     glm::rotate(glm::mat4(1.0f), Rad(-70.0f), glm::normalize(p1 - p0)) *
                     glm::translate(glm::mat4(1.0f), -p0);
    EXPECT_TRUE(Near(m, want, 16.0f));
    // p1 lies on the axis, so it must come back unchanged whatever the angle.
    MatrixTransformPoint(p, m, {p1.x, p1.y, p1.z});
    EXPECT_NEAR(p[0], p1.x, 1e-4f);
    EXPECT_NEAR(p[1], p1.y, 1e-4f);
    EXPECT_NEAR(p[2], p1.z, 1e-4f);
}

TEST(Matrix, TransformPointClearsTheRestAndKeepsW) {
    glm::mat4 m = glm::frustum(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 10.0f) * Sample();
    float out[16];
    // A filler other than zero, so that an element the function leaves alone fails the zero check
    // below.
    for (float& f : out) f = 99.0f;
    MatrixTransformPoint(out, glm::value_ptr(m), {3.0f, -4.0f, 5.0f});
    // The expected w is minus the view-space z and not 1: the result is compared before any
    // perspective divide.
    glm::vec4 want = m * glm::vec4(3.0f, -4.0f, 5.0f, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], want[i], 1e-4f * std::max(1.0f, std::fabs(want[i])));
    for (int i = 4; i < 16; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(Matrix, Vectors) {
    Vector3 z = {0, 0, 0};
    // A zero vector has no direction; dividing by its length would give NaN, so it must come back
    // as it was.
    Vec3Normalize(z);
    EXPECT_EQ(z.x, 0.0f);
    EXPECT_EQ(z.y, 0.0f);
    EXPECT_EQ(z.z, 0.0f);
    Vector3 v = {3, 0, -4};
    Vec3Normalize(v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, -0.8f);
    Vector3 a = {1, 2, 3}, b = {-4, 5, 0.5f}, c;
    Vec3Cross(a, b, c);
    glm::vec3 g = glm::cross(glm::vec3(1, 2, 3), glm::vec3(-4, 5, 0.5f));
    EXPECT_FLOAT_EQ(c.x, g.x);
    EXPECT_FLOAT_EQ(c.y, g.y);
    EXPECT_FLOAT_EQ(c.z, g.z);
    // The z component, a.x * b.y - a.y * b.x = 5 + 8 = 13, needs the original x and y of a, so it
    // comes out wrong if they are overwritten first.
    Vec3Cross(a, b, a);  // output aliasing an input
    EXPECT_FLOAT_EQ(a.x, g.x);
    EXPECT_FLOAT_EQ(a.z, g.z);
}
