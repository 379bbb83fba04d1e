/*
 * Checks that times are written as UTC text and that whole Unix seconds convert both ways.
 */
#include <gtest/gtest.h>

#include "core/time_text.h"

namespace corvanta {
namespace {

TEST(TimeText, UtcIsoTextHasMillisecondsAndZ) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(1714558530123, Qt::UTC);
  EXPECT_EQ(utcIsoText(t), QStringLiteral("2024-05-01T10:15:30.123Z"));
  // The same instant held in local time has to give the same text, whatever the machine's zone.
  EXPECT_EQ(utcIsoText(t.toLocalTime()), QStringLiteral("2024-05-01T10:15:30.123Z"));
}

TEST(TimeText, UnixSecondsDropTheFractionTowardZero) {
  EXPECT_EQ(toUnixSeconds(QDateTime::fromMSecsSinceEpoch(1714558530999)), 1714558530);
  // -1.5 seconds gives -1, where rounding down would give -2.
  EXPECT_EQ(toUnixSeconds(QDateTime::fromMSecsSinceEpoch(-1500)), -1);
  EXPECT_EQ(fromUnixSeconds(1714558530).toMSecsSinceEpoch(), 1714558530000);
  EXPECT_EQ(fromUnixSeconds(5).timeSpec(), Qt::UTC);
}

}  // namespace
}  // namespace corvanta
