// Helpers of the codec tests: the reference tools, and a skip when one is missing.
#pragma once

#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"
#include "media_tools.h"

#define MEDIA_REQUIRE_TOOL(name)                                   \
    do {                                                           \
        if (!mediatest::HaveTool(name))                            \
            GTEST_SKIP() << name << " is not installed";           \
    } while (0)
