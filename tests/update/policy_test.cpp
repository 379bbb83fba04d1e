/*
 * Builds UpdatePolicy from JSON settings and checks the update switch, the reading of window times
 * and whether a moment lies in the window. The clock is passed in, so the window tests do not
 * depend on the time of day.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/errors.h"
#include "update/update_policy.h"

namespace corvanta {
namespace {

// The seconds are fixed at 59, so 05:59 is tried in its last second and must still be inside a
// window ending at 06:00.
Clock at(int hour, int minute) {
  return [hour, minute] { return QDateTime(QDate(2026, 5, 1), QTime(hour, minute, 59)); };
}

bool within(const Json& settings, int hour, int minute) {
  return UpdatePolicy::fromSettings(settings, at(hour, minute)).isWithinWindow();
}

TEST(UpdatePolicy, ReadsTheSwitchAndTheWindow) {
  const UpdatePolicy empty = UpdatePolicy::fromSettings(Json::object());
  EXPECT_TRUE(empty.autoUpdateEnabled());
  EXPECT_FALSE(empty.windowStart());
  EXPECT_TRUE(empty.isWithinWindow());

  const UpdatePolicy off = UpdatePolicy::fromSettings(
      {{"auto_update_enabled", false}, {"update_window_start", "8:00"}, {"window_end", "12:0"}});
  EXPECT_FALSE(off.autoUpdateEnabled());
  EXPECT_EQ(off.windowStart(), "08:00");
  EXPECT_EQ(off.windowEnd(), "12:00");
  EXPECT_EQ(UpdatePolicy::fromSettings({{"auto_update_enabled", nullptr}}).autoUpdateEnabled(),
            true);

  for (const Json& bad : {Json("true"), Json(1)}) {
    EXPECT_THROW(UpdatePolicy::fromSettings({{"auto_update_enabled", bad}}), InvalidDataException);
  }
}

TEST(UpdatePolicy, ReadsTimesOfTwoIntegers) {
  struct Case {
    Json value;
    std::optional<QString> time;
  };
  // Each side may have one digit, blanks or a plus sign; a bare number, a third part or an empty
  // side gives no time.
  for (const Case& c :
       {Case{"9:5", "09:05"}, Case{" 7 : 5 ", "07:05"}, Case{"24:00", "24:00"},
        Case{"+7:30", "07:30"}, Case{"7h30", std::nullopt}, Case{"07:30:00", std::nullopt},
        Case{730, std::nullopt}, Case{":30", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(UpdatePolicy::_readTime(&c.value), c.time) << c.value.dump();
  }
  EXPECT_EQ(UpdatePolicy::fromSettings({{"window_start", "9:5"}}).windowStart(), "09:05");
  // The shorter key only stands in for an absent or null longer one.
  const Json junk = {
      {"update_window_start", "junk"}, {"window_start", "10:00"}, {"update_window_end", "12:00"}};
  EXPECT_FALSE(UpdatePolicy::fromSettings(junk).windowStart());
  // Had 10:00 replaced the junk, 03:00 would be outside.
  EXPECT_TRUE(within(junk, 3, 0));
  const Json nulled = {{"update_window_start", nullptr}, {"window_start", "10:00"}};
  EXPECT_EQ(UpdatePolicy::fromSettings(nulled).windowStart(), "10:00");
}

TEST(UpdatePolicy, TheStartMinuteIsInTheEndMinuteIsNot) {
  // Across midnight the window is the evening from 22:00 plus the morning before 06:00.
  const Json night = {{"update_window_start", "22:00"}, {"update_window_end", "06:00"}};
  EXPECT_TRUE(within(night, 22, 0));
  EXPECT_TRUE(within(night, 5, 59));
  EXPECT_FALSE(within(night, 6, 0));
  EXPECT_FALSE(within(night, 21, 59));
  const Json morning = {{"update_window_start", "08:00"}, {"update_window_end", "12:00"}};
  EXPECT_TRUE(within(morning, 8, 0));
  EXPECT_FALSE(within(morning, 12, 0));
  EXPECT_FALSE(within(morning, 7, 59));
  // Equal ends mean the whole day, not an empty window.
  const Json always = {{"update_window_start", "00:00"}, {"update_window_end", "00:00"}};
  EXPECT_TRUE(within(always, 13, 0));
  // 25:00 is minute 1500, which no time of day reaches, so only the stretch before 03:00 remains.
  const Json late = {{"update_window_start", "25:00"}, {"update_window_end", "03:00"}};
  EXPECT_TRUE(within(late, 0, 0));
  EXPECT_TRUE(within(late, 2, 59));
  EXPECT_FALSE(within(late, 3, 0));
  EXPECT_FALSE(within(late, 23, 59));
}

}  // namespace
}  // namespace corvanta
