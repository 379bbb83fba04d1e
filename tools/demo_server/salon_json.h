/*
 * Lookups by key treat an absent, null or wrongly typed member alike, as no value, so callers
 * choose between a default and a refusal.
 */
#pragma once

#include <optional>

#include "core/json_text.h"
#include "core/money.h"
#include "salon_book.h"

// Readers of the JSON the salon keeps and receives, shared by its book and its HTTP side.
namespace corvanta::demo {

// Throws when the value is not a string, unlike textOf.
inline QString str(const Json& value) { return fromUtf8(value.get<std::string>()); }

// A fraction is cut toward zero: 2.9 gives 2.
inline std::optional<qint64> intOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->is_number_float() ? static_cast<qint64>(it->get<double>()) : it->get<qint64>();
}

inline std::optional<double> numberOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

inline QString textOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? fromUtf8(it->get<std::string>()) : QString();
}

// An empty string counts as missing too; the refusal is not final.
inline QString requiredText(const Json& map, const char* key) {
  const QString value = textOf(map, key);
  if (value.isEmpty()) throw Refused{QStringLiteral("« %1 » manque.").arg(QLatin1String(key))};
  return value;
}

// The result points into `list`, so growing an array may invalidate it; a const list yields a
// const pointer.
template <typename J>
J* findBy(J& list, const char* key, const Json& value) {
  for (J& row : list) {
    // On a const row, operator[] needs the key present, hence contains first.
    if (row.contains(key) && row[key] == value) return &row;
  }
  return nullptr;
}

// A missing amount reads as 0 cents.
inline qint64 centsOf(const Json& row, const char* key) {
  return toCents(numberOf(row, key).value_or(0));
}

}  // namespace corvanta::demo
