// What the surfaces of one session may keep in all (textures, bitmaps, coverage, pixel
// buffers, announced chunk totals), and how much rasterising one frame may do. A surface
// charges what it keeps through a CBudgetCharge and gives it back when it frees it; what would
// pass the budget is drawn smaller or not at all, with a trace line.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/SharedBudget.h"
#include <cstdint>
#include <memory>
#include <mutex>

class CSurf;

class CSurfaceBudget : public CSharedByteBudget {
public:
    CSurfaceBudget() : CSharedByteBudget(budgets::Scaled(kByteBudget)) {}

    // Fifteen full-screen 4K layers at 4 bytes a pixel: no sane page keeps that much.
    static constexpr int64_t kByteBudget = budgets::kSurfaceBytes;
    // Pixels the surfaces may rasterise in one frame beyond the first texture built in it:
    // a full-screen 4K page of gauges builds in one frame, a page of huge ones over several.
    static constexpr int64_t kFrameBuildPixels = int64_t(8) << 20;

    // A new frame: the build allowance is whole again.
    void NewFrame();
    // True (and counted) when one more texture of that many pixels may be built in this frame;
    // the first build of a frame always may. A surface refused builds in a later frame.
    bool TakeBuildWork(int64_t pixels);

    // "surface <id>: <what> of <bytes> bytes would pass the surface budget ..., <outcome>"
    void TraceOverBudget(int id, const char* what, int64_t bytes, const char* outcome) const;

    // Tests set their own size.
    void SetFrameBuildPixels(int64_t pixels);

private:
    std::mutex m_frameLock;
    int64_t m_frameBuildPixels = kFrameBuildPixels;
    int64_t m_frameWork = 0;
    bool m_builtThisFrame = false;
};

// One thing a surface keeps, charged to its session's budget while held. A surface outside a
// session (no host yet) keeps it uncharged.
class CBudgetCharge {
public:
    CBudgetCharge() = default;
    ~CBudgetCharge() { Clear(); }
    // A copy holds nothing: what the original holds stays charged once, to the original.
    CBudgetCharge(const CBudgetCharge&) {}
    CBudgetCharge& operator=(const CBudgetCharge& other)
    {
        if (this != &other)
            Clear();
        return *this;
    }

    // Charges bytes in place of what was held; false (nothing held) when past the budget.
    bool Set(const CSurf* s, int64_t bytes);
    // As Set; when past the budget, also traces "<what> ..., <outcome>" for the surface.
    bool SetOrTrace(const CSurf* s, int64_t bytes, const char* what, const char* outcome);
    // Charges bytes in place of what was held, taking only what they need more; false (what
    // was held stays charged) when that does not fit.
    bool Change(const CSurf* s, int64_t bytes);
    // Clears; and records a refusal made by someone else's check of the room (a text image
    // refused before it was drawn), as a refused Set does.
    void SetRefused(const CSurf* s);
    // Nothing held, and the refusal forgotten.
    void Clear();
    int64_t Bytes() const { return m_bytes; }
    // The last Set was refused and there is more room now than there was then: worth one try
    // more. A try refused again waits for the room to grow again, so a full budget is not
    // asked at every frame.
    bool RetryDue(const CSurf* s) const;

private:
    // Shared: a charge may outlive the host it was taken from.
    std::shared_ptr<CSurfaceBudget> m_budget;
    int64_t m_bytes = 0;
    bool m_refused = false;
    int64_t m_roomWhenRefused = 0;
};

// The budget of a surface's session; null outside one.
CSurfaceBudget* BudgetOf(const CSurf* s);
// The surface may build a texture of that many pixels in this frame (always outside a session);
// when not, it asks for another frame.
bool TakeBuildWork(CSurf* s, int64_t pixels);
