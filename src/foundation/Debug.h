// Diagnostic hooks every part of the viewer calls.
//
// The trace calls are silent unless the environment variable OVIX_TRACE is "1" when the
// first trace call runs (or SetTraceEnabled switches them on); then each call writes one
// line to standard error. Malformed input from outside is reported here before it is dropped.
#pragma once

#include <cstdarg>

#if defined(__GNUC__)
#define OVIX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define OVIX_PRINTF(f, a)
#endif

// A failed internal check: the caller continues with its own safe result.
void ReportAssertion(const char* sourcePath, int line, int flag);

// printf-style trace lines; a newline is added when the text lacks one.
void LogDebug(const char* fmt, ...) OVIX_PRINTF(1, 2);
void LogMessage(const char* fmt, ...) OVIX_PRINTF(1, 2);
void LogDebugV(const char* fmt, va_list args);

// Wide formatted text to standard output (always, not only when tracing). The text is
// converted to the locale's multibyte form so that standard output stays byte-oriented.
void DebugPrintW(const wchar_t* fmt, ...);

// Trace switch: read from OVIX_TRACE on first use; tests may force it.
bool TraceEnabled();
void SetTraceEnabled(bool on);

// Counts ReportAssertion calls since program start (tests use it to see a check fire).
unsigned long AssertionCount();

// The one way code reports a failed internal check: it names its own file and line.
#define KT_ASSERT_FAILED() ReportAssertion(__FILE__, __LINE__, 1)
