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

// Copies of every length between every pair of alignments: the run arrives whole and the
// guard pixels on both sides of the destination keep theirs.
TEST(PixelFill, CopyOfEveryLengthAndAlignmentCopiesExactlyTheRun)
{
    constexpr uint32_t kGuard = 0xDEADBEEF;
    for (size_t from = 0; from < 8; ++from) {
        for (size_t to = 0; to < 8; ++to) {
            for (size_t n = 0; n <= 70; ++n) {
                std::vector<uint32_t> src(from + n + 8), dst(to + n + 8, kGuard);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = 0x01000000u * uint32_t(i) + uint32_t(from * 8 + to);
                CopyPixels(dst.data() + to, src.data() + from, n);
                for (size_t i = 0; i < dst.size(); ++i)
                    ASSERT_EQ(i >= to && i < to + n ? src[i - to + from] : kGuard, dst[i])
                        << from << " " << to << " " << n << " " << i;
            }
        }
    }
}
