/*
 * Passes every libFuzzer input straight to FuzzCameraPackets and returns its result.
 */
#include "camera_packets_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzCameraPackets(data, size); }
