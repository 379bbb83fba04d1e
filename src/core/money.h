#pragma once

#include <cstdint>

namespace corvanta {

// Cents from a decimal amount, halves away from zero (1.005 is 100.4999... in binary: 100).
int64_t toCents(double amount);
// The wire form of an amount: cents / 100 as a real number (5.0, never 5).
double wireAmount(int64_t cents);
// A price times a weighed amount, to the nearest cent, halves away from zero.
int64_t weighedCents(int64_t unitPriceCents, double weight);

}  // namespace corvanta
