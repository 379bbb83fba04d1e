#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>

namespace corvanta {

// The time source of anything time-based, so tests can move it.
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

// A monotonic time source, from an arbitrary start, for how long something lasts: it never
// jumps with the wall clock (an NTP step, a manual change of the time).
using SteadyClock = std::function<std::chrono::milliseconds()>;

inline SteadyClock steadySystemClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
}

}  // namespace corvanta
