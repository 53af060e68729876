/*
 * Keeps one software-rendered OpenGL context for the whole process and lets tests draw into it and
 * read the result back. The first Get builds the EGL display, pbuffer and context through Init and
 * keeps the object in g_harness; later calls make that same context current again, so GL state set
 * by one test carries over to the next. Pixel coordinates start at the top left: PixelMatrix flips
 * y on the way in and ReadPixels flips the rows on the way out.
 */
#include "graphics/gl_harness.h"

#include <epoxy/egl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/gl/GLThread.h"

namespace {
std::string g_error;
CGLHarness* g_harness = nullptr;
}  // namespace

const std::string& CGLHarness::Error() { return g_error; }

CGLHarness* CGLHarness::Get(int width, int height) {
    if (g_harness) {
        // The first caller fixes the pbuffer's size: after a 256 x 256 start, a request for 128 x
        // 128 gets the larger surface and one for 512 x 256 gets null.
        if (width > g_harness->m_width || height > g_harness->m_height) {
            g_error = "harness already made with a smaller surface";
            return nullptr;
        }
        return g_harness->MakeCurrent() ? g_harness : nullptr;
    }
    // Never a hardware driver: results must not depend on the machine.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto* h = new CGLHarness;
    if (!h->Init(width, height)) {
        delete h;
        return nullptr;
    }
    g_harness = h;  // lives until the process ends, like a window's context
    return h;
}

bool CGLHarness::Init(int width, int height) {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY) {
        g_error = "no surfaceless EGL display (is libegl-mesa0 installed?)";
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) {
        g_error = "eglInitialize failed";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        g_error = "desktop OpenGL is not available through EGL";
        return false;
    }
    // EGL takes the sizes as minimums, so a config with 8 stencil bits answers the request for 1.
    const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                            EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_STENCIL_SIZE, 1, EGL_DEPTH_SIZE, 24,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(dpy, attrs, &config, 1, &count) || count < 1) {
        g_error = "no RGBA8 + stencil pbuffer config";
        return false;
    }
    const EGLint surfAttrs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surf = eglCreatePbufferSurface(dpy, config, surfAttrs);
    if (surf == EGL_NO_SURFACE) {
        g_error = "eglCreatePbufferSurface failed";
        return false;
    }
    // A compatibility context: the shaders are GLSL 1.10 without a version line.
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctxAttrs);
    if (ctx == EGL_NO_CONTEXT) {
        g_error = "eglCreateContext (OpenGL 2.1) failed";
        return false;
    }
    // Stored before MakeCurrent, which reads them; the GL queries further down need the context
    // current.
    m_display = dpy;
    m_surface = surf;
    m_context = ctx;
    m_width = width;
    m_height = height;
    if (!MakeCurrent()) {
        g_error = "eglMakeCurrent failed";
        return false;
    }
    if (epoxy_gl_version() < 21 || epoxy_is_desktop_gl() == 0) {
        g_error = "context is not desktop OpenGL 2.1 or later";
        return false;
    }
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    if (stencil < 1) {
        g_error = "context has no stencil bits";
        return false;
    }
    return true;
}

bool CGLHarness::MakeCurrent() {
    if (!eglMakeCurrent(m_display, m_surface, m_surface, m_context)) return false;
    SetGLThread();
    return true;
}

void CGLHarness::ReleaseCurrent() {
    // The reverse of MakeCurrent: the thread gives up its mark while it still holds the context.
    ClearGLThread();
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void CGLHarness::Clear(uint32_t rgba) {
    glViewport(0, 0, m_width, m_height);
    // glClear stops at the scissor box, so a scissor test left enabled by an earlier draw would
    // keep old pixels outside it.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glClearColor(PixR(rgba) / 255.0f, PixG(rgba) / 255.0f, PixB(rgba) / 255.0f, PixA(rgba) / 255.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<uint32_t> CGLHarness::ReadPixels(int x, int y, int w, int h) {
    std::vector<uint32_t> bottomUp(size_t(w) * size_t(h));
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL counts rows from the bottom: on a 256-high surface, y = 10 and h = 20 start at row 226.
    // The rows arrive bottom first, so the loop below copies row h - 1 - r to row r.
    glReadPixels(x, m_height - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint32_t> out(bottomUp.size());
    for (int r = 0; r < h; ++r)
        std::memcpy(&out[size_t(r) * w], &bottomUp[size_t(h - 1 - r) * w], size_t(w) * 4);
    return out;
}

uint32_t CGLHarness::Pixel(int x, int y) { return ReadPixels(x, y, 1, 1)[0]; }

void CGLHarness::PixelMatrix(float* m) const {
    for (int i = 0; i < 16; ++i) m[i] = 0.0f;
    // Column-major: x' = 2x / width - 1 and y' = 1 - 2y / height. At width 256, x = 64 lands on
    // -0.5; y = 0 lands on 1, the top.
    m[0] = 2.0f / float(m_width);
    m[5] = -2.0f / float(m_height);
    m[10] = -1.0f;
    m[12] = -1.0f;
    m[13] = 1.0f;
    m[15] = 1.0f;
}

GLuint CGLHarness::MakeTexture(int w, int h, const void* pixels, GLenum format) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // No mipmap levels are uploaded; GL's default minifying filter needs them and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Rows have no padding: five texels of a one-byte format take 5 bytes, where the default
    // alignment of 4 would step 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return t;
}
