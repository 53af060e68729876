// Failed checks of the renderer go to the assertion hook; the caller continues safely.
#pragma once

#include "foundation/Debug.h"

#define GL_ASSERT_FAILED() ReportAssertion(__FILE__, __LINE__, 1)
