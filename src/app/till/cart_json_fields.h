#pragma once

// Strict readers of the stored cart's fields, shared by the cart and its lines.

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/json_text.h"

namespace corvanta::cart_json {

[[noreturn]] inline void wrongType(const char* key) {
  throw InvalidDataException(
      QStringLiteral("stored cart: \"%1\" has the wrong type").arg(QLatin1String(key)));
}

inline bool isInt64(const Json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

// Absent or null gives nothing; another type than integer throws.
inline std::optional<int64_t> integer(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  if (!v) return std::nullopt;
  if (!isInt64(*v)) wrongType(key);
  return v->get<int64_t>();
}

// Absent or null gives nothing; another type than text throws.
inline std::optional<QString> text(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key);
  return fromUtf8(v->get<std::string>());
}

}  // namespace corvanta::cart_json
