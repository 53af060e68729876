// The camera frame record handed from the desktop's camera capture to the local stream
// server, and the slot through which the server receives frames while it exists.
#pragma once

#include <cstdint>

struct CameraFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t planeCount = 0;  // 2 for the bi-planar 4:2:0 frames the capture delivers
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int32_t bytesPerRow[3] = {0, 0, 0};
    int32_t planeHeight[3] = {0, 0, 0};
    int32_t rotation = 0;
};

// The record and its pixels are valid only during the call.
class CCameraFrameSink {
public:
    virtual ~CCameraFrameSink() = default;
    virtual void OnCameraFrame(const CameraFrame& frame) = 0;
};

// Installs the sink (null removes it). Removal waits for a frame being delivered, so no
// frame reaches a sink after it was removed.
void SetCameraFrameSink(CCameraFrameSink* sink);
// Hands a frame to the installed sink; false (the frame dropped) when none is installed.
bool DeliverCameraFrame(const CameraFrame& frame);
