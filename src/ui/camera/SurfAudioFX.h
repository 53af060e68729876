// The waveform surface (type 21): a live line of the microphone (style bit 1: the stream
// server's record processors) or of the received intercom audio (bit 2: its playback
// processors) across the surface, fed by the audio threads and drawn by the render thread.
//
// The vertex array passes between the two through one atomic flag: the audio thread writes
// (and, after a point-count change, reallocates) only while the flag is clear, then sets it
// (release); the render thread reads and uploads only while it is set (acquire), then clears
// it. The render thread makes its buffers again whenever the array's size changed and draws
// only the points its buffers hold. The audio side never takes a lock the session holds:
// a repeating render-thread timer asks for the frame.
#pragma once

#include "media/RTSPServer.h"
#include "ui/Surf.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CSurfAudioFX : public CSurf, public CAudioProcessor {
public:
    static constexpr int kType = 21;
    static constexpr int kMinPoints = 2;
    static constexpr int kMaxPoints = 4096;
    static constexpr int kDefaultPoints = 200;
    static constexpr int kFullScale = 8000;    // a sample of this size reaches the edge
    static constexpr int kFramePeriodMs = 20;  // the timer that asks for frames
    static constexpr uint32_t kStyleRecord = 0x1;
    static constexpr uint32_t kStylePlayback = 0x2;

    CSurfAudioFX(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfAudioFX() override;

    void SetStyle(uint32_t style) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void OnTimer() override;
    void ReleaseTextures() override;

    // One block of 16-bit mono PCM, on an audio thread; rate and bits are not used.
    void OnSamples(const int16_t* samples, int count, int rate, int bits) override;

    int Points() const { return m_points.load(); }
    // A block is waiting for the render thread.
    bool Pending() const { return m_pending.load(std::memory_order_acquire); }
    // The array as the render thread last saw it; tests call it between blocks.
    const std::vector<float>& Vertices() const { return m_vertices; }
    int BufferPoints() const { return m_bufferPoints; }

    int m_colour = 0x0FFFFFFF;
    int m_value1 = 0, m_value2 = 8000;  // carried by the property message, not drawn

private:
    void Register(uint32_t style);
    void DeleteBuffers();

    std::atomic<int> m_points{kDefaultPoints};
    std::atomic<bool> m_pending{false};
    std::vector<float> m_vertices;  // x, y, z per point
    // Render thread only.
    int m_buffers[2] = {-1, -1};
    int m_current = 0;
    int m_bufferPoints = 0;
    bool m_timer = false;
};
