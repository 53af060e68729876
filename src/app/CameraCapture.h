// The desktop's camera for the local stream server: Qt Multimedia capture of the front
// camera (else the first), every frame scaled to 352 x 288 NV12 with libswscale on the
// worker "CamCapture", which keeps only the newest frame and hands it to the camera frame
// sink; and a small preview window over the viewer.
#pragma once

#include "foundation/KTThread.h"
#include "media/CameraFrame.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QRasterWindow>
#include <QtMultimedia/QCameraDevice>
#include <QtMultimedia/QVideoFrame>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;
struct SwsContext;

// One 4:2:0 frame, luma then interleaved chroma, rows without padding.
struct NV12Image {
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 288;
    int width = kWidth, height = kHeight;
    std::vector<uint8_t> y, uv;
    CameraFrame Record() const;
};

// Scales any frame the camera may give to NV12 at 352 x 288 (bicubic, as ffmpeg's scale).
class CFrameScaler {
public:
    CFrameScaler() = default;
    ~CFrameScaler();
    CFrameScaler(const CFrameScaler&) = delete;
    CFrameScaler& operator=(const CFrameScaler&) = delete;
    // False when the frame's pixels cannot be read.
    bool Scale(const QVideoFrame& frame, NV12Image& out);
    // The frame as RGB for the preview.
    QImage ToImage(const NV12Image& in);

private:
    SwsContext* m_ctx = nullptr;
    SwsContext* m_preview = nullptr;
};

// Paints the newest frame over the viewer.
class CCameraPreview : public QRasterWindow {
    Q_OBJECT
public:
    explicit CCameraPreview(QWindow* parent);
    void SetImage(const QImage& image);
    QImage Image();
    int Frames();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::mutex m_lock;
    QImage m_image;
    int m_frames = 0;
};

class CCameraCapture : public QObject {
    Q_OBJECT
public:
    // GUI thread. `view` is the window the preview sits in.
    explicit CCameraCapture(QWindow* view);
    // Stops the camera and joins the worker: no frame is handed on after it.
    ~CCameraCapture() override;

    // Preview at (offset, view height - offset - size, size, size) and, when a camera
    // exists, capture. A second start while the preview exists changes nothing; the preview
    // keeps its corner of the view when the view is resized. A worker the system refuses
    // leaves the capture off, preview and camera alike, until the next start.
    void Start(int size, int offset);
    bool HasCamera() const { return m_camera != nullptr; }
    CCameraPreview* Preview() { return m_preview; }
    // Frames handed to the sink so far.
    int Delivered() const { return m_delivered.load(); }

    // A frame as the camera gives it (any thread).
    void OnFrame(const QVideoFrame& frame);
    // The camera chosen: the front one, else the first; none when there is no camera.
    static QCameraDevice ChooseCamera();

private:
    static void* WorkMain(void* self);
    void Work();
    void PlacePreview();

    QPointer<QWindow> m_view;
    QPointer<CCameraPreview> m_preview;
    std::atomic<CCameraPreview*> m_workerPreview{nullptr};  // what the worker paints into
    int m_previewSize = 0, m_previewOffset = 0;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QVideoSink> m_sink;

    std::mutex m_lock;
    std::condition_variable m_wake;
    QVideoFrame m_newest;
    bool m_haveNewest = false;
    bool m_quit = false;
    CKTThread m_worker;
    std::atomic<int> m_delivered{0};
};
