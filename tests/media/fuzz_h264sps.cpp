/*
 * Hands each libFuzzer input unchanged to FuzzH264SPS and returns its result.
 */
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzH264SPS(data, size); }
