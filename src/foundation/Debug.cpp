/*
 * Trace output passes through one switch, g_trace, which is settled on first use from the
 * environment or by SetTraceEnabled. Formatted messages funnel through LogDebugV into WriteLine,
 * which builds a full line before writing it. Assertions are counted whether or not tracing is on,
 * and DebugPrintW ignores the switch.
 */
#include "foundation/Debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// -1 = not yet read from the environment.
std::atomic<int> g_trace{-1};
std::atomic<unsigned long> g_assertions{0};

void WriteLine(const char* prefix, const char* fmt, va_list args)
{
    char stackBuf[1024];
    // Formatting consumes a va_list, so the first attempt uses a copy and args stays fresh for a
    // second one.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string line(prefix);
    // n excludes the terminator: 1023 characters fit the stack buffer, while 1024 take the heap
    // path, which allocates 1025 and then trims the terminator.
    if (static_cast<size_t>(n) < sizeof stackBuf) {
        line.append(stackBuf, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, args);
        big.resize(static_cast<size_t>(n));
        line += big;
    }
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    // One write per line, so lines of different threads do not interleave.
    fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

bool TraceEnabled()
{
    int v = g_trace.load(std::memory_order_relaxed);
    if (v < 0) {
        const char* env = getenv("OVIX_TRACE");
        v = (env && strcmp(env, "1") == 0) ? 1 : 0;
        // Only -1 is replaced. If another thread or SetTraceEnabled stored a value first, the
        // exchange fails, loads that value into expected, and it wins over the environment.
        int expected = -1;
        if (!g_trace.compare_exchange_strong(expected, v))
            v = expected;
    }
    return v == 1;
}

void SetTraceEnabled(bool on)
{
    g_trace.store(on ? 1 : 0);
}

unsigned long AssertionCount()
{
    return g_assertions.load();
}

void ReportAssertion(const char* sourcePath, int line, int flag)
{
    g_assertions.fetch_add(1);
    if (!TraceEnabled())
        return;
    const char* name = sourcePath ? sourcePath : "?";
    // Only the file name: build paths say nothing useful to a reader of the trace.
    const char* slash = strrchr(name, '/');
    if (slash)
        name = slash + 1;
    fprintf(stderr, "assertion: %s:%d (%d)\n", name, line, flag);
}

void LogDebugV(const char* fmt, va_list args)
{
    if (!fmt || !TraceEnabled())
        return;
    WriteLine("", fmt, args);
}

void LogDebug(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogDebugV(fmt, args);
    va_end(args);
}

void LogMessage(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogDebugV(fmt, args);
    va_end(args);
}

void DebugPrintW(const wchar_t* fmt, ...)
{
    if (!fmt)
        return;
    wchar_t buf[2048];
    va_list args;
    va_start(args, fmt);
    int n = vswprintf(buf, sizeof buf / sizeof buf[0], fmt, args);
    va_end(args);
    // Unlike vsnprintf, vswprintf gives a negative result rather than the needed length when the
    // buffer is too small.
    if (n < 0) {
        // Too long or not representable: keep what fits.
        buf[sizeof buf / sizeof buf[0] - 1] = L'\0';
        n = static_cast<int>(wcslen(buf));
    }
    std::string out;
    out.reserve(static_cast<size_t>(n) + 1);
    mbstate_t st{};
    char mb[16];
    for (int i = 0; i < n; ++i) {
        size_t k = wcrtomb(mb, buf[i], &st);
        // One unconvertible character costs a single '?'. The conversion state is unspecified
        // after such an error, so it is reset before the next character.
        if (k == static_cast<size_t>(-1)) {
            out.push_back('?');
            st = mbstate_t{};
        } else {
            out.append(mb, k);
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}
