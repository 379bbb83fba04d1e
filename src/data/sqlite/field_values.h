/*
 * Converts between C++ field types and SqlValue, choosing the conversion by overload on the field
 * type. Integers, booleans and date-times all travel as int64_t, and NULL as the empty
 * alternative. The optional overloads wrap the plain ones and absorb NULL, while a plain fromSql
 * throws on it, naming the column. The text and JSON forms follow the same pattern.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/errors.h"
#include "core/time_text.h"
#include "data/sqlite/sql_types.h"

// Conversions of field values to and from their stored form, and their text and JSON forms.
namespace corvanta::fields {

inline SqlValue toSql(int64_t v) { return v; }
inline SqlValue toSql(const QString& v) { return v; }
inline SqlValue toSql(bool v) { return int64_t{v ? 1 : 0}; }
// An invalid date-time binds as NULL even when the field isn't optional; validateIntegrity relies
// on the same rule to reject it for a non-nullable column.
inline SqlValue toSql(const QDateTime& v) {
  if (!v.isValid()) return std::monostate{};
  return toUnixSeconds(v);
}
template <typename T>
SqlValue toSql(const std::optional<T>& v) {
  // A default-constructed SqlValue holds monostate, which is NULL.
  return v ? toSql(*v) : SqlValue{};
}

[[noreturn]] inline void throwNullRead(const ColumnSpec& spec) {
  throw InvalidDataException(
      QStringLiteral("A NULL was read for the non-nullable column %1")
          .arg(QString::fromLatin1(spec.sqlName.data(), spec.sqlName.size())));
}

// Text is parsed, so "42" gives 42 and "abc" gives 0. NULL would also give 0, which is why callers
// test for it first.
inline int64_t _asInteger(const SqlValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* s = std::get_if<QString>(&v)) return s->toLongLong();
  return 0;
}

inline void fromSql(int64_t& out, const SqlValue& v, const ColumnSpec& spec) {
  if (isNull(v)) throwNullRead(spec);
  out = _asInteger(v);
}
inline void fromSql(bool& out, const SqlValue& v, const ColumnSpec& spec) {
  if (isNull(v)) throwNullRead(spec);
  // Any non-zero integer reads as true.
  out = _asInteger(v) != 0;
}
inline void fromSql(QDateTime& out, const SqlValue& v, const ColumnSpec& spec) {
  if (isNull(v)) throwNullRead(spec);
  out = fromUnixSeconds(_asInteger(v));
}
inline void fromSql(QString& out, const SqlValue& v, const ColumnSpec& spec) {
  if (isNull(v)) throwNullRead(spec);
  if (const auto* s = std::get_if<QString>(&v)) {
    out = *s;
  } else {
    // With NULL and text ruled out, the variant can only hold an integer here, so std::get can't
    // throw.
    out = QString::number(std::get<int64_t>(v));
  }
}
template <typename T>
void fromSql(std::optional<T>& out, const SqlValue& v, const ColumnSpec& spec) {
  // Must come before the inner call, whose plain overload throws on NULL.
  if (isNull(v)) {
    out.reset();
    return;
  }
  // Converted into a local first, so `out` keeps its old value if the conversion throws.
  T value{};
  fromSql(value, v, spec);
  out = std::move(value);
}

inline QString toText(int64_t v) { return QString::number(v); }
inline QString toText(const QString& v) { return v; }
inline QString toText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString toText(const QDateTime& v) {
  return v.isValid() ? v.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}
template <typename T>
QString toText(const std::optional<T>& v) {
  return v ? toText(*v) : QStringLiteral("null");
}

inline nlohmann::ordered_json toJson(int64_t v) { return v; }
inline nlohmann::ordered_json toJson(const QString& v) { return v.toStdString(); }
inline nlohmann::ordered_json toJson(bool v) { return v; }
inline nlohmann::ordered_json toJson(const QDateTime& v) {
  if (!v.isValid()) return nullptr;
  // Whole milliseconds since 1970, rounded down.
  return v.toMSecsSinceEpoch();
}
template <typename T>
nlohmann::ordered_json toJson(const std::optional<T>& v) {
  // The explicit ordered_json gives both branches of the conditional the same type.
  return v ? toJson(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace corvanta::fields
