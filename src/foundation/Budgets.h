// What a controller's input may make the viewer hold: the parts of one total, each charged
// before what it stands for is decoded or built and refused past its room with a trace line,
// and the bounds that stand beside the total. Every budget takes its figure from here, and the
// README's table is this file's.
#pragma once

#include <cstdint>

namespace budgets {

constexpr int64_t kKiB = int64_t(1) << 10;
constexpr int64_t kMiB = int64_t(1) << 20;

// The parts of the total.
// The graphic store's decoded images, their scaled copies and those removed but not yet freed.
constexpr int64_t kGraphicStoreBytes = 1024 * kMiB;
// What the surfaces of a session keep: textures, bitmaps, text images and atlases, local
// images' still pictures, announced chunk totals.
constexpr int64_t kSurfaceBytes = 512 * kMiB;
// The plan pictures of all plan views, each decoded once.
constexpr int64_t kPlanPictureBytes = 256 * kMiB;
// The video decoders' tables and pictures, and the YUV copies of the render objects.
constexpr int64_t kDecoderBytes = 512 * kMiB;

constexpr int64_t kTotalBytes = kGraphicStoreBytes + kSurfaceBytes + kPlanPictureBytes + kDecoderBytes;
static_assert(kTotalBytes == 2304 * kMiB, "the total the README states");

// Beside the total, each with a bound of its own.
// libpng's own memory for one read.
constexpr int64_t kPNGWorkBytes = 4 * kMiB;
// libjpeg's memory for one plan picture: the coefficients of a progressive 4:2:0 picture of
// 8192 x 8192 (1.5 samples a pixel at 2 bytes) and its working rows.
constexpr int64_t kPlanJPEGWorkBytes = 216 * kMiB;
// Messages queued for the message worker in queue mode.
constexpr int kQueuedMessages = 32;
// The link's send queue: what a thread that may wait for room finds queued before it waits,
// and what a thread whose sends never wait (the window's) may queue beyond it.
constexpr int64_t kSendQueueBytes = 1 * kMiB;
constexpr int64_t kSendQueueReserve = 64 * kKiB;
// Cameras that play at once, and local images that hold an H.264 decoder.
constexpr int kPlaybackThreads = 32;
constexpr int kLocalImageDecoders = 32;
// The font store on disk.
constexpr int kStoredFonts = 16;
constexpr int64_t kFontStoreBytes = 64 * kMiB;

// What one frame may draw, and what frames may cost: past a frame's bounds the lowest surfaces
// and items are left out; a frame that cost more than its share of time holds the next back.
// Pixels the frame's surfaces and their items cover, in windows.
constexpr int64_t kFrameFillWindows = 32;
// Vertices the frame sends (plan entities): what a software renderer draws in about 0.2 s.
constexpr int64_t kFrameVertices = int64_t(1) << 18;
// Surfaces the frame draws: each is a draw of its own, some 4 us on a software renderer.
constexpr int64_t kFrameSurfaces = int64_t(1) << 14;
// The CPU time (render thread and software renderer) or GPU time frames may take, in
// thousandths of a core: a frame that took t waits t / 1.5 after its start before the next.
constexpr int64_t kFrameTimePerMille = 1500;

// One row of the README's table.
struct Bound {
    const char* what;
    int64_t amount;    // bytes, or a count where unit says so
    const char* unit;  // "bytes", or what is counted
    const char* past;  // what happens past it
};

constexpr Bound kParts[] = {
    {"graphic store: images, their scaled copies, those removed and not yet freed",
     kGraphicStoreBytes, "bytes", "the image is refused; what is stored stays"},
    {"surfaces: textures, bitmaps, text images, atlases, local images' pictures, chunk totals",
     kSurfaceBytes, "bytes", "drawn smaller or not at all; tried again once room frees"},
    {"plan pictures of all plan views", kPlanPictureBytes, "bytes",
     "not decoded; its entities draw no image"},
    {"video decoders, their pictures and the render objects' YUV copies", kDecoderBytes, "bytes",
     "not decoded; the surface keeps what it showed"},
};

constexpr Bound kSideBounds[] = {
    {"libpng's own memory, per read", kPNGWorkBytes, "bytes", "the picture is not decoded"},
    {"libjpeg's memory, per plan picture", kPlanJPEGWorkBytes, "bytes", "the picture is not decoded"},
    {"messages queued in queue mode", kQueuedMessages, "messages", "handled on the link's thread"},
    {"the link's send queue", kSendQueueBytes, "bytes",
     "a thread that may wait waits for room; a link that takes nothing for 5 s is lost"},
    {"the window's sends beyond the send queue", kSendQueueReserve, "bytes", "the link is lost"},
    {"cameras playing at once", kPlaybackThreads, "threads",
     "the next starts when one ends, while it is shown"},
    {"local images holding an H.264 decoder", kLocalImageDecoders, "decoders",
     "nothing decoded until one is given back"},
    {"fonts on disk", kStoredFonts, "files", "the oldest go"},
    {"bytes of fonts on disk", kFontStoreBytes, "bytes", "the oldest go"},
    {"pixels one frame covers", kFrameFillWindows, "windows", "the lowest surfaces and items are left out"},
    {"vertices one frame draws", kFrameVertices, "vertices", "the lowest plan entities are left out"},
    {"surfaces one frame draws", kFrameSurfaces, "surfaces", "the lowest are left out"},
    {"time frames take", kFrameTimePerMille, "thousandths of a core",
     "the next frame waits until the last one's time is within it"},
};

constexpr int64_t SumOfParts()
{
    int64_t sum = 0;
    for (const Bound& b : kParts)
        sum += b.amount;
    return sum;
}
static_assert(SumOfParts() == kTotalBytes, "every part is in the table");

// Tests run every budget scaled down (the fuzz build, so that what no budget counts stands
// out): each budget reads its figure through Scaled, which divides by the divisor set here
// (1 unless a test sets it, before the budgets are made).
void SetScaleDivisor(int64_t divisor);
int64_t Scaled(int64_t amount);

}  // namespace budgets
