#include "graphics/gl/GLThread.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<std::thread::id> g_glThread{std::thread::id()};
}

void SetGLThread() { g_glThread.store(std::this_thread::get_id()); }

void ClearGLThread() { g_glThread.store(std::thread::id()); }

bool OnGLThread() {
    std::thread::id t = g_glThread.load();
    return t != std::thread::id() && t == std::this_thread::get_id();
}
