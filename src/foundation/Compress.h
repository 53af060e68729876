#pragma once
// One-shot zlib wrappers (zlib stream format: header and Adler-32 trailer).

// Inflates source into dest. Returns 0 with *destLength the decompressed size;
// -5 when the output did not fit (then *destLength is the full size and dest is
// unusable) or a length exceeds 32 bits; -3 for corrupt, truncated or
// dictionary streams; other zlib errors as zlib reports them.
int ezUncompress(unsigned char* dest, unsigned long* destLength,
                 const unsigned char* source, unsigned long sourceLength);

// Deflates source into dest at the default level. Returns 0 with *destLength the
// compressed size; -5 when the output did not fit (then *destLength is the full
// size) or *destLength exceeds 32 bits; a zlib error otherwise.
int ezCompress(unsigned char* dest, unsigned long* destLength,
               const unsigned char* source, int sourceLength);
