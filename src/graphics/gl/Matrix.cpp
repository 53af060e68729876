/*
 * Builds and combines column-major 4x4 matrices that take a point as a column on their right.
 * Translation, scaling and the rotations each fill a local matrix and hand it to MatrixMultiply as
 * the right factor, so the step added last acts on a point first. MatrixMultiply completes its
 * product in a local array before it writes, which lets callers pass one matrix as both source and
 * destination.
 */
#include "graphics/gl/Matrix.h"

#include <cmath>
#include <cstring>

namespace {

float Radians(float degrees) { return float(double(degrees) * 0.017453292519943295); }

void MultiplyInto(const float* src, float* dst, const float* b) { MatrixMultiply(dst, src, b); }

// The three axis rotations differ only in the plane turned: from axis a towards axis b
// (y to z for x, z to x for y, x to y for z).
void RotatePlane(const float* src, float* dst, float degrees, int a, int b) {
    float r = Radians(degrees), c = std::cos(r), s = std::sin(r);
    float t[16];
    MatrixIdentity(t);
    // For a = 0, b = 1 this sets elements 0, 1, 4 and 5, and 90 degrees takes (1, 0) to (0, 1).
    t[a * 5] = c;
    t[a * 4 + b] = s;
    t[b * 4 + a] = -s;
    t[b * 5] = c;
    MultiplyInto(src, dst, t);
}

}  // namespace

void MatrixIdentity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void MatrixMultiply(float* out, const float* a, const float* b) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

void MatrixTransformPoint(float* out, const float* m, Vector3 p) {
    float r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * p.x + m[4 + row] * p.y + m[8 + row] * p.z + m[12 + row];
    // This clears a whole matrix, so out needs room for 16 floats, not four. The result is already
    // complete in r, so out may be m itself.
    std::memset(out, 0, 16 * sizeof(float));
    std::memcpy(out, r, sizeof r);
}

void MatrixOrtho(float* m, float x0, float x1, float y0, float y1, float zNear, float zFar) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f / (x1 - x0);
    // The divisor is y0 - y1 so that y grows downwards: with y0 = 0 and y1 = 480, y = 0 maps to 1
    // and y = 480 to -1.
    m[5] = 2.0f / (y0 - y1);
    m[10] = -2.0f / (zFar - zNear);
    m[12] = -(x0 + x1) / (x1 - x0);
    m[13] = -(y0 + y1) / (y0 - y1);
    m[14] = -(zNear + zFar) / (zFar - zNear);
    m[15] = 1.0f;
}

void MatrixFrustum(float* m, float left, float right, float bottom, float top, float zNear,
                   float zFar) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f * zNear / (right - left);
    m[5] = 2.0f * zNear / (top - bottom);
    m[8] = (right + left) / (right - left);
    m[9] = (top + bottom) / (top - bottom);
    m[10] = -(zFar + zNear) / (zFar - zNear);
    // Puts -z into w, so the later division by w shrinks what is farther away. With zNear 1 and
    // zFar 3, z = -1 gives depth -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
    m[11] = -1.0f;
    m[14] = -2.0f * zFar * zNear / (zFar - zNear);
}

void Vec3Normalize(Vector3& v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len != 0.0f) {
        v.x /= len;
        v.y /= len;
        v.z /= len;
    }
}

void Vec3Cross(const Vector3& a, const Vector3& b, Vector3& out) {
    Vector3 r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    out = r;
}

void MatrixLookAt(float* m, float eyeX, float eyeY, float eyeZ, float centreX, float centreY,
                  float centreZ, float upX, float upY, float upZ) {
    Vector3 f = {centreX - eyeX, centreY - eyeY, centreZ - eyeZ};
    Vec3Normalize(f);
    Vector3 up = {upX, upY, upZ};
    Vector3 s, u;
    // up must not be parallel to the view direction: s would be zero, Vec3Normalize would leave it
    // so, and x and y would collapse.
    Vec3Cross(f, up, s);
    Vec3Normalize(s);
    Vec3Cross(s, f, u);
    Vec3Normalize(u);
    float r[16] = {s.x, u.x, -f.x, 0.0f, s.y, u.y, -f.y, 0.0f, s.z, u.z, -f.z, 0.0f,
                   0.0f, 0.0f, 0.0f, 1.0f};
    // The translation is the right factor, so the eye moves to the origin before the axes are
    // turned.
    MatrixTranslate(r, m, -eyeX, -eyeY, -eyeZ);
}

void MatrixTranslateInPlace(float* m, float x, float y, float z) { MatrixTranslate(m, m, x, y, z); }

void MatrixTranslate(const float* src, float* dst, float x, float y, float z) {
    float t[16];
    MatrixIdentity(t);
    t[12] = x;
    t[13] = y;
    t[14] = z;
    MultiplyInto(src, dst, t);
}

void MatrixScale(const float* src, float* dst, float x, float y, float z) {
    float t[16];
    MatrixIdentity(t);
    t[0] = x;
    t[5] = y;
    t[10] = z;
    MultiplyInto(src, dst, t);
}

void MatrixRotateX(const float* src, float* dst, float degrees) { RotatePlane(src, dst, degrees, 1, 2); }

void MatrixRotateY(const float* src, float* dst, float degrees) { RotatePlane(src, dst, degrees, 2, 0); }

void MatrixRotateZ(const float* src, float* dst, float degrees) { RotatePlane(src, dst, degrees, 0, 1); }

void MatrixRotateLine(const float* src, float* dst, float degrees, Vector3 p0, Vector3 p1) {
    Vector3 d = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    // p0 and p1 must differ: a zero direction empties the 3x3 part, and every point lands on p0.
    Vec3Normalize(d);
    float th = Radians(degrees), C = std::cos(th), S = std::sin(th);
    float a = p0.x, b = p0.y, c = p0.z, u = d.x, v = d.y, w = d.z;
    // For a line along +z and 90 degrees, L[1] = -w * S = -1, so (1, 0) goes to (0, -1), opposite
    // to MatrixRotateZ.
    float u2 = u * u, v2 = v * v, w2 = w * w, K = 1.0f - C;
    // The rows of the axis-angle matrix stored as columns: the turn by -degrees.
    float L[16] = {u2 + (v2 + w2) * C, u * v * K - w * S, u * w * K + v * S, 0.0f,
                   u * v * K + w * S, v2 + (u2 + w2) * C, v * w * K - u * S, 0.0f,
                   u * w * K - v * S, v * w * K + u * S, w2 + (u2 + v2) * C, 0.0f,
                   0.0f, 0.0f, 0.0f, 1.0f};
    // The line through p0 stays fixed: translation p0 - R * p0, in 12..14 where it belongs.
    L[12] = a - (L[0] * a + L[4] * b + L[8] * c);
    L[13] = b - (L[1] * a + L[5] * b + L[9] * c);
    L[14] = c - (L[2] * a + L[6] * b + L[10] * c);
    MultiplyInto(src, dst, L);
}
