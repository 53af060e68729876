// The decoders' fuzz entry points, shared by the libFuzzer targets and the regression test
// that replays every input a fuzzer once found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Larger inputs are skipped: they only slow the fuzzer down.
inline constexpr size_t kFuzzMaxInput = size_t(1) << 22;

// A broken invariant ends the run so that the fuzzer keeps the input.
inline void FuzzCheck(bool ok)
{
    if (!ok)
        abort();
}

// Each returns 0; a fault shows as a sanitizer report or an abort.
int FuzzNPF(const uint8_t* data, size_t size);
int FuzzPNG(const uint8_t* data, size_t size);
int FuzzGIF(const uint8_t* data, size_t size);
// A shape primitive: two NPF maps and its parameters, rendered in the fixed order.
int FuzzShape(const uint8_t* data, size_t size);
