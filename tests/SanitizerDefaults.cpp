// Sanitizer defaults built into every test program and fuzz target; options from the
// environment are read after them and win.
#if defined(__SANITIZE_ADDRESS__)
#define OVIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVIX_ASAN 1
#endif
#endif
#if defined(OVIX_ASAN)
// LeakSanitizer (GCC 12's, and clang 14's in the fuzz targets) takes the size of a dynamic TLS
// block from a header that this glibc does not write: when the block of a library loaded at run
// time (the Mesa driver) starts 16 bytes into a page, it scans a range from an address near 0
// and crashes at the exit's leak check, whichever test or input ran. Not tracking __tls_get_addr, it scans no dynamic TLS; the whole
// suite finds no leak without it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
