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
// The graphic store's decoded images, their scaled copies and those removed but not yet freed,
// and the shade maps of its primitives.
constexpr int64_t kGraphicStoreBytes = 1024 * kMiB;
// What the surfaces of a session keep: textures, bitmaps, text images and atlases, local
// images' still pictures and primitives lists, announced chunk totals.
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
// Messages the link holds for a receiver while a query reads the link, or before the session's
// window exists, each of at most kMessageBytes (header included).
constexpr int kPendingMessages = 256;
constexpr int kMessageBytes = 1000000;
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
// Media threads a controller's records start: cameras' STUN threads (each runs until its
// stream servers answered or its tries are over), local images' relay stream threads (each
// with a 1,000,000-byte buffer while its connection lasts), and the stream server's peers
// (each with a set-up thread of its own while it opens its socket).
constexpr int kStunThreads = 16;
constexpr int kRelayStreamThreads = 16;
constexpr int kStreamPeers = 16;
// Host names of camera servers and relays looked up at once, each on a thread of its own.
constexpr int kHostLookupThreads = 8;

// Plan views: what the plan views of a session hold in all, each charged before it is built
// and given back when its layout goes. Counts, not bytes: what a vertex costs is the GL's
// (a buffer of 12 to 20 bytes, and on a software renderer the triangles it bins at each frame:
// 300 to 400 bytes a vertex held with llvmpipe).
// Vertices of wall faces, outlines, fills, arcs and images: two storeys at the most one storey
// may build.
constexpr int64_t kPlanVertices = int64_t(1) << 19;
// Wall joins (24 bytes each, and the side faces they cut, whose vertices count above).
constexpr int64_t kPlanJoins = 1000000;
// The layouts as read: entities with their points, steps, ids and texts, and the walls'
// outlines.
constexpr int64_t kPlanModelBytes = 64 * kMiB;

// Media: what the JPEG decoders keep for all their decodes at once (TurboJPEG's local images
// on the worker and the link's thread and cameras' Motion-JPEG on their playback threads,
// libjpeg's plan pictures): the coefficients a picture read in several scans (progressive)
// keeps whole, as much as libjpeg has for one plan picture.
constexpr int64_t kTurboJPEGWorkBytes = 216 * kMiB;
// An H.264 access unit a playing camera gathers from its packets. A camera keeps four buffers
// of at most this: the one gathered, two complete and the one handed to the decoder (whose
// copies are charged to the decoder budget).
constexpr int64_t kAccessUnitBytes = 4 * kMiB;
constexpr int kCameraAccessUnitBuffers = 4;
// The session's sound clips, one a slot, each of one message.
constexpr int kSoundClipSlots = 32;

// The graphic store's tables, and the surface tree and resource cache.
// Images (with their scaled copies) and primitives the graphic store holds.
constexpr int kStoreImages = 512;
constexpr int kStorePrimitives = 512;
// What one session's surfaces are: each is charged its object, kSurfaceDrawBytes for the
// buffers its drawing makes and twice the bytes of its record, when it is made (a drawn
// rectangle held about 3.5 kB in all under Mesa's software GL, 560 bytes of it its object).
constexpr int64_t kSurfaceTreeBytes = 256 * kMiB;
constexpr int64_t kSurfaceDrawBytes = 3 * kKiB;
// Creation records nested in one another.
constexpr int kSurfaceDepth = 64;
// The resource cache on disk, and one resource.
constexpr int kStoredResources = 1024;
constexpr int64_t kResourceStoreBytes = 128 * kMiB;
constexpr int kResourceBytes = 1000000;

// What a FreeType font server keeps of its glyphs beside FreeType's own caches: an advance
// for each glyph of the face at each pixel size and load kind it measured with (4 bytes a
// glyph; a face of 65,535 glyphs takes 256 kB a size).
constexpr int64_t kGlyphAdvanceBytes = 4 * kMiB;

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
    {"graphic store: images, their scaled copies, those removed and not yet freed, primitives' shade maps",
     kGraphicStoreBytes, "bytes", "the image or primitive is refused; what is stored stays"},
    {"surfaces: textures, bitmaps, text images, atlases, local images' pictures and primitives lists, chunk totals",
     kSurfaceBytes, "bytes", "drawn smaller or not at all; tried again once room frees"},
    {"plan pictures of all plan views", kPlanPictureBytes, "bytes",
     "not decoded; its entities draw no image"},
    {"video decoders, their pictures and the render objects' YUV copies", kDecoderBytes, "bytes",
     "not decoded; the surface keeps what it showed"},
};

constexpr Bound kSideBounds[] = {
    // Memory that lives through one decode, or that a count of its own bounds.
    {"libpng's own memory, per read", kPNGWorkBytes, "bytes", "the picture is not decoded"},
    {"libjpeg's memory, per plan picture", kPlanJPEGWorkBytes, "bytes", "the picture is not decoded"},
    {"the JPEG decoders' memory, for all the pictures they decode at once", kTurboJPEGWorkBytes, "bytes",
     "a picture read in several scans (progressive) is not decoded"},
    {"an H.264 access unit a playing camera gathers (four buffers of it a camera)", kAccessUnitBytes, "bytes",
     "the unit is dropped whole"},
    {"a session's surfaces: objects, drawing buffers, records", kSurfaceTreeBytes, "bytes",
     "the surface is not made; the rest of its message is dropped"},
    {"layouts of all plan views as read", kPlanModelBytes, "bytes", "the entities past it are read and dropped"},
    {"glyph advances a FreeType font server keeps, over its sizes", kGlyphAdvanceBytes, "bytes",
     "the size used longest ago is forgotten, and measured again when used"},
    {"one cached resource", kResourceBytes, "bytes", "not loaded; the file is deleted"},
    // The link.
    {"messages queued in queue mode", kQueuedMessages, "messages", "handled on the link's thread"},
    {"messages the link holds while a query reads it or before the window exists (1,000,000 bytes each at most)",
     kPendingMessages, "messages", "the message is dropped, with a trace line"},
    {"the link's send queue (a message larger than it goes out whole)", kSendQueueBytes, "bytes",
     "a thread that may wait waits for room; a link that takes nothing for 5 s is lost"},
    {"the window's sends beyond the send queue", kSendQueueReserve, "bytes", "the link is lost"},
    // Threads.
    {"cameras playing at once", kPlaybackThreads, "threads",
     "the next starts when one ends, while it is shown and enabled"},
    {"cameras' STUN threads at once", kStunThreads, "threads",
     "the next starts when one ends, while its camera is shown and enabled"},
    {"local images' relay stream threads at once (a 1,000,000-byte buffer each)", kRelayStreamThreads,
     "threads", "the next starts when one ends, while its image is in the tree"},
    {"host names looked up at once, a thread each", kHostLookupThreads, "threads", "a further lookup fails at once"},
    {"stream server peers, each with a set-up thread while it opens its socket", kStreamPeers, "peers",
     "the attach is dropped"},
    // Counts.
    {"local images holding an H.264 decoder", kLocalImageDecoders, "decoders",
     "nothing decoded until one is given back"},
    {"images in the graphic store", kStoreImages, "images", "the image is refused"},
    {"primitives in the graphic store", kStorePrimitives, "primitives", "the primitive is refused"},
    {"sound clips, one message each (its samples and a copy at its volume)", kSoundClipSlots, "slots",
     "a message naming another slot is dropped"},
    {"creation records nested", kSurfaceDepth, "levels", "the rest of the message is dropped"},
    {"vertices of all plan views", kPlanVertices, "vertices",
     "not built and not drawn; tried again once a layout gives its vertices back"},
    {"wall joins of all plan views", kPlanJoins, "joins", "not made; the wall's side is drawn uncut"},
    // What a frame draws, and what frames cost.
    {"pixels one frame covers", kFrameFillWindows, "windows", "the lowest surfaces and items are left out"},
    {"vertices one frame draws", kFrameVertices, "vertices", "the lowest plan entities are left out"},
    {"surfaces one frame draws", kFrameSurfaces, "surfaces", "the lowest are left out"},
    {"what frames keep busy (their CPU time, or the GPU's)", kFrameTimePerMille, "thousandths of a core",
     "a frame that took t holds the next back until t / 1.5 after its start"},
    // Files on disk.
    {"fonts on disk", kStoredFonts, "files", "the oldest go"},
    {"fonts on disk, in bytes", kFontStoreBytes, "bytes on disk", "the oldest go"},
    {"resources cached on disk", kStoredResources, "files", "the oldest go"},
    {"resources cached on disk, in bytes", kResourceStoreBytes, "bytes on disk", "the oldest go"},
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
// out): a budget reads its figure through Scaled, which divides by the divisor set here (1
// unless a test sets it, before the budgets are made) and leaves a positive amount at least 1.
// What an input cannot multiply past its own size stays whole: the queued and pending
// messages, the send queue, the font store, the store's tables, the stream peers, the access
// units and the clip slots.
void SetScaleDivisor(int64_t divisor);
int64_t Scaled(int64_t amount);

}  // namespace budgets
