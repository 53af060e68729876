// PNG images through libpng, from memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct png_struct_def;
class CAlphaDIB;
class CKTDibDC;
class CDIBDC32;

// The read callback's source: it copies at most what is left and never reads past the end;
// a read past the end is an error.
struct PNGMemorySource {
    const uint8_t* data;
    int length;
    unsigned position;
};

// libpng's write callback over the same record (the io pointer): copies into the block,
// never past its end; what does not fit is dropped and the position stops at the end.
void WritePNGToMemory(png_struct_def* png, uint8_t* data, size_t length);

// Decodes to 8-bit RGBA: palette, grey and 16-bit samples expanded or reduced (16-bit samples
// keep their high byte); images with alpha come out premultiplied, the others opaque.
// Null for a wrong signature, a side outside 1..8000 or any error libpng reports. libpng holds
// at most a few MB of its own for the read: every chunk but IHDR, PLTE, tRNS, IDAT and IEND is
// skipped without being buffered.
CAlphaDIB* DecodePNGToAlphaDIB(const uint8_t* data, int length);

// Width and height from the header chunk, which comes first; 0 when the bytes have none. What a
// decode would allocate can be charged from it before decoding.
int PNGHeaderSize(const uint8_t* data, int length, int64_t* width, int64_t* height);

// The largest single allocation libpng asked for in the last decode on this thread (the chunks
// the decode skips are never buffered, whatever length they claim).
size_t PNGLargestWorkRequest();

// What libpng may hold of its own at once in one read (kPNGWorkBytes; tests set their own).
void SetPNGWorkBytes(size_t bytes);

// A graphic-store image around DecodePNGToAlphaDIB, or null.
CDIBDC32* LoadPNGImage(const uint8_t* data, int length);

// As DecodePNGToAlphaDIB but without premultiplying: a CAlphaDIB for images with alpha,
// a CKTDibDC with alpha 255 for the others. flags is unused.
CKTDibDC* LoadPNGFromMemory(const uint8_t* data, int length, int flags);
