// Render objects: the GL side of a camera or image surface. Decoder threads hand them frames
// (planar YUV, RGB buffers, bitmaps); the render thread uploads them (UpdateGL) and draws them
// into the surface's rectangle with orientation, crop and zoom. Shared between the owning
// surface and the garbage list by a reference count; the last Release deletes the object.
#pragma once

#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/KTRect.h"
#include "foundation/KTThread.h"
#include "graphics/gl/DecoderBudget.h"

class CKTDibDC;
class CRGBBuf;

// A decoded frame: crop (pixels removed from each side), planes and strides in bytes. U holds
// the interleaved UV plane for NV12.
struct YUVFrame {
    int cropLeft, cropRight, cropTop, cropBottom;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int yStride, uStride, vStride;
    int width, height;
    int marker;  // -1 in frames of a decoder-owned buffer
};

// Orientations of a draw.
enum {
    ORIENT_NORMAL = 0,
    ORIENT_PREVIOUS = 1,  // keep the orientation of the previous draw
    ORIENT_HALF_TURN = 2,
    // YUV only: 3 transposed, 4 a quarter turn counter-clockwise, 5 mirrored left to right.
};

class CRenderObject {
public:
    CRenderObject() = default;
    virtual ~CRenderObject() = default;

    virtual int GetTexture() { return -1; }
    virtual void SetYUVFrame(const YUVFrame* frame) = 0;
    // Takes the buffer or bitmap; the base kind has no use for it.
    virtual void SetRGBBuf(CRGBBuf* buffer);
    virtual void SetDIB(CKTDibDC* bitmap);
    virtual void UpdateGL() = 0;
    virtual void GetSize(int& width, int& height) = 0;
    // params: {alpha, obscure} for YUV, {alpha, mode, colour} for RGB. 1 when drawn.
    virtual int Draw(const CKTRect* rect, int orientation, int ignored, const float* mvp,
                     const int* params) = 0;
    virtual void OnGLContextLost() {}
    virtual int AcceptsFrameSize(int, int) { return 1; }
    virtual int LockDirectFrame(YUVFrame*, int, int) { return 0; }
    virtual void NextDirectFrame() {}
    // Zoom in per mille (1000 or less: none) around a centre in per mille of the shown range.
    virtual void SetZoom(int zoom, int centreX, int centreY);

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetRefCount() const { return m_refCount.load(); }

    CRenderObject(const CRenderObject&) = delete;
    CRenderObject& operator=(const CRenderObject&) = delete;

protected:
    std::atomic<int> m_refCount{1};
    int m_zoomCentreX = 500, m_zoomCentreY = 500;
    int m_zoom = 1000;
    bool m_geometryDirty = false;
};

// Decoded YUV video: three planes (I420, mode 0) or Y and interleaved UV (NV12, mode 1).
// Frames are copied in by the caller's thread under its own serialisation with the render
// thread; nothing here locks. A frame larger than the context's textures is copied scaled
// down to fit them; sizes and crops stay the frame's own.
class CYUVDIB : public CRenderObject {
public:
    explicit CYUVDIB(int planarMode);
    ~CYUVDIB() override;

    void SetYUVFrame(const YUVFrame* frame) override;
    void UpdateGL() override;
    void GetSize(int& width, int& height) override;
    int Draw(const CKTRect* rect, int orientation, int ignored, const float* mvp,
             const int* params) override;
    void OnGLContextLost() override;

    int GetVertexBuffer() const { return m_vbo; }
    GLuint GetYTexture() const { return m_texY; }
    int GetTextureWidth() const { return m_texW; }
    int GetTextureHeight() const { return m_texH; }
    // The luma texture's texels: the frame's layout, or less when it was scaled down.
    int GetPlaneWidth() const { return m_planeW; }
    int GetPlaneHeight() const { return m_planeH; }
    // The copies and the two textures made from them, charged to the decoder budget.
    int64_t ChargedBytes() const { return m_charge.Bytes(); }
    // Bytes the copies of a layout of w x h texels take (the textures take as much again).
    static int64_t CopyBytes(int w, int h) { return int64_t(w) * h + int64_t(w) * ((h + 1) / 2); }

private:
    void DeleteTextures();

    int m_mode;
    // Copies in our own layout: rows of m_planeW luma bytes; (m_planeH + 1) / 2 chroma rows of
    // m_planeW bytes, U and V in pairs (an I420 frame's two planes interleaved).
    std::vector<uint8_t> m_y, m_u;
    int m_crop[4] = {0, 0, 0, 0};
    int m_width = 0, m_height = 0;
    int m_texW = 1, m_texH = 1;  // the frame's layout, which texture coordinates are of
    int m_planeW = 1, m_planeH = 1;  // texels of the copies: the layout, or it scaled to fit
    bool m_haveFrame = false, m_newFrame = false;
    GLuint m_texY = GLuint(-1), m_texUV = GLuint(-1);
    int m_uploadedW = 1, m_uploadedH = 1;
    int m_uploadedPlaneW = 1, m_uploadedPlaneH = 1;
    int m_vbo = -1;
    CKTRect m_vboRect;
    int m_vboOrientation = 0;
    int m_vboCrop[4] = {0, 0, 0, 0};
    int m_vboTexW = 0, m_vboTexH = 0;
    int m_lastOrientation = 0;
    CDecoderCharge m_charge;
    int m_refusedW = 0, m_refusedH = 0;  // the last size refused (traced once)
};

// RGB buffers and bitmaps (JPEG, PNG and GIF images, raw frames). Any thread may hand over
// pixels; the render thread uploads the latest.
class CRGBDIB : public CRenderObject {
public:
    CRGBDIB();
    ~CRGBDIB() override;

    int GetTexture() override { return int(m_texture); }
    void SetYUVFrame(const YUVFrame*) override {}
    void SetRGBBuf(CRGBBuf* buffer) override;
    void SetDIB(CKTDibDC* bitmap) override;
    void UpdateGL() override;
    void GetSize(int& width, int& height) override;
    int Draw(const CKTRect* rect, int orientation, int ignored, const float* mvp,
             const int* params) override;
    void OnGLContextLost() override;

    int GetFlags() const { return m_flags; }
    int GetVertexBuffer() const { return m_vbo; }
    int GetTextureWidth() const { return m_texW; }
    int GetTextureHeight() const { return m_texH; }

private:
    float m_uScale = 1.0f, m_vScale = 1.0f;
    int m_width = 1, m_height = 1;
    int m_bytesPerPixel = 0;
    int m_texW = 0, m_texH = 0;  // texels: the recorded size, or less when it was scaled down
    GLuint m_texture = GLuint(-1);
    int m_vbo = -1;
    CRGBBuf* m_pendingBuf = nullptr;
    CKTDibDC* m_pendingDIB = nullptr;
    CKTCritical m_lock;
    CKTRect m_vboRect;
    int m_vboOrientation = 0;
    float m_vboU = 0.0f, m_vboV = 0.0f;
    int m_flags = 0;  // bit 0: premultiplied alpha
    int m_lastOrientation = 0;
};

// A frame buffer that a decoder can own and decode into.
class CYUVBuffer {
public:
    CYUVBuffer();
    virtual ~CYUVBuffer() = default;
    void Resize(int width, int height);
    YUVFrame frame;

private:
    std::vector<uint8_t> m_y, m_u, m_v;
};

// Platform image textures for hardware-decoded frames: not available here.
struct KHRImageDescriptor {
    uint64_t fields[5];
};
int QueryKHRImageSupport(KHRImageDescriptor* descriptor);
