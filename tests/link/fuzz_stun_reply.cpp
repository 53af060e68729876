// The connect-server queries (locate, relay) against a connect server scripted by the input.
#include "connect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzStunReply(data, size); }
