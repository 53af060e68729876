#include "media/JPEGDecode.h"

// libjpeg's headers need FILE and size_t first.
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <mutex>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "foundation/Budgets.h"
#include "foundation/Debug.h"
#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "media/JPEGHeaders.h"

namespace {

// What libjpeg may allocate for one decode: the coefficients of a progressive 4:2:0 picture of
// 8192 x 8192 (1.5 samples a pixel at 2 bytes) and its working rows.
constexpr int64_t kJPEGWorkBytes = budgets::kPlanJPEGWorkBytes;

bool SideOk(int w, int h) { return PictureFits(PictureFormat::kJPEG, w, h); }

// The line of a picture read in several scans whose coefficients the shared budget has no room
// for; whose: the decoder's memory, as the line names it.
void TraceWorkRefused(int width, int height, int64_t coefficients, const char* whose)
{
    const CJPEGWorkBudget& budget = CJPEGWorkBudget::Shared();
    LogMessage("JPEG picture of %d x %d read in several scans needs %lld bytes of %s memory of %lld (%lld in use): "
               "not decoded\n",
               width, height, static_cast<long long>(coefficients), whose,
               static_cast<long long>(budget.GetByteBudget()), static_cast<long long>(budget.Held()));
}

// TurboJPEG's work memory for one decode, taken from the shared budget while it runs.
class CJPEGWorkCharge {
public:
    explicit CJPEGWorkCharge(int64_t bytes) : m_bytes(bytes), m_taken(CJPEGWorkBudget::Shared().Take(bytes)) {}
    ~CJPEGWorkCharge()
    {
        if (m_taken)
            CJPEGWorkBudget::Shared().Give(m_bytes);
    }
    CJPEGWorkCharge(const CJPEGWorkCharge&) = delete;
    CJPEGWorkCharge& operator=(const CJPEGWorkCharge&) = delete;
    bool Taken() const { return m_taken; }

private:
    int64_t m_bytes;
    bool m_taken;
};

// libjpeg reports errors by longjmp to the recovery point of the step that is running. Each
// step below is plain C: no C++ object lives in a frame the jump crosses.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf recover;
    bool created;
};

void JPEGErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    JpegJob* job = reinterpret_cast<JpegJob*>(cinfo->client_data);
    std::longjmp(job->recover, 1);
}

void JPEGOutputMessage(j_common_ptr) {}

// Header step: 1 with the image size, 0 on an error (the job is destroyed then). coefficients,
// when given, is what the library will keep of the whole picture: a picture read in more than
// one scan (progressive, or a first scan without every component) keeps every block of every
// component, rounded up to whole MCUs, 64 coefficients of 2 bytes each; 0 for one scan.
int JpegReadHeader(JpegJob* job, const uint8_t* data, unsigned long length, int* width, int* height,
                   int64_t* coefficients = nullptr)
{
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = JPEGErrorExit;
    job->err.output_message = JPEGOutputMessage;
    job->cinfo.client_data = job;
    job->created = false;
    if (setjmp(job->recover)) {
        jpeg_destroy_decompress(&job->cinfo);
        return 0;
    }
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    // The library's own memory beside the output rows: a progressive image keeps its whole
    // coefficient array (up to 2 bytes a sample) and is refused past this.
    job->cinfo.mem->max_memory_to_use = long(budgets::Scaled(kJPEGWorkBytes));
    jpeg_mem_src(&job->cinfo, data, length);
    jpeg_read_header(&job->cinfo, TRUE);
    *width = int(job->cinfo.image_width);
    *height = int(job->cinfo.image_height);
    if (coefficients) {
        int64_t bytes = 0;
        if (jpeg_has_multiple_scans(&job->cinfo)) {
            for (int i = 0; i < job->cinfo.num_components; ++i) {
                const jpeg_component_info& c = job->cinfo.comp_info[i];
                const int64_t across = (int64_t(c.width_in_blocks) + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
                const int64_t down = (int64_t(c.height_in_blocks) + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
                bytes += across * down * int64_t(sizeof(JBLOCK));
            }
        }
        *coefficients = bytes;
    }
    return 1;
}

// Start step, before the output is allocated: the library sets up its own memory (refused past
// its limit); 0 on an error (the job is destroyed then).
int JpegStart(JpegJob* job)
{
    if (setjmp(job->recover)) {
        jpeg_destroy_decompress(&job->cinfo);
        return 0;
    }
    // Grayscale (and YCbCr) come out as RGB; CMYK has no conversion and is an error.
    job->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    return 1;
}

// Rows step into 32-bit pixels (R, G, B, 255 in memory); the job is destroyed in any case.
int JpegReadRows(JpegJob* job, uint32_t* pixels, int rowPitch, int height)
{
    if (setjmp(job->recover)) {
        jpeg_destroy_decompress(&job->cinfo);
        return 0;
    }
    const int width = int(job->cinfo.output_width);
    // Row buffers from the library's pool go with the decompressor.
    JSAMPARRAY rows = (*job->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->cinfo), JPOOL_IMAGE,
                                                      JDIMENSION(width * 3 + 32), 2);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        const int first = int(job->cinfo.output_scanline);
        const int n = int(jpeg_read_scanlines(&job->cinfo, rows, 2));
        for (int i = 0; i < n; ++i) {
            const int y = first + i;
            if (y >= height)
                continue;
            uint8_t* dst = reinterpret_cast<uint8_t*>(pixels + int64_t(y) * rowPitch);
            const uint8_t* src = rows[i];
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
            }
        }
        if (n == 0)
            break;  // the memory source never suspends; be safe anyway
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return 1;
}

}  // namespace

CDIBDC32* DecodeJPEGToDIB(const uint8_t* data, int length)
{
    if (!data || length <= 0)
        return nullptr;
    // The job holds jmp_buf and C structs only.
    auto job = std::make_unique<JpegJob>();
    int width = 0, height = 0;
    int64_t coefficients = 0;
    if (!JpegReadHeader(job.get(), data, static_cast<unsigned long>(length), &width, &height, &coefficients)) {
        LogDebug("ERROR in JPEG Decoder: rtsp_jpeg");
        return nullptr;
    }
    if (!SideOk(width, height)) {
        LogDebug("ERROR in JPEG Decoder: rtsp_jpeg: %d x %d refused", width, height);
        jpeg_destroy_decompress(&job->cinfo);
        return nullptr;
    }
    // What the library keeps of a picture read in several scans comes from the budget every
    // JPEG decode shares, so that decodes on several threads at once stay within it.
    const CJPEGWorkCharge work(coefficients);
    if (!work.Taken()) {
        TraceWorkRefused(width, height, coefficients, "the JPEG decoders'");
        jpeg_destroy_decompress(&job->cinfo);
        return nullptr;
    }
    if (!JpegStart(job.get())) {
        LogDebug("ERROR in JPEG Decoder: rtsp_jpeg");
        return nullptr;
    }
    auto dib = std::make_unique<CKTDibDC>(width, height);
    if (!dib->HasPixels()) {
        jpeg_destroy_decompress(&job->cinfo);
        return nullptr;
    }
    dib->Clear(0xffffffffu);
    if (!JpegReadRows(job.get(), dib->GetBits(), dib->GetRowPitch(), height)) {
        LogDebug("ERROR in JPEG Decoder: rtsp_jpeg");
        return nullptr;
    }
    return new CDIBDC32(dib.release());
}

int JPEGPictureSize(const uint8_t* data, int length, int* width, int* height, int64_t* coefficients)
{
    if (!data || length <= 0)
        return 0;
    auto job = std::make_unique<JpegJob>();
    int w = 0, h = 0;
    int64_t c = 0;
    if (!JpegReadHeader(job.get(), data, static_cast<unsigned long>(length), &w, &h, &c))
        return 0;
    jpeg_destroy_decompress(&job->cinfo);
    if (w < 1 || h < 1)
        return 0;
    *width = w;
    *height = h;
    if (coefficients)
        *coefficients = c;
    return 1;
}

CJPEGWorkBudget& CJPEGWorkBudget::Shared()
{
    static CJPEGWorkBudget* const budget = new CJPEGWorkBudget();
    return *budget;
}

CMacJPEGDecoder::CMacJPEGDecoder() { m_kind = kDecoderRGB; }

CMacJPEGDecoder::~CMacJPEGDecoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

CRGBBuf* CMacJPEGDecoder::DecodeRGB(const uint8_t* data, int length, int, int)
{
    if (!data || length <= 0)
        return nullptr;
    if (!m_handle)
        m_handle = tjInitDecompress();
    tjhandle tj = static_cast<tjhandle>(m_handle);
    if (!tj)
        return nullptr;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(length), &width, &height, &subsamp, &colorspace) != 0) {
        LogDebug("JPEG frame refused: %s", tjGetErrorStr2(tj));
        return nullptr;
    }
    if (!SideOk(width, height)) {
        LogDebug("JPEG frame refused: %d x %d", width, height);
        return nullptr;
    }
    // The same library's reading of the header: what it will keep beside the picture.
    int64_t coefficients = 0;
    int readWidth = 0, readHeight = 0;
    if (!JPEGPictureSize(data, length, &readWidth, &readHeight, &coefficients)) {
        LogDebug("JPEG frame refused: header not read");
        return nullptr;
    }
    const CJPEGWorkCharge work(coefficients);
    if (!work.Taken()) {
        TraceWorkRefused(width, height, coefficients, "TurboJPEG's");
        return nullptr;
    }
    // Four-byte pixels (the fourth 0xFF) upload as they are; three-byte ones are widened by
    // the GL pixel by pixel. The library writes every pixel of the image.
    auto buf = std::make_unique<CRGBBuf>(width, height, 4, CRGBBuf::kImageUncleared);
    const int pitch = buf->GetStride() * 4;
    if (tjDecompress2(tj, data, static_cast<unsigned long>(length), buf->GetData(), width, pitch, height, TJPF_RGBX,
                      0) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING) {
        LogDebug("JPEG frame refused: %s", tjGetErrorStr2(tj));
        return nullptr;
    }
    // The columns past the width are opaque black, as three-byte pixels are once uploaded:
    // the texture's edge filters with them.
    for (int y = 0; y < height; ++y)
        for (int x = width; x < buf->GetStride(); ++x)
            buf->GetPixel(x, y)[3] = 0xff;
    return buf.release();
}
