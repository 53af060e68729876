// What a piece of code writes to the trace log, with tracing on for just that call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/Debug.h"

inline std::string Traced(const std::function<void()>& f)
{
    const bool was = TraceEnabled();
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    f();
    const std::string s = testing::internal::GetCapturedStderr();
    SetTraceEnabled(was);
    return s;
}
