#include <gtest/gtest.h>

#include "core/json_text.h"
#include "core/money.h"

namespace corvanta {
namespace {

TEST(Money, CentsFromDecimalsRoundHalfAwayFromZero) {
  const struct {
    double amount;
    int64_t cents;
  } cases[] = {{1.005, 100}, {0.125, 13}, {-0.125, -13}, {12.34, 1234}, {0.0, 0}, {-2.5, -250}};
  for (const auto& c : cases) EXPECT_EQ(toCents(c.amount), c.cents) << c.amount;
}

TEST(Money, WeighedLinesRoundToTheNearestCent) {
  EXPECT_EQ(weighedCents(1250, 0.25), 313);
  EXPECT_EQ(weighedCents(1999, 0.35), 700);
  EXPECT_EQ(weighedCents(1999, 0.5), 1000);
}

TEST(Money, WireAmountsAreRealNumbers) {
  EXPECT_EQ(Json(wireAmount(500)).dump(), "5.0");
  EXPECT_EQ(Json(wireAmount(1234)).dump(), "12.34");
  EXPECT_EQ(Json(wireAmount(-5)).dump(), "-0.05");
}

}  // namespace
}  // namespace corvanta
