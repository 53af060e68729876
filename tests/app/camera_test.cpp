/*
 * Drives the camera capture with frames made in memory, handed to OnFrame as a device would, and
 * watches them come out at a recording sink and in the preview. The scaler is also checked alone,
 * against ffmpeg's output for the same input. Results arrive asynchronously, so the tests poll
 * while pumping Qt events on their own thread. The frame sink is a global setting: tests that
 * install one set it back to null at the end, and declare it before the capture so that it
 * outlives the worker.
 */
#include "app/CameraCapture.h"

#include "foundation/KTThread.h"
#include "foundation/refused_starts.h"
#include "media/audio_test_util.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <QtGui/QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace audiotest;

namespace {

// Creates the one application object on first use and shares it among the tests. QGuiApplication
// keeps references to argc and argv, so they are static as well. The platform is offscreen unless
// QT_QPA_PLATFORM is already set, which is how a run can choose a real X server.
QGuiApplication* App()
{
    static QGuiApplication* app = [] {
        static int argc = 1;
        static char name[] = "camera_test";
        static char* argv[] = {name, nullptr};
        if (!getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return app;
}

// Runs the event loop of the calling thread for about ms milliseconds. The short sleep keeps the
// loop from spinning when no events are pending. With ms at 0 it returns without processing
// anything.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Copies ffmpeg's packed planes into a frame, row by row.
QVideoFrame MakeFrame(QVideoFrameFormat::PixelFormat format, int w, int h, const std::vector<uint8_t>& raw)
{
    // An unmappable frame is returned as an invalid one, which callers can detect with isValid().
    QVideoFrame f(QVideoFrameFormat(QSize(w, h), format));
    if (!f.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    struct Plane {
        int rowBytes, rows;
    };
    // Row sizes are in bytes, not pixels: YUYV packs two bytes per pixel, and the NV12 chroma
    // plane has w bytes per row because U and V are interleaved. For NV12 at 320 x 240 that makes
    // 76800 + 38400 = 115200 bytes, so raw must hold at least that many.
    std::vector<Plane> planes;
    switch (format) {
    case QVideoFrameFormat::Format_YUYV:
        planes.push_back({2 * w, h});
        break;
    case QVideoFrameFormat::Format_NV12:
        planes.push_back({w, h});
        planes.push_back({w, h / 2});
        break;
    case QVideoFrameFormat::Format_YUV420P:
        planes.push_back({w, h});
        planes.push_back({w / 2, h / 2});
        planes.push_back({w / 2, h / 2});
        break;
    default:
        break;
    }
    size_t at = 0;
    if (planes.empty()) {  // compressed: the bytes as they are
        // The copy is limited to the smaller of the two sizes, so a file larger than the mapped
        // buffer is cut short instead of overrunning it.
        size_t n = std::min(raw.size(), size_t(f.mappedBytes(0)));
        std::memcpy(f.bits(0), raw.data(), n);
    }
    for (size_t p = 0; p < planes.size(); ++p) {
        for (int r = 0; r < planes[p].rows; ++r) {
            // The destination advances by the frame's own stride, which may be padded beyond
            // rowBytes, while the source is tightly packed. A single copy of the whole plane would
            // skew the picture whenever the two differ.
            std::memcpy(f.bits(int(p)) + size_t(r) * size_t(f.bytesPerLine(int(p))), &raw[at], size_t(planes[p].rowBytes));
            at += size_t(planes[p].rowBytes);
        }
    }
    f.unmap();
    return f;
}

// Mean absolute difference per byte; n must not be 0. Bytes 10 and 20 against 12 and 20 give 1.0.
double MeanDiff(const uint8_t* a, const uint8_t* b, size_t n)
{
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += std::abs(int(a[i]) - int(b[i]));
    return s / double(n);
}

// Polls done while pumping events, so conditions that depend on this thread's event loop can come
// true; a plain sleep would stall them. The condition is tested before the clock, so one that
// already holds succeeds at once.
bool WaitUntilPumped(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        Pump(10);
    }
    return true;
}

class RecordingSink : public CCameraFrameSink {
public:
    // Runs on the capture's worker while the test thread reads the results, hence the lock. The
    // luma plane is copied into y, stride padding included, so that its pixels can be examined
    // after the call has returned.
    void OnCameraFrame(const CameraFrame& f) override
    {
        std::lock_guard<std::mutex> l(lock);
        ++frames;
        last = f;
        y.assign(f.planes[0], f.planes[0] + size_t(f.bytesPerRow[0]) * size_t(f.planeHeights[0]));
    }
    int Frames()
    {
        std::lock_guard<std::mutex> l(lock);
        return frames;
    }
    std::mutex lock;
    int frames = 0;
    CameraFrame last;
    std::vector<uint8_t> y;
};

}  // namespace

// Frames in the formats cameras give are scaled to 352 x 288 NV12 as ffmpeg scales them.
TEST(CameraScale, FramesMatchFfmpegsScaling)
{
    OVIX_NEED_TOOL("ffmpeg");
    App();
    ScratchDir dir;
    const int w = 640, h = 480;
    std::string src = "-f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1";
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + src + " -f rawvideo -pix_fmt yuv420p " + dir.File("yuv420p")));
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + src + " -f rawvideo -pix_fmt yuyv422 " + dir.File("yuyv422")));
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + src + " -f rawvideo -pix_fmt nv12 " + dir.File("nv12")));
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + src + " -q:v 2 " + dir.File("frame.jpg")));
    struct Case {
        const char* name;
        QVideoFrameFormat::PixelFormat format;
        const char* refInput;
        double tolerance;
    } cases[] = {
        {"yuyv422", QVideoFrameFormat::Format_YUYV, "-f rawvideo -pix_fmt yuyv422 -s 640x480", 1.5},
        {"nv12", QVideoFrameFormat::Format_NV12, "-f rawvideo -pix_fmt nv12 -s 640x480", 1.5},
        {"yuv420p", QVideoFrameFormat::Format_YUV420P, "-f rawvideo -pix_fmt yuv420p -s 640x480", 1.5},
        {"frame.jpg", QVideoFrameFormat::Format_Jpeg, "", 6.0},
    };
    CFrameScaler scaler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ref = dir.File(std::string(c.name) + ".ref");
        // The reference is made from the same file the scaler gets, so any loss from JPEG encoding
        // is in both pictures and does not count as a difference.
        ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + std::string(c.refInput) + " -i " + dir.File(c.name) +
                            " -vf scale=352:288,format=nv12 -f rawvideo " + ref));
        std::vector<uint8_t> want = ReadFile(ref);
        // NV12 is a full-size luma plane plus half as many chroma bytes: 101376 + 50688 = 152064.
        ASSERT_EQ(want.size(), size_t(352 * 288 * 3 / 2));
        QVideoFrame frame = MakeFrame(c.format, w, h, ReadFile(dir.File(c.name)));
        ASSERT_TRUE(frame.isValid());
        NV12Image out;
        ASSERT_TRUE(scaler.Scale(frame, out));
        CameraFrame rec = out.Record();
        EXPECT_EQ(rec.width, 352);
        EXPECT_EQ(rec.height, 288);
        EXPECT_EQ(rec.planeCount, 2);
        EXPECT_EQ(rec.planeHeights[0], 288);
        EXPECT_EQ(rec.planeHeights[1], 144);
        // A chroma row holds 176 interleaved U and V pairs, hence as many bytes as a luma row.
        EXPECT_EQ(rec.bytesPerRow[1], 352);
        EXPECT_LE(MeanDiff(out.y.data(), want.data(), out.y.size()), c.tolerance);
        EXPECT_LE(MeanDiff(out.uv.data(), want.data() + out.y.size(), out.uv.size()), c.tolerance);
    }
}

// The preview sits in the view's lower left corner, stays there through a second start and a
// resize; frames reach the sink on the worker only while a sink is installed; the preview
// shows the newest; without a camera nothing is captured.
TEST(CameraCapture, FramesReachTheSinkOnlyWhileItExists)
{
    App();
    QWindow view;
    view.resize(800, 600);
    view.show();
    RecordingSink sink;
    {
        // The inner block ends the capture while the view and the sink still exist.
        CCameraCapture capture(&view);
        capture.Start(120, 10);
        ASSERT_NE(capture.Preview(), nullptr);
        EXPECT_EQ(capture.Preview()->parent(), &view);
        EXPECT_EQ(capture.Preview()->geometry(), QRect(10, 600 - 10 - 120, 120, 120));
        CCameraPreview* first = capture.Preview();
        capture.Start(80, 5);  // a second start changes nothing
        EXPECT_EQ(capture.Preview(), first);
        EXPECT_EQ(capture.Preview()->geometry(), QRect(10, 600 - 10 - 120, 120, 120));
        // A resized view keeps the preview in its lower left corner.
        view.resize(700, 400);
        // The preview follows the resize through events, so its new position is awaited rather
        // than read at once.
        EXPECT_TRUE(WaitUntilPumped([&] { return capture.Preview()->geometry() == QRect(10, 400 - 10 - 120, 120, 120); }))
            << capture.Preview()->geometry().y();
        if (!capture.HasCamera()) {
            Pump(300);
            EXPECT_EQ(capture.Delivered(), 0);  // no camera, no frames
        }

        // 128 in every byte is mid grey: middling luma and neutral chroma. It stays uniform when
        // scaled, so any output pixel can be checked against it.
        std::vector<uint8_t> grey(size_t(320 * 240 * 3 / 2), 128);
        QVideoFrame frame = MakeFrame(QVideoFrameFormat::Format_NV12, 320, 240, grey);
        capture.OnFrame(frame);  // no sink yet: dropped
        Pump(200);
        int before = capture.Delivered();
        SetCameraFrameSink(&sink);
        capture.OnFrame(frame);
        ASSERT_TRUE(WaitUntilPumped([&] { return sink.Frames() >= 1; }));
        EXPECT_EQ(capture.Delivered(), before + 1);
        {
            std::lock_guard<std::mutex> l(sink.lock);
            EXPECT_EQ(sink.last.planeCount, 2);
            // Row 144, column 176 is the centre of the 352 x 288 luma plane, at index 50864.
            EXPECT_NEAR(sink.y[352 * 144 + 176], 128, 1);
        }
        ASSERT_TRUE(WaitUntilPumped([&] { return capture.Preview()->Frames() >= 1; }));
        EXPECT_EQ(capture.Preview()->Image().size(), QSize(352, 288));
        SetCameraFrameSink(nullptr);
        // Taken after the sink is removed; the pumping that follows gives a wrongly delivered
        // frame time to show up.
        int seen = sink.Frames();
        capture.OnFrame(frame);
        Pump(200);
        EXPECT_EQ(sink.Frames(), seen);
    }
    SetCameraFrameSink(nullptr);
}

// A worker the system refuses leaves the capture off, preview and camera alike; the next start
// makes it, and frames reach the sink.
TEST(CameraCapture, ARefusedWorkerLeavesTheCaptureOffUntilTheNextStart)
{
    App();
    QWindow view;
    view.resize(800, 600);
    view.show();
    RecordingSink sink;
    SetCameraFrameSink(&sink);
    {
        CCameraCapture capture(&view);
        {
            // The refusal lasts only for this scope, so the second Start below is free to make the
            // worker.
            RefusedStarts refuse("CamCapture");
            capture.Start(120, 10);
            EXPECT_EQ(refuse.Refused(), 1);
        }
        EXPECT_EQ(capture.Preview(), nullptr);
        EXPECT_FALSE(capture.HasCamera());

        capture.Start(120, 10);
        ASSERT_NE(capture.Preview(), nullptr);
        EXPECT_EQ(capture.Preview()->geometry(), QRect(10, 600 - 10 - 120, 120, 120));
        std::vector<uint8_t> grey(size_t(320 * 240 * 3 / 2), 128);
        capture.OnFrame(MakeFrame(QVideoFrameFormat::Format_NV12, 320, 240, grey));
        EXPECT_TRUE(WaitUntilPumped([&] { return sink.Frames() >= 1; }));
        EXPECT_TRUE(WaitUntilPumped([&] { return capture.Preview()->Frames() >= 1; }));
    }
    SetCameraFrameSink(nullptr);
}

// Capture threads started, counted by name through the thread start hook.
class CaptureStarts {
public:
    // The earlier hook is kept and put back by the destructor, so nested hooks must be removed in
    // reverse order of installation.
    CaptureStarts() { m_previous = CKTThread::SetStartHook(&Hook); }
    ~CaptureStarts() { CKTThread::SetStartHook(m_previous); }
    CaptureStarts(const CaptureStarts&) = delete;
    CaptureStarts& operator=(const CaptureStarts&) = delete;
    int Count() const
    {
        std::lock_guard<std::mutex> l(s_lock);
        return s_count;
    }

private:
    // The hook is a plain function pointer without an object, so the count is static. It carries
    // over from one instance to the next, and callers must compare with a starting value.
    static int Hook(const char* name)
    {
        std::lock_guard<std::mutex> l(s_lock);
        s_count += std::string(name) == "CamCapture";
        return 0;
    }
    static inline std::mutex s_lock;
    static inline int s_count = 0;
    CKTThread::StartHook m_previous = nullptr;
};

// One capture has one worker, however often it is started: with a view (whose preview makes
// later starts return at once) and without one (or once it is gone), where every start comes
// to the worker; frames still reach the sink, and the capture ends with its worker.
TEST(CameraCapture, EveryStartKeepsTheOneWorker)
{
    App();
    RecordingSink sink;
    SetCameraFrameSink(&sink);
    for (bool withView : {true, false}) {
        SCOPED_TRACE(withView ? "with a view" : "without a view");
        QWindow view;
        view.resize(800, 600);
        CaptureStarts starts;
        // In the second round the count already includes the first round's worker, so a total of 2
        // is expected there, not 1.
        const int before = starts.Count();
        {
            CCameraCapture capture(withView ? &view : nullptr);
            for (int i = 0; i < 3; ++i)
                capture.Start(120, 10);
            EXPECT_EQ(before + 1, starts.Count());
            // The sink serves both rounds and its count keeps growing; only a frame beyond this
            // number proves delivery in the current round.
            const int seen = sink.Frames();
            std::vector<uint8_t> grey(size_t(320 * 240 * 3 / 2), 128);
            capture.OnFrame(MakeFrame(QVideoFrameFormat::Format_NV12, 320, 240, grey));
            EXPECT_TRUE(WaitUntilPumped([&] { return sink.Frames() > seen; }));
        }
    }
    SetCameraFrameSink(nullptr);
}

// A real device (a V4L2 loopback fed by a test, for example) gives frames at 352 x 288.
TEST(CameraCapture, DeviceFramesWhenACameraExists)
{
    App();
    if (CCameraCapture::ChooseCamera().isNull())
        GTEST_SKIP() << "no camera (no V4L2 device)";
    QWindow view;
    view.resize(640, 480);
    view.show();
    RecordingSink sink;
    SetCameraFrameSink(&sink);
    {
        CCameraCapture capture(&view);
        capture.Start(100, 10);
        ASSERT_TRUE(capture.HasCamera());
        EXPECT_TRUE(WaitUntilPumped([&] { return sink.Frames() >= 3; }, 15000));
    }
    SetCameraFrameSink(nullptr);
    std::lock_guard<std::mutex> l(sink.lock);
    // The wait above does not stop the test when it fails, so there may be no recorded frame to
    // examine.
    if (sink.frames) {
        EXPECT_EQ(sink.last.width, 352);
        EXPECT_EQ(sink.last.height, 288);
    }
}

// On an X server the preview shows above what the GL view draws: the screen under it has the
// preview's pixels, not the view's.
TEST(CameraPreview, ShowsAboveTheGlView)
{
    App();
    // App() falls back to the offscreen platform, so this test runs only when the environment
    // selects xcb.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (the xvfb-run variant of this test)";
    QWindow view;
    view.setSurfaceType(QSurface::OpenGLSurface);
    view.setGeometry(0, 0, 400, 300);
    view.show();
    QOpenGLContext ctx;
    ASSERT_TRUE(ctx.create());
    auto paintRed = [&] {
        ASSERT_TRUE(ctx.makeCurrent(&view));
        ctx.functions()->glClearColor(1, 0, 0, 1);
        ctx.functions()->glClear(GL_COLOR_BUFFER_BIT);
        ctx.swapBuffers(&view);
    };
    Pump(300);
    paintRed();
    CCameraCapture capture(&view);
    capture.Start(100, 20);
    // 64 x 64 luma bytes are followed by 2048 chroma bytes at 128, the neutral value; with luma at
    // 200 the preview is a light grey whose green clearly differs from the view's pure red.
    std::vector<uint8_t> nv12(size_t(64 * 64 * 3 / 2), 0);
    for (size_t i = 64 * 64; i < nv12.size(); ++i)
        nv12[i] = 128;
    std::fill(nv12.begin(), nv12.begin() + 64 * 64, uint8_t(200));  // light grey
    capture.OnFrame(MakeFrame(QVideoFrameFormat::Format_NV12, 64, 64, nv12));
    ASSERT_TRUE(WaitUntilPumped([&] { return capture.Preview()->Frames() >= 1; }));
    for (int i = 0; i < 5; ++i) {
        paintRed();  // the view keeps drawing under the preview
        Pump(100);
    }
    // Grabs the whole screen, not just the view, so the picture shows how the windows are stacked.
    // The view was placed at 0, 0, so its coordinates are used as screen coordinates.
    QImage screen = view.screen()->grabWindow(0).toImage();
    ASSERT_FALSE(screen.isNull());
    // With size 100 and margin 20 the preview covers x 20 to 119 and y 180 to 279, so (70, 230) is
    // its middle, while (300, 100) lies well outside it.
    QColor under = screen.pixelColor(20 + 50, 300 - 20 - 50);
    QColor beside = screen.pixelColor(300, 100);
    EXPECT_GT(beside.red(), 200);
    EXPECT_LT(beside.green(), 60);
    EXPECT_GT(under.green(), 150) << "the preview is hidden under the GL view";
    EXPECT_GT(under.red(), 150);
}
