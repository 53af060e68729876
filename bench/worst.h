// The worst repetition beside the median and mean: with --benchmark_repetitions, each
// case also reports "_max", the slowest repetition's time per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void WithWorst(benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
}
