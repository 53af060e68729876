// A remote link set-up by system name against a connect server scripted by the input.
#include "connect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzConnectServer(data, size); }
