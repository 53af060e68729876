#include "foundation/Budgets.h"

#include <atomic>

namespace budgets {
namespace {
std::atomic<int64_t> g_divisor{1};
}

void SetScaleDivisor(int64_t divisor) { g_divisor.store(divisor > 1 ? divisor : 1); }

int64_t Scaled(int64_t amount)
{
    // A count scaled down keeps room for one: none at all would refuse what it counts outright.
    const int64_t scaled = amount / g_divisor.load();
    return amount > 0 && scaled < 1 ? 1 : scaled;
}

}  // namespace budgets
