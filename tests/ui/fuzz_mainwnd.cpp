// Arbitrary message sequences into a new main window per input (see mainwnd_fuzz.h).
#include "mainwnd_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzMainWnd(data, size); }
