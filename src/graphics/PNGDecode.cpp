#include "graphics/PNGDecode.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Budgets.h"
#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "graphics/PictureLimits.h"

namespace {

// The largest chunk libpng may buffer. The chunks it still reads (IHDR, PLTE, tRNS) fit in a
// few hundred bytes, and image data is streamed.
const png_alloc_size_t kChunkMallocMax = 64 * 1024;

// What libpng itself may hold for one read beside the bitmap: row buffers for 8000 pixels of
// 16-bit RGBA, the inflate window and state are a few hundred kB; a request that would take
// what it holds past it fails.
std::atomic<size_t> g_workBytes{size_t(budgets::kPNGWorkBytes)};

// The largest single request libpng made in the last read on this thread.
thread_local size_t t_largestRequest = 0;

// libpng's allocations, each after a header that keeps its size for the free.
struct PNGWork {
    size_t bound = size_t(budgets::Scaled(int64_t(g_workBytes.load())));
    size_t held = 0;
};
constexpr size_t kAllocHeader = alignof(std::max_align_t);

png_voidp AllocPNG(png_structp png, png_alloc_size_t n)
{
    PNGWork* work = static_cast<PNGWork*>(png_get_mem_ptr(png));
    if (n > t_largestRequest)
        t_largestRequest = n;
    if (n > work->bound - work->held)
        return nullptr;
    uint8_t* p = static_cast<uint8_t*>(std::malloc(n + kAllocHeader));
    if (!p)
        return nullptr;
    std::memcpy(p, &n, sizeof n);
    work->held += n;
    return p + kAllocHeader;
}

void FreePNG(png_structp png, png_voidp ptr)
{
    if (!ptr)
        return;
    uint8_t* p = static_cast<uint8_t*>(ptr) - kAllocHeader;
    size_t n = 0;
    std::memcpy(&n, p, sizeof n);
    static_cast<PNGWork*>(png_get_mem_ptr(png))->held -= n;
    std::free(p);
}

void ReadPNGFromMemory(png_structp png, png_bytep out, png_size_t wanted)
{
    PNGMemorySource* src = static_cast<PNGMemorySource*>(png_get_io_ptr(png));
    size_t left = src->position < unsigned(src->length) ? size_t(unsigned(src->length) - src->position) : 0;
    size_t n = wanted < left ? wanted : left;
    if (n)
        std::memcpy(out, src->data + src->position, n);
    src->position += unsigned(n);
    // Past the end there is nothing to read: an error at once, rather than zeros for as long
    // as a chunk length claims (up to 2 GB of them).
    if (n < wanted)
        png_error(png, "data ends early");
}

}  // namespace

void WritePNGToMemory(png_struct_def* png, uint8_t* data, size_t length)
{
    PNGMemorySource* dst = static_cast<PNGMemorySource*>(png_get_io_ptr(png));
    const size_t room = dst->position < unsigned(dst->length) ? size_t(unsigned(dst->length) - dst->position) : 0;
    const size_t n = length < room ? length : room;
    if (n)
        std::memcpy(const_cast<uint8_t*>(dst->data) + dst->position, data, n);
    dst->position += unsigned(n);
}

namespace {

void OnPNGError(png_structp png, png_const_charp message)
{
    LogMessage("PNG: %s\n", message ? message : "error");
    png_longjmp(png, 1);
}

void OnPNGWarning(png_structp, png_const_charp message) { LogDebug("PNG: %s\n", message ? message : "warning"); }

// Everything the read owns, so that the error path can free it after libpng jumps back.
struct PNGRead {
    PNGMemorySource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    CKTDibDC* dib = nullptr;
    bool premultiply = true;
    bool alphaBitmapAlways = true;
};

// Holds no object with a destructor: libpng may jump out of it.
int RunRead(PNGRead* r)
{
    if (setjmp(png_jmpbuf(r->png)))
        return 0;

    png_set_read_fn(r->png, &r->source, ReadPNGFromMemory);
    png_set_sig_bytes(r->png, 8);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread: the decode uses no
    // other, and a text, profile or palette chunk would be buffered whole at the length it
    // claims (libpng only warns about one past the chunk limit).
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(r->png, kChunkMallocMax);
    png_set_user_limits(r->png, png_uint_32(kPNGMaxSide), png_uint_32(kPNGMaxSide));
    png_set_gray_to_rgb(r->png);
    png_read_info(r->png, r->info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(r->png, r->info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (!PictureFits(PictureFormat::kPNG, width, height)) {
        LogMessage("PNG: image of %u x %u refused\n", unsigned(width), unsigned(height));
        return 0;
    }

    // Deflate packs at most about 1032 bytes into one: a file too short to hold the image
    // can only fail later, after the whole bitmap was allocated.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = colourType >= 0 && colourType < 7 ? kChannels[colourType] : 4;
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(depth) * uint64_t(channels) + 7) / 8;
    if (uint64_t(height) * (rowBytes + 1) > uint64_t(r->source.length) * 1032) {
        LogMessage("PNG: %u x %u cannot fit in %d bytes\n", unsigned(width), unsigned(height), r->source.length);
        return 0;
    }

    // The alpha path: an alpha channel, or a palette (treated as RGBA).
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || colourType == PNG_COLOR_TYPE_PALETTE;
    // A grey image below 8 bits with a transparency chunk gains alpha through the expansion;
    // it is read with it and made opaque.
    bool dropAlpha = false;
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand(r->png);
        dropAlpha = png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
        depth = 8;
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r->png);
        // Entries without transparency still get 4-byte pixels with alpha 255.
        if (!png_get_valid(r->png, r->info, PNG_INFO_tRNS))
            png_set_add_alpha(r->png, 0xFF, PNG_FILLER_AFTER);
    }
    // 16-bit samples keep their high byte.
    if (depth == 16)
        png_set_strip_16(r->png);
    // Opaque images are read as RGBA too, with a filler byte of 255.
    if (!alpha && !dropAlpha)
        png_set_add_alpha(r->png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    if (png_get_channels(r->png, r->info) != 4 || png_get_rowbytes(r->png, r->info) != size_t(width) * 4) {
        LogMessage("PNG: unexpected row layout\n");
        return 0;
    }

    const int w = int(width), h = int(height);
    if (alpha || r->alphaBitmapAlways)
        r->dib = new (std::nothrow) CAlphaDIB(w, h, 0, 0, 0, 0);
    else
        r->dib = new (std::nothrow) CKTDibDC(w, h);
    if (!r->dib || !r->dib->HasPixels()) {
        LogMessage("PNG: no memory for %d x %d\n", w, h);
        return 0;
    }
    r->rows = new (std::nothrow) png_bytep[size_t(h)];
    if (!r->rows)
        return 0;
    uint32_t* bits = r->dib->GetBits();
    const int pitch = r->dib->GetRowPitch();
    for (int i = 0; i < h; i++)
        r->rows[i] = reinterpret_cast<png_bytep>(bits + int64_t(i) * pitch);
    const bool premultiply = alpha && r->premultiply;
    if (passes == 1) {
        // Row by row, each premultiplied while it is still in the cache.
        for (int i = 0; i < h; i++) {
            png_read_row(r->png, r->rows[i], nullptr);
            if (premultiply)
                CAlphaDIB::PremultiplyPixels(reinterpret_cast<uint32_t*>(r->rows[i]), w);
        }
        if (premultiply)
            static_cast<CAlphaDIB*>(r->dib)->SetAlphaFlags(kAlphaPremultiplied);
    } else {
        png_read_image(r->png, r->rows);
        if (premultiply)
            static_cast<CAlphaDIB*>(r->dib)->Premultiply();
    }

    if (!alpha) {
        if (dropAlpha) {
            for (int y = 0; y < h; y++) {
                uint32_t* p = bits + int64_t(y) * pitch;
                for (int x = 0; x < w; x++)
                    p[x] |= 0xFF000000u;
            }
        }
    }
    return 1;
}

CKTDibDC* Decode(const uint8_t* data, int length, bool premultiply, bool alphaBitmapAlways)
{
    if (!data || length < 8 || png_sig_cmp(data, 0, 8) != 0)
        return nullptr;
    PNGRead r;
    r.source = PNGMemorySource{data, length, 8};
    r.premultiply = premultiply;
    r.alphaBitmapAlways = alphaBitmapAlways;
    PNGWork work;
    t_largestRequest = 0;
    r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPNGError, OnPNGWarning, &work, AllocPNG,
                                     FreePNG);
    if (!r.png)
        return nullptr;
    r.info = png_create_info_struct(r.png);
    int ok = r.info ? RunRead(&r) : 0;
    png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
    delete[] r.rows;
    if (!ok) {
        delete r.dib;
        return nullptr;
    }
    return r.dib;
}

}  // namespace

size_t PNGLargestWorkRequest() { return t_largestRequest; }

void SetPNGWorkBytes(size_t bytes) { g_workBytes.store(bytes); }

int PNGHeaderSize(const uint8_t* data, int length, int64_t* width, int64_t* height)
{
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (!data || length < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return 0;
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    *width = be32(data + 16);
    *height = be32(data + 20);
    return 1;
}

CAlphaDIB* DecodePNGToAlphaDIB(const uint8_t* data, int length)
{
    return static_cast<CAlphaDIB*>(Decode(data, length, true, true));
}

CDIBDC32* LoadPNGImage(const uint8_t* data, int length)
{
    CAlphaDIB* dib = DecodePNGToAlphaDIB(data, length);
    if (!dib)
        return nullptr;
    return new CDIBDC32(dib);
}

CKTDibDC* LoadPNGFromMemory(const uint8_t* data, int length, int /*flags*/)
{
    return Decode(data, length, false, false);
}
