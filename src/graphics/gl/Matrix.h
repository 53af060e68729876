// 4x4 matrices of the renderer: 16 floats in column-major order (element of row r, column c at
// c*4 + r; translation in 12..14), uploaded to "u_MVPMatrix" as they are. Angles in degrees.
#pragma once

typedef float Matrix4[16];

struct Vector3 {
    float x, y, z;
};

void MatrixIdentity(float* m);
// out = a x b. out may be a or b: the product is formed aside first.
void MatrixMultiply(float* out, const float* a, const float* b);
// out[0..3] = m x (x, y, z, 1), out[4..15] = 0; no division by w.
void MatrixTransformPoint(float* out, const float* m, Vector3 p);
// glOrtho with left x0, right x1, top y0, bottom y1.
void MatrixOrtho(float* m, float x0, float x1, float y0, float y1, float zNear, float zFar);
// glFrustum.
void MatrixFrustum(float* m, float left, float right, float bottom, float top, float zNear,
                   float zFar);
// Unit length; a zero vector stays as it is.
void Vec3Normalize(Vector3& v);
void Vec3Cross(const Vector3& a, const Vector3& b, Vector3& out);
// gluLookAt.
void MatrixLookAt(float* m, float eyeX, float eyeY, float eyeZ, float centreX, float centreY,
                  float centreZ, float upX, float upY, float upZ);

// m = m x T(x, y, z).
void MatrixTranslateInPlace(float* m, float x, float y, float z);
// The "src, dst" family: dst = src x (translation | scale | rotation); dst may equal src.
void MatrixTranslate(const float* src, float* dst, float x, float y, float z);
void MatrixScale(const float* src, float* dst, float x, float y, float z);
void MatrixRotateX(const float* src, float* dst, float degrees);
void MatrixRotateY(const float* src, float* dst, float degrees);
void MatrixRotateZ(const float* src, float* dst, float degrees);
// dst = src x L, L turning by -degrees about the line from p0 towards p1.
void MatrixRotateLine(const float* src, float* dst, float degrees, Vector3 p0, Vector3 p1);
