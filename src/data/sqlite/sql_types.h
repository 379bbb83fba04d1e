#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvanta {

enum class ColumnType { Integer, Text, Boolean, DateTime };
enum class Nullability { NotNull, Nullable };

// A constant default of a column: an integer, a text or a boolean.
struct ColumnDefault {
  enum class Kind { None, Integer, Text, Boolean };
  Kind kind = Kind::None;
  int64_t integer = 0;
  std::string_view text;
};
constexpr ColumnDefault noDefault() { return {}; }
constexpr ColumnDefault defaultInt(int64_t v) { return {ColumnDefault::Kind::Integer, v, {}}; }
constexpr ColumnDefault defaultText(std::string_view v) {
  return {ColumnDefault::Kind::Text, 0, v};
}
constexpr ColumnDefault defaultBool(bool v) {
  return {ColumnDefault::Kind::Boolean, v ? 1 : 0, {}};
}

// One column of a table as the schema describes it.
struct ColumnSpec {
  std::string_view sqlName;
  std::string_view fieldName;
  ColumnType type;
  bool nullable;
  ColumnDefault defaultValue;
  int since;  // the schema version whose upgrade step added it; 1 = always there
};

// One value bound to, or read from, a statement.
using SqlValue = std::variant<std::monostate, int64_t, QString>;

inline bool isNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

template <ColumnType T>
struct ColumnBase;
template <>
struct ColumnBase<ColumnType::Integer> {
  using type = int64_t;
};
template <>
struct ColumnBase<ColumnType::Text> {
  using type = QString;
};
template <>
struct ColumnBase<ColumnType::Boolean> {
  using type = bool;
};
template <>
struct ColumnBase<ColumnType::DateTime> {
  using type = QDateTime;
};

template <ColumnType T, Nullability N>
using FieldType =
    std::conditional_t<N == Nullability::Nullable, std::optional<typename ColumnBase<T>::type>,
                       typename ColumnBase<T>::type>;

// A member of an update set: absent, or present with a value (which may be null for a
// nullable column).
template <typename T>
class Value {
 public:
  constexpr Value() = default;
  template <typename U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Value> && std::is_constructible_v<T, U&&>)
      Value(U&& value)
      : _value(std::in_place, std::forward<U>(value)) {}  // NOLINT: implicit on purpose

  static Value absent() { return {}; }
  bool present() const { return _value.has_value(); }
  const T& value() const { return *_value; }
  const T& operator*() const { return *_value; }
  const T* operator->() const { return &*_value; }
  bool operator==(const Value&) const = default;

 private:
  std::optional<T> _value;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace corvanta
