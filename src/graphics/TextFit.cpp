/*
 * Fits text to a given width by choosing a font size, cutting it with three dots or breaking it
 * into lines, with a font server doing the measuring. The searches for a size and for a buffer
 * prefix share one gallop-and-bisect helper, so they measure few candidates. Wrapping asks for one
 * line's worth of characters at a time. Without a server no text is shortened to the width, and
 * the size search gives 0.
 */
#include "graphics/TextFit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "graphics/IntMath.h"

namespace {

const uint32_t kDots[3] = {'.', '.', '.'};

CKTString FromChars(const uint32_t* chars, int count, int kind)
{
    std::wstring w;
    w.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        w.push_back(static_cast<wchar_t>(chars[i]));
    CKTString out(w.c_str());
    if (kind == KT_NARROW)
        out.ToNarrow();  // stays wide when a character does not fit 8 bits
    return out;
}

int DotsWidth(CFontServer* server, int size)
{
    return server->GetCharsExtent(size, kDots, 3, 0).width;
}

}  // namespace

// The predicate must hold up to some point and fail from there on. Returns first - 1 when nothing
// fits or the range is empty.
int LastThatFits(int first, int last, int guess, const std::function<bool(int)>& fits)
{
    if (last < first)
        return first - 1;
    guess = std::clamp(guess, first, last);
    // lo fits (or is first - 1), hi does not (or is last + 1).
    int64_t lo, hi;
    // Doubling steps away from the guess bracket the answer, then bisection closes in. With range
    // 1..100, guess 10 and answer 37, it probes 11, 13, 17, 25 and 41, then bisects between 25 and
    // 41.
    if (fits(guess)) {
        lo = guess;
        hi = int64_t(last) + 1;
        for (int64_t step = 1; lo < last; step *= 2) {
            const int64_t p = std::min<int64_t>(lo + step, last);
            if (!fits(int(p))) {
                hi = p;
                break;
            }
            lo = p;
        }
    } else {
        hi = guess;
        lo = int64_t(first) - 1;
        for (int64_t step = 1; hi > first; step *= 2) {
            const int64_t p = std::max<int64_t>(hi - step, first);
            if (fits(int(p))) {
                lo = p;
                break;
            }
            hi = p;
        }
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (fits(int(mid)))
            lo = mid;
        else
            hi = mid;
    }
    return int(lo);
}

// Returns a size the server offers, not above the one for the requested size, or 0 if none fits.
// The text must be strictly narrower than width, whereas the cutting functions accept an equal
// width.
int FitTextSize(CFontServer* server, int size, const CKTString& text, int width)
{
    if (!server)
        return 0;
    const int top = server->SizeToIndex(size);
    if (top < 1)
        return 0;
    const int topWidth = server->GetTextExtent(server->IndexToSize(top), text, 1).width;
    if (topWidth < width)
        return server->IndexToSize(top);
    auto fits = [&](int i) { return server->GetTextExtent(server->IndexToSize(i), text, 1).width < width; };
    // Widths grow with the size within 1..255 and within the sizes above, which a server may
    // map lower (eight tenths of themselves): each range is searched apart, the higher first.
    const int inRange = std::clamp(server->SizeToIndex(255), 0, top - 1);
    // When no size in the upper range fits, or that range is empty, the result is inRange, which
    // leads into the lower search.
    int index = LastThatFits(inRange + 1, top - 1, top - 1, fits);
    if (index <= inRange) {
        // Start near the size that scales the text to the width.
        int guess = inRange;
        if (topWidth > 0) {
            // If size 40 measures 200 and the width is 100, the search starts at size 20.
            const int64_t scaled = int64_t(server->IndexToSize(top)) * std::max(width, 0) / topWidth;
            guess = server->SizeToIndex(ClampToInt(scaled));
        }
        index = LastThatFits(1, inRange, guess, fits);
    }
    return index >= 1 ? server->IndexToSize(index) : 0;
}

int CharsThatFit(int size, const uint32_t* chars, int count, int width, int)
{
    CFontServer* server = g_pFontServer;
    if (!chars || count < 1) {
        KT_ASSERT_FAILED();
        return 0;
    }
    if (!server)
        return count;
    if (server->GetCharsExtent(size, chars, count, 0).width <= width)
        return count;
    return std::clamp(server->CharsInWidth(size, chars, count, width), 0, count);
}

CKTString TruncateTextWithDots(int size, const CKTString& text, int maxWidth, int flags)
{
    CFontServer* server = g_pFontServer;
    if (text.IsEmpty())
        return CKTString(static_cast<KTStringKind>(text.GetKind()));
    if (!server || server->GetTextExtent(size, text, flags).width <= maxWidth)
        return text;
    const std::vector<uint32_t> chars = TextToChars(text);
    const int count = static_cast<int>(chars.size());
    const int room = ClampToInt(int64_t(maxWidth) - DotsWidth(server, size));
    // A fit of 0 leaves just the dots, even where they are wider than maxWidth.
    const int fit = std::clamp(server->CharsInWidth(size, chars.data(), count, room), 0, count);
    std::vector<uint32_t> out(chars.begin(), chars.begin() + fit);
    out.insert(out.end(), kDots, kDots + 3);
    return FromChars(out.data(), static_cast<int>(out.size()), text.GetKind());
}

// Works in place and updates length only when it cuts. Texts under four characters stay as they
// are, and a negative capacity means the current length is the limit.
void TruncateBufferWithDots(int size, uint32_t* buffer, int* length, int maxWidth, int capacity)
{
    CFontServer* server = g_pFontServer;
    if (!buffer || !length || !server || *length < 4)
        return;
    int n = *length;
    const int whole = server->GetCharsExtent(size, buffer, n, 0).width;
    if (whole <= maxWidth)
        return;
    if (capacity < 0)
        capacity = n;
    // The dots must fit behind what remains: never write beyond the buffer.
    n = std::min(n, capacity - 3);
    const int room = ClampToInt(int64_t(maxWidth) - DotsWidth(server, size));
    if (n > 0) {
        // The prefix that fits is about the width's share of the text: start there.
        const int guess = whole > 0 ? ClampToInt(int64_t(n) * std::max(room, 0) / whole) : 0;
        n = LastThatFits(1, n, guess, [&](int k) { return server->GetCharsExtent(size, buffer, k, 0).width <= room; });
    }
    // A capacity below 3 has no room for the dots, so the buffer stays untouched.
    if (n < 0)
        return;
    buffer[n] = '.';
    buffer[n + 1] = '.';
    buffer[n + 2] = '.';
    *length = n + 3;
}

// On entry maxLines holds the line limit, with 0 or less meaning none; on return it holds the
// lines produced. Text beyond the limit is dropped.
CKTString WrapTextLines(int size, const CKTString& text, int width, int mode, int* maxLines)
{
    const int limit = maxLines ? *maxLines : 0;
    const std::vector<uint32_t> chars = TextToChars(text);
    const int count = static_cast<int>(chars.size());
    std::vector<uint32_t> out;
    int lines = 0;
    int pos = 0;
    while (pos < count) {
        if (lines > 0) {
            // Spaces at a break would otherwise indent the next line; those after a '\n' are
            // skipped too.
            while (pos < count && chars[pos] == ' ')
                ++pos;
            if (pos >= count)
                break;
        }
        int end = pos;
        while (end < count && chars[end] != '\n')
            ++end;
        // An empty line skips the call, because CharsThatFit asserts on a count below 1.
        int n = end > pos ? CharsThatFit(size, chars.data() + pos, end - pos, width, mode) : 0;
        // A server that fits nothing would wrap forever: every line takes a character.
        if (n < 1 && end > pos)
            n = 1;
        if (mode == 1 && pos + n < end && chars[pos + n] != ' ') {
            // Mode 1 backs up to the last space and keeps it on this line: if 8 characters of
            // "hello world" fit, n becomes 6. A word with no space before it is split where the
            // width ends.
            for (int k = n - 1; k > 0; --k) {
                if (chars[pos + k] == ' ') {
                    n = k + 1;
                    break;
                }
            }
        }
        if (lines > 0)
            out.push_back('\n');
        out.insert(out.end(), chars.begin() + pos, chars.begin() + pos + n);
        ++lines;
        pos += n;
        // The '\n' is consumed only once its whole line is out, so a final one adds no empty line.
        if (pos == end && end < count && chars[end] == '\n')
            ++pos;
        if (limit > 0 && lines >= limit)
            break;
    }
    if (maxLines)
        *maxLines = lines;
    return FromChars(out.data(), static_cast<int>(out.size()), text.GetKind());
}
