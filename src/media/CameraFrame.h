// One captured camera picture as the capture hands it to the stream server and the VP8
// encoder. Valid only during the call; fields not filled are 0.
#pragma once

#include <cstdint>

struct CameraFrame {
    int width = 0;
    int height = 0;
    int planeCount = 0;  // 2 for bi-planar 4:2:0 (NV12), 0 for a non-planar buffer
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int bytesPerRow[3] = {0, 0, 0};
    int planeHeights[3] = {0, 0, 0};
    int rotation = 0;  // degrees: 0, 90, 180 or 270
};

// Receives the desktop camera's frames (the local stream server); the record and its pixels
// are valid only during the call.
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
