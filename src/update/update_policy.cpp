/*
 * Turns the terminal's settings into an update switch and a daily window, and tests the clock
 * against that window. fromSettings() is strict about the switch but lenient about the times: a
 * missing or unreadable time is stored as none, and isWithinWindow() then answers true. Times are
 * kept as text and become minutes since midnight when asked.
 */
#include "update/update_policy.h"

#include <QStringList>

#include "core/errors.h"

namespace corvanta {

namespace {

// A decimal integer with an optional sign and blanks around it.
std::optional<int> _integer(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

// The first key wins as soon as it is present, even if its value then proves unreadable; the other
// key is not tried in that case.
const Json* _firstPresent(const Json& settings, const char* key, const char* otherwise) {
  if (const Json* value = presentMember(settings, key)) return value;
  return presentMember(settings, otherwise);
}

}  // namespace

UpdatePolicy UpdatePolicy::fromSettings(const Json& settings, Clock clock) {
  UpdatePolicy policy;
  policy._clock = std::move(clock);
  // Without a settings object the defaults stay: updates on and no window.
  if (!settings.is_object()) return policy;
  if (const Json* enabled = presentMember(settings, "auto_update_enabled")) {
    if (!enabled->is_boolean()) {
      throw InvalidDataException(QStringLiteral("settings: auto_update_enabled is not a boolean"));
    }
    policy._autoUpdateEnabled = enabled->get<bool>();
  }
  policy._windowStart = _readTime(_firstPresent(settings, "update_window_start", "window_start"));
  policy._windowEnd = _readTime(_firstPresent(settings, "update_window_end", "window_end"));
  return policy;
}

std::optional<QString> UpdatePolicy::_readTime(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QStringList parts = fromUtf8(value->get<std::string>()).split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  const std::optional<int> hours = _integer(parts[0]);
  const std::optional<int> minutes = _integer(parts[1]);
  if (!hours || !minutes) return std::nullopt;
  // One-digit parts are filled up, so "7:5" becomes "07:05".
  const auto padded = [](int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
  return padded(*hours) + QLatin1Char(':') + padded(*minutes);
}

std::optional<int> UpdatePolicy::_minutes(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  const std::optional<int> hours = _integer(parts[0]);
  const std::optional<int> minutes = _integer(parts[1]);
  if (!hours || !minutes) return std::nullopt;
  return *hours * 60 + *minutes;
}

bool UpdatePolicy::isWithinWindow() const {
  if (!_windowStart || !_windowEnd) return true;
  const std::optional<int> start = _minutes(*_windowStart);
  const std::optional<int> end = _minutes(*_windowEnd);
  if (!start || !end || *start == *end) return true;
  const QTime time = (_clock ? _clock() : QDateTime::currentDateTime()).toLocalTime().time();
  const int now = time.hour() * 60 + time.minute();
  if (*start < *end) return *start <= now && now < *end;
  // A window over midnight, such as 22:00 to 06:00, is 1320 to 360. 23:30 (1410) passes the first
  // test, 05:00 (300) the second, and noon (720) neither.
  return now >= *start || now < *end;
}

}  // namespace corvanta
