#pragma once

#include <QDateTime>
#include <functional>

namespace corvanta {

// The time source of anything time-based, so tests can move it.
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

}  // namespace corvanta
