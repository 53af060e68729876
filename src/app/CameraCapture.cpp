/*
 * Takes frames from a camera, scales them to NV12 and passes them to the frame sink and a preview
 * window. OnFrame stores a frame in a one-place mailbox and wakes the worker; Work takes it out,
 * scales it, delivers it and then gives the preview an RGB copy to paint. The mailbox and the quit
 * flag share one mutex, and the preview's image has its own. Start sets up the worker first, then
 * the preview, then the camera, and the destructor stops the source of frames before it ends the
 * worker.
 */
#include "app/CameraCapture.h"

#include "foundation/Debug.h"

#include <QtGui/QPainter>
#include <QtMultimedia/QCamera>
#include <QtMultimedia/QMediaCaptureSession>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QVideoSink>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Maps to the libswscale format with the same memory layout. AV_PIX_FMT_NONE sends the frame
// through QImage instead.
AVPixelFormat AvFormat(QVideoFrameFormat::PixelFormat f, bool* swapChroma)
{
    *swapChroma = false;
    switch (f) {
    case QVideoFrameFormat::Format_YUYV:
        return AV_PIX_FMT_YUYV422;
    case QVideoFrameFormat::Format_UYVY:
        return AV_PIX_FMT_UYVY422;
    case QVideoFrameFormat::Format_NV12:
        return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_NV21:
        return AV_PIX_FMT_NV21;
    case QVideoFrameFormat::Format_YUV420P:
        return AV_PIX_FMT_YUV420P;
    // YV12 is YUV420P with the V plane before the U plane, so the caller exchanges planes 1 and 2.
    case QVideoFrameFormat::Format_YV12:
        *swapChroma = true;
        return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P:
        return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_Y8:
        return AV_PIX_FMT_GRAY8;
    // The X variants share a case with the alpha ones: only the position of the unused byte
    // matters, as NV12 has no alpha.
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_XRGB8888:
        return AV_PIX_FMT_ARGB;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        return AV_PIX_FMT_BGRA;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        return AV_PIX_FMT_RGBA;
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
        return AV_PIX_FMT_ABGR;
    default:
        return AV_PIX_FMT_NONE;  // through QImage (MJPEG among others)
    }
}

}  // namespace

// The record points into this image's vectors and owns nothing: it holds only until they are
// resized, rewritten or destroyed.
CameraFrame NV12Image::Record() const
{
    CameraFrame f;
    f.width = width;
    f.height = height;
    f.planeCount = 2;
    f.planes[0] = y.data();
    f.planes[1] = uv.data();
    // Both rows are equally long: 352 luma bytes, or 176 chroma pairs of two bytes each.
    f.bytesPerRow[0] = f.bytesPerRow[1] = width;
    f.planeHeights[0] = height;
    f.planeHeights[1] = height / 2;
    return f;
}

CFrameScaler::~CFrameScaler()
{
    sws_freeContext(m_ctx);
    sws_freeContext(m_preview);
}

bool CFrameScaler::Scale(const QVideoFrame& input, NV12Image& out)
{
    // A second handle to the same frame, since map() cannot be called on the const input.
    QVideoFrame frame(input);
    int w = frame.width(), h = frame.height();
    if (w <= 0 || h <= 0)
        return false;
    bool swap = false;
    AVPixelFormat src = AvFormat(frame.pixelFormat(), &swap);
    const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    QImage image;
    bool mapped = false;
    if (src != AV_PIX_FMT_NONE && frame.map(QVideoFrame::ReadOnly)) {
        mapped = true;
        for (int i = 0; i < frame.planeCount() && i < 3; ++i) {
            data[i] = frame.bits(i);
            stride[i] = frame.bytesPerLine(i);
        }
        if (swap) {
            std::swap(data[1], data[2]);
            std::swap(stride[1], stride[2]);
        }
    } else {
        // Reached for a format without a direct match and also when mapping fails. The size is
        // then taken from the image, which is what gets scaled.
        image = frame.toImage().convertToFormat(QImage::Format_RGB32);
        if (image.isNull())
            return false;
        w = image.width();
        h = image.height();
        src = AV_PIX_FMT_BGRA;  // RGB32 in memory order on little-endian machines
        data[0] = image.constBits();
        stride[0] = int(image.bytesPerLine());
    }
    // Keeps the context while size and format stay the same, and otherwise frees it and makes
    // another, so the result must replace the old pointer.
    m_ctx = sws_getCachedContext(m_ctx, w, h, src, out.width, out.height, AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    bool ok = m_ctx != nullptr;
    if (ok) {
        // For 352 x 288 this is 101376 bytes of luma and 50688 of chroma.
        out.y.resize(size_t(out.width) * size_t(out.height));
        out.uv.resize(size_t(out.width) * size_t(out.height / 2));
        uint8_t* dst[4] = {out.y.data(), out.uv.data(), nullptr, nullptr};
        int dstStride[4] = {out.width, out.width, 0, 0};
        // sws_scale returns the number of rows written; fewer than the full height counts as
        // failure.
        ok = sws_scale(m_ctx, data, stride, 0, h, dst, dstStride) == out.height;
    }
    // Only after scaling, because data[] points into the mapped memory.
    if (mapped)
        frame.unmap();
    return ok;
}

QImage CFrameScaler::ToImage(const NV12Image& in)
{
    QImage image(in.width, in.height, QImage::Format_RGB32);
    // A context of its own: sharing m_ctx would rebuild it twice for each frame, as the two
    // conversions differ.
    m_preview = sws_getCachedContext(m_preview, in.width, in.height, AV_PIX_FMT_NV12, in.width, in.height,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_preview)
        return QImage();
    const uint8_t* src[4] = {in.y.data(), in.uv.data(), nullptr, nullptr};
    int srcStride[4] = {in.width, in.width, 0, 0};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_preview, src, srcStride, 0, in.height, dst, dstStride);
    return image;
}

CCameraPreview::CCameraPreview(QWindow* parent) : QRasterWindow(parent) {}

void CCameraPreview::SetImage(const QImage& image)
{
    // The worker sets the image while the GUI thread paints. QImage shares its pixels, so the lock
    // is held only for a cheap copy.
    std::lock_guard<std::mutex> lock(m_lock);
    m_image = image;
    ++m_frames;
}

QImage CCameraPreview::Image()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_image;
}

int CCameraPreview::Frames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

void CCameraPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QImage image = Image();
    if (image.isNull())
        p.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    else
        p.drawImage(QRect(QPoint(0, 0), size()), image);
}

CCameraCapture::CCameraCapture(QWindow* view) : m_view(view) {}

CCameraCapture::~CCameraCapture()
{
    if (m_camera)
        m_camera->stop();
    m_sink.reset();
    m_session.reset();
    m_camera.reset();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        m_quit = true;
        m_newest = QVideoFrame();
    }
    m_wake.notify_all();
    while (!m_worker.WaitForExit(1000)) {
    }
    // After the worker has ended, because Work uses the preview through a plain pointer.
    delete m_preview.data();
}

QCameraDevice CCameraCapture::ChooseCamera()
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    for (const QCameraDevice& c : cameras)
        if (c.position() == QCameraDevice::FrontFace)
            return c;
    return cameras.isEmpty() ? QCameraDevice() : cameras.first();
}

void CCameraCapture::PlacePreview()
{
    if (!m_preview || !m_view)
        return;
    // Window coordinates grow downwards: with a view 600 high, offset 10 and size 100, the top
    // edge is at 490.
    m_preview->setGeometry(m_previewOffset, m_view->height() - m_previewOffset - m_previewSize, m_previewSize,
                           m_previewSize);
}

void CCameraCapture::Start(int size, int offset)
{
    if (m_preview)
        return;
    // The worker may already run from an earlier start that made no preview, so it is not started
    // twice.
    if (!m_worker.IsRunning() &&
        !m_worker.Start(&CCameraCapture::WorkMain, this, CKTThread::kStackSize, "CamCapture")) {
        LogMessage("camera: no capture thread; the next start tries again\n");
        return;
    }
    if (m_view) {
        m_previewSize = size;
        m_previewOffset = offset;
        m_preview = new CCameraPreview(m_view);
        m_workerPreview = m_preview.data();
        // The corner is the view's lower left: a new height moves the preview with it.
        connect(m_view.data(), &QWindow::heightChanged, this, [this] { PlacePreview(); });
        PlacePreview();
        m_preview->show();
    }
    if (m_camera)
        return;
    QCameraDevice device = ChooseCamera();
    if (device.isNull()) {
        LogMessage("camera: none found, the preview stays empty\n");
        return;
    }
    m_camera = std::make_unique<QCamera>(device);
    m_session = std::make_unique<QMediaCaptureSession>();
    m_sink = std::make_unique<QVideoSink>();
    m_session->setCamera(m_camera.get());
    m_session->setVideoSink(m_sink.get());
    // Direct, so OnFrame runs at once in the emitting thread and frames do not queue up in the
    // GUI's event loop.
    connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) { OnFrame(f); },
            Qt::DirectConnection);
    connect(m_camera.get(), &QCamera::errorOccurred, this,
            [](QCamera::Error, const QString& text) { LogMessage("camera: %s\n", text.toUtf8().constData()); });
    m_camera->start();
}

void CCameraCapture::OnFrame(const QVideoFrame& frame)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_quit)
            return;
        m_newest = frame;  // late frames are dropped: only the newest waits
        m_haveNewest = true;
    }
    m_wake.notify_one();
}

void* CCameraCapture::WorkMain(void* self)
{
    static_cast<CCameraCapture*>(self)->Work();
    return nullptr;
}

void CCameraCapture::Work()
{
    CFrameScaler scaler;
    NV12Image image;
    for (;;) {
        QVideoFrame frame;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The condition also covers a frame stored before the wait began, and spurious
            // wake-ups. Quit is tested first, so a waiting frame does not delay the end.
            m_wake.wait(lock, [this] { return m_quit || m_haveNewest; });
            if (m_quit)
                return;
            frame = m_newest;
            // Lets go of the member's handle; the local one ends with this round, so no camera
            // buffer is held while waiting.
            m_newest = QVideoFrame();
            m_haveNewest = false;
        }
        // Runs without the lock, so the camera can replace the waiting frame meanwhile.
        if (!scaler.Scale(frame, image)) {
            LogDebug("camera: frame of format %d not read\n", int(frame.pixelFormat()));
            continue;
        }
        // The record is good only until the next Scale rewrites the image. Only frames the sink
        // accepts are counted, but the preview shows refused ones too.
        if (DeliverCameraFrame(image.Record()))
            ++m_delivered;
        if (CCameraPreview* preview = m_workerPreview.load()) {
            preview->SetImage(scaler.ToImage(image));
            // By name, not in a functor: the functor's hand-over would be ordered only by Qt's
            // locks, which the thread sanitizer does not see.
            QMetaObject::invokeMethod(preview, "update", Qt::QueuedConnection);
        }
    }
}
