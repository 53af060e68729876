// Every budget scaled down, as the fuzz targets run them: bytes divide, and a count keeps room
// for one, since none at all would refuse outright what it counts.
#include <gtest/gtest.h>

#include "foundation/Budgets.h"

namespace {

struct ScaledCase {
    int64_t divisor;
    int64_t amount;
    int64_t scaled;
};

class ScaledBudgets : public ::testing::TestWithParam<ScaledCase> {
protected:
    void TearDown() override { budgets::SetScaleDivisor(1); }
};

TEST_P(ScaledBudgets, ScaledFigure)
{
    const ScaledCase c = GetParam();
    budgets::SetScaleDivisor(c.divisor);
    EXPECT_EQ(budgets::Scaled(c.amount), c.scaled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScaledBudgets,
    ::testing::Values(ScaledCase{1, budgets::kGraphicStoreBytes, budgets::kGraphicStoreBytes},
                      ScaledCase{64, budgets::kGraphicStoreBytes, 16 * budgets::kMiB},
                      ScaledCase{64, budgets::kTotalBytes, 36 * budgets::kMiB},
                      // Counts: 32 playback threads and 16 fonts keep one each.
                      ScaledCase{64, budgets::kPlaybackThreads, 1}, ScaledCase{64, budgets::kStoredFonts, 1},
                      ScaledCase{16, budgets::kPlaybackThreads, 2}, ScaledCase{64, 0, 0},
                      // A divisor below 1 leaves every figure whole.
                      ScaledCase{0, budgets::kSurfaceBytes, budgets::kSurfaceBytes},
                      ScaledCase{-8, budgets::kPlaybackThreads, budgets::kPlaybackThreads}));

}  // namespace
