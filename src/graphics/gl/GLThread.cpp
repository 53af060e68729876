/*
 * Keeps the render thread's id and the texture side limit in atomics, so that any thread can ask
 * for either without a lock.
 */
#include "graphics/gl/GLThread.h"

#include <epoxy/gl.h>

#include <atomic>
#include <thread>

namespace {
std::atomic<std::thread::id> g_glThread{std::thread::id()};
std::atomic<int> g_maxTextureSide{0};
std::atomic<int> g_textureSideCap{0};
}

void SetGLThread() {
    g_glThread.store(std::this_thread::get_id());
    // Called every frame: the limit is read once; every context here comes from one driver.
    if (g_maxTextureSide.load(std::memory_order_relaxed) == 0) {
        GLint side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
        // Storing 0 leaves the limit unread, so the next call queries again.
        g_maxTextureSide.store(side > 0 ? side : 0);
    }
}

void ClearGLThread() { g_glThread.store(std::thread::id()); }

bool OnGLThread() {
    std::thread::id t = g_glThread.load();
    return t != std::thread::id() && t == std::this_thread::get_id();
}

int GLMaxTextureSide() {
    const int side = g_maxTextureSide.load(), cap = g_textureSideCap.load();
    // The cap counts even while the limit is unknown: cap 2048 gives 2048 with side 0, but 1024
    // with side 1024.
    return cap > 0 && (side == 0 || cap < side) ? cap : side;
}

void SetGLTextureSideCap(int side) { g_textureSideCap.store(side > 0 ? side : 0); }
