// Arbitrary message sequences into a new main window per input (see mainwnd_fuzz.h).
#include "mainwnd_fuzz.h"

#include <cstring>

// Each window reaches Mesa's and fontconfig's caches, which keep some of what they allocate:
// libFuzzer would scan the whole heap for leaks after nearly every input. Leaks are looked for
// once, at exit, instead.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static char flag[] = "-detect_leaks=0";
    static char* args[256];
    int n = 0;
    for (; n < *argc && n < 254; ++n)
        args[n] = (*argv)[n];
    // After the program name, so that a flag given on the command line still wins.
    if (n > 0) {
        std::memmove(args + 2, args + 1, sizeof(char*) * size_t(n - 1));
        args[1] = flag;
        ++n;
    }
    args[n] = nullptr;
    *argc = n;
    *argv = args;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzMainWnd(data, size); }
