/*
 * Finds the sample data of a WAV image by looking at fixed offsets instead of walking its chunks.
 * ScanWav takes one state through three steps, format, tag and samples, and stops at the first
 * that fails. The samples it returns point into the image, which must outlive the result.
 */
#include "media/WavScan.h"

#include "foundation/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace {

using L = WavScanLimits;

struct WavScanState {
    const uint8_t* image;
    size_t length;
    WavScanResult result;
    size_t tagAt = 0;
    bool fact = false;
};

bool ReadFormat(WavScanState& s)
{
    CByteReader in(s.image, s.length);
    in.Skip(L::kFormatOffset);
    CByteReader body = in.Sub(L::kFormatBody);
    AudioFormatRecord& f = s.result.format;
    f.formatTag = body.LE16();
    f.channels = body.LE16();
    f.samplesPerSec = body.LE32();
    f.avgBytesPerSec = body.LE32();
    f.blockAlign = body.LE16();
    f.bitsPerSample = body.LE16();
    if (body.Failed()) {
        // Drops the fields read so far, so a short image leaves no partial format.
        s.result = WavScanResult{};
        s.result.error = WavScanError::ShortHeader;
        return false;
    }
    return true;
}

bool FindTag(WavScanState& s)
{
    // The second condition keeps the four-byte compare inside the image. The first tag of either
    // kind wins.
    for (size_t i = L::kFirstTag; i <= L::kLastTag && i + 4 <= s.length; ++i) {
        const uint8_t* p = s.image + i;
        if (std::memcmp(p, "data", 4) == 0 || std::memcmp(p, "fact", 4) == 0) {
            s.tagAt = i;
            s.fact = p[0] == 'f';
            return true;
        }
    }
    s.result.error = WavScanError::NoTag;
    return false;
}

bool ReadSamples(WavScanState& s)
{
    // A "data" tag at 36 has its size at 40 and samples at 44; a "fact" tag there puts them at 52
    // and 56.
    size_t sizeAt = s.tagAt + (s.fact ? L::kFactSizeAt : L::kDataSizeAt);
    size_t start = s.tagAt + (s.fact ? L::kFactStartAt : L::kDataStartAt);
    CByteReader in(s.image, s.length);
    in.Skip(sizeAt);
    uint32_t size = in.LE32();
    if (in.Failed() || start > s.length) {
        s.result.error = WavScanError::ShortTag;
        return false;
    }
    if (size == 0 || start == s.length) {
        s.result.error = WavScanError::EmptyData;
        return false;
    }
    s.result.samples = s.image + start;
    // A declared size beyond the image is cut: 100 bytes with samples at 44 give at most 56.
    s.result.length = static_cast<uint32_t>(std::min<size_t>(s.length - start, size));
    return true;
}

}  // namespace

WavScanResult ScanWav(const uint8_t* image, size_t length)
{
    // A null image is scanned as an empty one.
    WavScanState s{image, image ? length : 0, {}};
    if (ReadFormat(s) && FindTag(s))
        ReadSamples(s);
    // The format stays filled when only a later step failed.
    if (!s.result.Found()) {
        s.result.samples = nullptr;
        s.result.length = 0;
    }
    return s.result;
}

const char* WavScanErrorText(WavScanError e)
{
    switch (e) {
    case WavScanError::None:
        return "ok";
    case WavScanError::ShortHeader:
        return "image too short for the format chunk";
    case WavScanError::NoTag:
        return "no data or fact tag at offsets 36 to 47";
    case WavScanError::ShortTag:
        return "image too short for the data size";
    case WavScanError::EmptyData:
        return "no sample data";
    }
    return "?";
}
