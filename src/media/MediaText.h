// Text of the viewer's strings as the media protocols send it.
#pragma once

#include "foundation/KTString.h"

#include <string>

// 8-bit text as it stands; wide text (16-bit on the wire) as UTF-8.
std::string MediaTextOf(const CKTString& s);
// The same into `out`, which the caller wipes when it held a secret.
void AppendMediaText(const CKTString& s, std::string& out);
