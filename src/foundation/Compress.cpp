/*
 * Both functions run a whole zlib stream through one z_stream and loop until it ends, even when
 * the output does not fit. Each pass that fills the buffer starts again at its beginning, while
 * total_out goes on counting, so the caller learns the full size from one failed call. No state
 * outlives a call.
 */
#include "foundation/Compress.h"

#include <zlib.h>

#include <cstring>

namespace {
constexpr unsigned long kMax32 = 0xffffffffUL;
constexpr unsigned kScratch = 256;  // output target when the caller gives no room at all
}

int ezUncompress(unsigned char* dest, unsigned long* destLength,
                 const unsigned char* source, unsigned long sourceLength)
{
    // The avail_in and avail_out fields are 32-bit, so longer lengths are refused before the casts
    // below could truncate them.
    if (!destLength || *destLength > kMax32 || sourceLength > kMax32)
        return Z_BUF_ERROR;
    if (!source)
        sourceLength = 0;
    unsigned long room = *destLength;
    if (!dest)
        room = 0;

    unsigned char scratch[kScratch] = {};
    z_stream s;
    std::memset(&s, 0, sizeof s);
    s.next_in = const_cast<Bytef*>(source ? source : scratch);
    s.avail_in = static_cast<uInt>(sourceLength);
    int err = inflateInit(&s);
    if (err != Z_OK)
        return err;

    bool tooSmall = false;
    for (;;) {
        // With no room at all, inflate into a scratch block so the full size is still learnt.
        s.next_out = room ? dest : scratch;
        s.avail_out = room ? static_cast<uInt>(room) : kScratch;
        err = inflate(&s, Z_FINISH);
        if (err == Z_STREAM_END)
            break;
        if (err == Z_BUF_ERROR || err == Z_OK) {
            // Input used up with output space left means truncation. If the output filled at the
            // same moment, the next pass gets fresh space and ends here.
            if (s.avail_in == 0 && s.avail_out != 0) {
                inflateEnd(&s);
                return Z_DATA_ERROR;  // input ended before the stream did
            }
            if (s.avail_out == 0) {
                tooSmall = true;
                continue;  // decompress on into the same buffer to learn the size
            }
            tooSmall = true;
            break;
        }
        inflateEnd(&s);
        if (err == Z_NEED_DICT)
            return Z_DATA_ERROR;
        return err;
    }
    // A short stream can end inside the scratch block without ever filling it: 100 bytes with a
    // null dest finish in the first pass, and this still gives -5 with *destLength 100.
    if (!room && s.total_out)
        tooSmall = true;
    *destLength = s.total_out;
    err = inflateEnd(&s);
    if (err != Z_OK)
        return err;
    return tooSmall ? Z_BUF_ERROR : Z_OK;
}

int ezCompress(unsigned char* dest, unsigned long* destLength,
               const unsigned char* source, int sourceLength)
{
    if (!destLength || *destLength > kMax32 || sourceLength < 0)
        return Z_BUF_ERROR;
    if (!source)
        sourceLength = 0;
    unsigned long room = dest ? *destLength : 0;

    unsigned char scratch[kScratch] = {};
    z_stream s;
    std::memset(&s, 0, sizeof s);
    int err = deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (err != Z_OK)
        return err;
    s.next_in = const_cast<Bytef*>(source ? source : scratch);
    s.avail_in = static_cast<uInt>(sourceLength);

    bool tooSmall = false;
    for (;;) {
        s.next_out = room ? dest : scratch;
        s.avail_out = room ? static_cast<uInt>(room) : kScratch;
        err = deflate(&s, Z_FINISH);
        if (err == Z_STREAM_END)
            break;
        // Full output is the one case worth another pass; anything else short of the stream's end
        // is an error.
        if ((err == Z_OK || err == Z_BUF_ERROR) && s.avail_out == 0) {
            tooSmall = true;
            continue;
        }
        deflateEnd(&s);
        return err == Z_OK ? Z_BUF_ERROR : err;
    }
    if (!room && s.total_out)
        tooSmall = true;
    *destLength = s.total_out;
    deflateEnd(&s);
    return tooSmall ? Z_BUF_ERROR : Z_OK;
}
