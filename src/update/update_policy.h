#pragma once

#include <QString>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"

namespace corvanta {

// Whether the till may fetch updates by itself, and in which daily window of the local clock.
class UpdatePolicy {
 public:
  // Reads "auto_update_enabled" and the window keys of the terminal's settings; a switch that
  // is not a boolean throws InvalidDataException.
  static UpdatePolicy fromSettings(const Json& settings, Clock clock = systemClock());

  bool autoUpdateEnabled() const { return _autoUpdateEnabled; }
  const std::optional<QString>& windowStart() const { return _windowStart; }
  const std::optional<QString>& windowEnd() const { return _windowEnd; }
  // The start minute belongs to the window, the end minute does not; no window is always.
  bool isWithinWindow() const;

  // "HH:MM" of two integers joined by ":", or none.
  static std::optional<QString> _readTime(const Json* value);
  static std::optional<int> _minutes(const QString& text);

 private:
  bool _autoUpdateEnabled = true;
  std::optional<QString> _windowStart;
  std::optional<QString> _windowEnd;
  Clock _clock;
};

}  // namespace corvanta
