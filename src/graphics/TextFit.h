// Text fitting on the global font server: cutting with "..." and wrapping into lines.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/KTString.h"

// The text, or its longest prefix that fits with "..." when it is wider than maxWidth.
CKTString TruncateTextWithDots(int size, const CKTString& text, int maxWidth, int flags);

// Cuts a UTF-32 buffer in place so that it fits with "..." appended. capacity is the
// room of the buffer in characters (-1: the incoming length); the result never exceeds it.
void TruncateBufferWithDots(int size, uint32_t* buffer, int* length, int maxWidth, int capacity = -1);

// Splits the text into lines of at most width pixels joined with line feeds. mode 1
// breaks after the last space that fits when there is one. *maxLines in: the limit
// (0 or less: none); out: the lines produced.
CKTString WrapTextLines(int size, const CKTString& text, int width, int mode, int* maxLines);

// How many of the characters fit in width (all of them when the whole run fits).
int CharsThatFit(int size, const uint32_t* chars, int count, int width, int mode);

// The last n of first..last for which fits(n) holds, when fits holds up to some n and not
// past it; first - 1 when it holds for none. Gallops out from guess, then bisects, so that a
// search costs a few calls of fits rather than one per step.
int LastThatFits(int first, int last, int guess, const std::function<bool(int)>& fits);

class CFontServer;

// The size of the highest font index from that of size down to 1 at which the text (flags 1)
// is narrower than width; 0 when none is.
int FitTextSize(CFontServer* server, int size, const CKTString& text, int width);
