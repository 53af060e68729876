// The decoders' fuzz entry points, shared by the libFuzzer targets and the regression test
// that replays every input a fuzzer once found.
#pragma once

#include <cstddef>
#include <cstdint>

// Each returns 0; a fault shows as a sanitizer report or an abort.
int FuzzNPF(const uint8_t* data, size_t size);
int FuzzPNG(const uint8_t* data, size_t size);
int FuzzGIF(const uint8_t* data, size_t size);
