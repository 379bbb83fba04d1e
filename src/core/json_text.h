#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvanta {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// Null when absent.
template <typename T>
Json jsonOrNull(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, QString>) {
    return utf8(*v);
  } else {
    return *v;
  }
}

// The value as a 64-bit signed integer; nothing when it is not an integer or lies outside that
// range (a large unsigned number would otherwise wrap to another id).
std::optional<int64_t> jsonInt64(const Json& value);

// Parses stored JSON text; malformed text gives nothing, never an error.
std::optional<Json> parseJson(const QString& text);
// Compact JSON text.
QString jsonText(const Json& value);

}  // namespace corvanta
