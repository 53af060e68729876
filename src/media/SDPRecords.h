// Media description records. The viewer parses no SDP (the profile carries what it needs);
// playback runs hold a description for their length, nothing fills it.
#pragma once

#include "foundation/KTString.h"

#include <cstdint>

class CMediaDescription {
public:
    virtual ~CMediaDescription() = default;

    CKTString media;
    CKTString control;
    CKTString format;
};

class CSDPVar {
public:
    virtual ~CSDPVar() = default;

    bool operator==(const CSDPVar& other) const { return kind == other.kind && name.Compare(other.name) == 0; }

    int32_t kind = 0;
    CKTString name;
    int32_t value = 0;
};
