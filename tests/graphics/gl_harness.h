// Headless GL for tests and benchmarks: a desktop GL compatibility context made with EGL on
// Mesa's software rasterizer, rendering into a pbuffer that is read back with glReadPixels.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

class CGLHarness {
public:
    // Makes the one process-wide context (first call) of at least width x height and makes it
    // current on the calling thread, which becomes the render thread. Returns null on failure
    // and leaves the reason in Error().
    static CGLHarness* Get(int width = 256, int height = 256);
    static const std::string& Error();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool MakeCurrent();
    void ReleaseCurrent();

    // Viewport over the whole surface, cleared to the colour (r | g<<8 | b<<16 | a<<24).
    void Clear(uint32_t rgba = 0);
    // Pixels in top-down rows (row 0 is the top of the picture), bytes R, G, B, A in memory.
    std::vector<uint32_t> ReadPixels(int x, int y, int w, int h);
    uint32_t Pixel(int x, int y);

    // A texture (linear, clamp to edge) of w x h texels from rows of tightly packed pixels.
    static GLuint MakeTexture(int w, int h, const void* pixels, GLenum format = GL_RGBA);

    // Matrix that maps pixel coordinates (0,0 top left .. width,height) onto the viewport.
    void PixelMatrix(float* m) const;

    CGLHarness(const CGLHarness&) = delete;
    CGLHarness& operator=(const CGLHarness&) = delete;

private:
    CGLHarness() = default;
    bool Init(int width, int height);

    void* m_display = nullptr;
    void* m_surface = nullptr;
    void* m_context = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// Channel helpers for read-back pixels.
inline int PixR(uint32_t p) { return int(p & 0xff); }
inline int PixG(uint32_t p) { return int((p >> 8) & 0xff); }
inline int PixB(uint32_t p) { return int((p >> 16) & 0xff); }
inline int PixA(uint32_t p) { return int(p >> 24); }
