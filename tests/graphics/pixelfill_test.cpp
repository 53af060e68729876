#include "graphics/PixelFill.h"

#include <gtest/gtest.h>

#include <vector>

// Runs of every length from every alignment: each pixel of the run takes the value, and the
// guard pixels on both sides keep theirs.
TEST(PixelFill, EveryLengthAndAlignmentFillsExactlyTheRun)
{
    constexpr uint32_t kGuard = 0xDEADBEEF, kValue = 0x80FF0011;
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n = 0; n <= 70; ++n) {
            std::vector<uint32_t> buf(start + n + 8, kGuard);
            FillPixels(buf.data() + start, n, kValue);
            for (size_t i = 0; i < buf.size(); ++i)
                ASSERT_EQ(i >= start && i < start + n ? kValue : kGuard, buf[i]) << start << " " << n << " " << i;
        }
    }
}
