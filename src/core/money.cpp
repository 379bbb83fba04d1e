#include "core/money.h"

#include <cmath>

namespace corvanta {

int64_t toCents(double amount) { return std::llround(amount * 100.0); }

double wireAmount(int64_t cents) { return static_cast<double>(cents) / 100.0; }

int64_t weighedCents(int64_t unitPriceCents, double weight) {
  return std::llround(static_cast<double>(unitPriceCents) * weight);
}

}  // namespace corvanta
