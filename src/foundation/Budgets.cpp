#include "foundation/Budgets.h"

#include <atomic>

namespace budgets {
namespace {
std::atomic<int64_t> g_divisor{1};
}

void SetScaleDivisor(int64_t divisor) { g_divisor.store(divisor > 1 ? divisor : 1); }

int64_t Scaled(int64_t amount) { return amount / g_divisor.load(); }

}  // namespace budgets
