#include "ui/camera/SurfAudioFX.h"

#include <epoxy/gl.h>

#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"

#include <algorithm>
#include <cstring>

CSurfAudioFX::CSurfAudioFX(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, kType)
{
}

CSurfAudioFX::~CSurfAudioFX()
{
    Register(0);
    DeleteBuffers();
}

void CSurfAudioFX::Register(uint32_t style)
{
    // The server's lists have their own lock: a block being delivered ends before a removal.
    if (CRTSPServer* server = GetRTSPServer()) {
        if (style & kStyleRecord)
            server->AddRecordProcessor(this);
        else
            server->RemoveRecordProcessor(this);
        if (style & kStylePlayback)
            server->AddPlaybackProcessor(this);
        else
            server->RemovePlaybackProcessor(this);
    }
    const bool wanted = (style & (kStyleRecord | kStylePlayback)) != 0;
    if (wanted && !m_timer && m_host)
        m_host->AddTimer(this, kFramePeriodMs, 1);
    else if (!wanted && m_timer && m_host)
        m_host->RemoveTimers(this);
    m_timer = wanted && m_host;
}

void CSurfAudioFX::SetStyle(uint32_t style)
{
    CSurf::SetStyle(style);
    Register(style);
}

int CSurfAudioFX::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int colour = msg->GetColor24();
    const int value1 = msg->GetInt32();
    const int value2 = msg->GetInt32();
    const int points = msg->GetInt32();
    msg->GetInt32();
    m_colour = colour;
    m_value1 = value1;
    m_value2 = value2;
    // The audio thread makes a new array on its next block; the render thread follows.
    m_points = std::clamp(points, kMinPoints, kMaxPoints);
    return 1;
}

void CSurfAudioFX::OnSamples(const int16_t* samples, int count, int rate, int bits)
{
    (void)rate;
    (void)bits;
    if (!samples || count <= 0)
        return;
    if (m_pending.load(std::memory_order_acquire))
        return;  // the last block is not drawn yet: this one is skipped
    const int n = m_points.load();
    if (m_vertices.size() != size_t(n) * 3)
        m_vertices.assign(size_t(n) * 3, 0.0f);
    const CKTRect r = GetRect(m_host ? m_host->GetCurrentLayout() : 0);
    const int64_t h = std::max(0, r.dy), w = std::max(0, r.dx);
    float* v = m_vertices.data();
    int first;  // the first point that takes a new sample
    const int16_t* from;
    if (n >= count) {
        std::memmove(v, v + size_t(count) * 3, size_t(n - count) * 3 * sizeof(float));
        first = n - count;
        from = samples;
    } else {
        first = 0;
        from = samples + (count - n);
    }
    for (int i = first; i < n; ++i) {
        const int64_t y = h / 2 + (h / 2 * from[i - first]) / kFullScale;
        v[size_t(i) * 3 + 1] = float(std::clamp<int64_t>(y, 0, h));
    }
    for (int i = 0; i < n; ++i) {
        v[size_t(i) * 3] = float(int64_t(i) * w / n);
        v[size_t(i) * 3 + 2] = 0.0f;
    }
    m_pending.store(true, std::memory_order_release);
}

void CSurfAudioFX::OnTimer()
{
    if (m_pending.load(std::memory_order_acquire))
        Invalidate();
}

void CSurfAudioFX::DeleteBuffers()
{
    for (int& b : m_buffers) {
        if (b >= 0)
            CGLDeleteQueue::Instance()->QueueDeleteBuffer(b);
        b = -1;
    }
    m_bufferPoints = 0;
}

void CSurfAudioFX::ReleaseTextures()
{
    // The tree-wide release (20112) runs with the context alive: the names are queued for
    // the render thread, and the next block makes new ones.
    DeleteBuffers();
    CSurf::ReleaseTextures();
}

void CSurfAudioFX::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const bool changed = m_pending.load(std::memory_order_acquire);
    const int arrayPoints = changed ? int(m_vertices.size() / 3) : 0;
    const GLsizeiptr bytes = GLsizeiptr(arrayPoints) * 3 * GLsizeiptr(sizeof(float));
    bool uploadAfter = false;
    if (changed && (m_buffers[0] < 0 || arrayPoints != m_bufferPoints)) {
        // First block, or a new point count: both buffers anew, filled with the whole array.
        DeleteBuffers();
        for (int& b : m_buffers) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            glBindBuffer(GL_ARRAY_BUFFER, name);
            glBufferData(GL_ARRAY_BUFFER, bytes, m_vertices.data(), GL_DYNAMIC_DRAW);
            b = int(name);
        }
        m_bufferPoints = arrayPoints;
        m_current = 0;
        m_pending.store(false, std::memory_order_release);
    } else if (changed) {
        uploadAfter = true;
    }
    if (m_buffers[m_current] >= 0 && m_bufferPoints > 0 && g_pFlatColorShader) {
        glLineWidth(2.0f);
        BuildModelMatrix(matrix, dc);
        g_pFlatColorShader->Draw(m_model, alpha, m_colour, m_buffers[m_current], GL_LINE_STRIP, m_bufferPoints, 12, 0,
                                 BLEND_NORMAL);
        glLineWidth(1.0f);
    }
    if (uploadAfter) {
        // Into the buffer the next frame draws, never the one just drawn.
        m_current ^= 1;
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_buffers[m_current]));
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, m_vertices.data());
        m_pending.store(false, std::memory_order_release);
    }
}
