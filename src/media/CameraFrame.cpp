/*
 * Passes camera frames to one installed sink, which is not owned here, under a lock shared by
 * installing and delivering.
 */
#include "media/CameraFrame.h"

#include <mutex>

namespace {
std::mutex g_sinkLock;
CCameraFrameSink* g_sink = nullptr;
}  // namespace

void SetCameraFrameSink(CCameraFrameSink* sink)
{
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = sink;
}

bool DeliverCameraFrame(const CameraFrame& frame)
{
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (!g_sink)
        return false;
    // Runs under the lock, so the sink must not call SetCameraFrameSink or DeliverCameraFrame from
    // here: the mutex is not recursive.
    g_sink->OnCameraFrame(frame);
    return true;
}
