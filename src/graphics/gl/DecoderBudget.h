// What the viewer's video decoders may hold in all: each decoder's tables and picture pool, and
// the copies of their pictures the render objects keep with the textures made from them. One
// budget for the process (the session's cameras, local images and the playback threads that
// outlive a surface). A decoder charges what its stream's header says it will hold before it
// decodes; what would pass the budget is not decoded, with a trace line.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/SharedBudget.h"

#include <cstdint>

class CDecoderBudget : public CSharedByteBudget {
public:
    // Sixteen 1080p cameras hold about 30 MiB each (five pictures in FFmpeg's pool, its tables,
    // the render object's copy and its textures): a camera wall fits with room to spare, one
    // picture of 8192 x 8192 does too, and two do not.
    static constexpr int64_t kByteBudget = budgets::kDecoderBytes;

    CDecoderBudget() : CSharedByteBudget(budgets::Scaled(kByteBudget)) {}

    // The one budget every decoder and YUV render object charges; it lives as long as the
    // process (playback threads may still give back at exit).
    static CDecoderBudget& Shared();
};

// What one decoder or render object holds, charged to the shared budget while held.
class CDecoderCharge {
public:
    CDecoderCharge() = default;
    ~CDecoderCharge() { Clear(); }
    CDecoderCharge(const CDecoderCharge&) = delete;
    CDecoderCharge& operator=(const CDecoderCharge&) = delete;

    // Charges bytes in place of what was held; false (what was held stays charged) when the
    // difference does not fit.
    bool Set(int64_t bytes);
    // As Set; when past the budget, also traces "<what> of <bytes> bytes would pass the
    // decoder budget ..., <outcome>".
    bool SetOrTrace(int64_t bytes, const char* what, const char* outcome);
    void Clear();
    int64_t Bytes() const { return m_bytes; }

private:
    int64_t m_bytes = 0;
};
