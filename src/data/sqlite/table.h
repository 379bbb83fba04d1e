#pragma once

#include <QHashFunctions>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "data/sqlite/expression.h"
#include "data/sqlite/field_values.h"
#include "data/sqlite/sql_types.h"

namespace corvanta {

// "name" with inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

// One result row of a query, its values under their result-column names.
class ResultRow {
 public:
  struct Names {
    std::vector<std::string> names;
    std::unordered_map<std::string, int> index;
  };
  ResultRow(std::shared_ptr<const Names> names, std::vector<SqlValue> values)
      : _names(std::move(names)), _values(std::move(values)) {}

  int size() const { return static_cast<int>(_values.size()); }
  const SqlValue& at(int i) const { return _values.at(i); }
  const SqlValue* find(const std::string& key) const {
    const auto it = _names->index.find(key);
    return it == _names->index.end() ? nullptr : &_values[it->second];
  }
  const std::string& nameAt(int i) const { return _names->names.at(i); }

 private:
  std::shared_ptr<const Names> _names;
  std::vector<SqlValue> _values;
};

// The SQL side of a table description: name, columns, key and the statements made from them.
class TableBase {
 public:
  TableBase(const void* owner, std::string_view sqlName, std::span<const ColumnSpec> columns,
            std::string_view key, bool autoIncrementKey, int createdBy);
  TableBase(const TableBase&) = delete;
  TableBase& operator=(const TableBase&) = delete;

  // The SQL table name; the system never gives a table another alias.
  const std::string& aliasedName() const { return _sqlName; }
  const std::string& quotedName() const { return _quoted; }
  std::span<const ColumnSpec> columnSpecs() const { return _columns; }
  const ColumnSpec& primaryKeySpec() const { return _columns[_keyIndex]; }
  bool hasAutoIncrementKey() const { return _autoIncrement; }
  // The schema version at which the table first exists (1: the oldest schema).
  int createdBy() const { return _createdBy; }
  const void* owner() const { return _owner; }
  const ColumnSpec* findColumn(std::string_view sqlName) const;

  std::string columnDefinition(const ColumnSpec& column) const;
  // The creation statement with every column that exists at `version`.
  std::string createStatement(int version = 1 << 30) const;
  std::string addColumnStatement(const ColumnSpec& column) const;

  // The comma-separated quoted column list, in column order (for selects and inserts).
  const std::string& selectList() const { return _selectList; }
  const std::string& prefixedSelectList() const { return _prefixedSelectList; }

  bool operator==(const TableBase& other) const {
    return _owner == other._owner && _sqlName == other._sqlName;
  }

 private:
  const void* _owner;
  std::string _sqlName;
  std::string _quoted;
  std::span<const ColumnSpec> _columns;
  size_t _keyIndex = 0;
  bool _autoIncrement;
  int _createdBy;
  std::string _selectList;
  std::string _prefixedSelectList;
};

inline size_t qHash(const TableBase& t, size_t seed = 0) {
  return qHashMulti(seed, QByteArray::fromStdString(t.aliasedName()), t.owner());
}

namespace detail {

template <bool WithRowid>
struct RowidMember {
  bool operator==(const RowidMember&) const = default;
};
template <>
struct RowidMember<true> {
  // Carried for tables with a text key; the system never sets it.
  Value<std::optional<int64_t>> rowid;
  bool operator==(const RowidMember&) const = default;
};

template <typename T>
QString valueText(const Value<T>& v) {
  return v.present() ? QStringLiteral("Value(") + fields::toText(v.value()) + QLatin1Char(')')
                     : QStringLiteral("Value.absent()");
}

// Present, but stored as NULL: an empty optional, or a date-time that is no time.
template <typename T>
bool isPresentNull(const Value<T>& v) {
  if (!v.present()) return false;
  if constexpr (IsOptional<T>::value) {
    return !v.value().has_value() || isPresentNull(Value<typename T::value_type>(*v.value()));
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return !v.value().isValid();
  } else {
    return false;
  }
}

}  // namespace detail

template <typename R>
concept RowRecord = requires {
  R::kColumns;
  R::kTypeName;
}
&&!R::kIsCompanion;
template <typename C>
concept UpdateSet = requires {
  C::kColumns;
  C::kTypeName;
}
&&C::kIsCompanion;

// "BusinessDay(id: 3, clientUuid: null, date: 2024-05-01, status: open)"
template <RowRecord R>
QString toString(const R& row) {
  QString out = QString::fromLatin1(R::kTypeName.data(), R::kTypeName.size()) + QLatin1Char('(');
  size_t i = 0;
  R::visit(row, [&](const auto& field) {
    if (i) out += QStringLiteral(", ");
    const auto& spec = R::kColumns[i++];
    out += QString::fromLatin1(spec.fieldName.data(), spec.fieldName.size()) +
           QStringLiteral(": ") + fields::toText(field);
  });
  return out + QLatin1Char(')');
}

// "SessionsCompanion(id: Value(3), clientUuid: Value.absent(), ...)"
template <UpdateSet C>
QString toString(const C& set) {
  QString out = QString::fromLatin1(C::kTypeName.data(), C::kTypeName.size()) + QLatin1Char('(');
  size_t i = 0;
  C::visit(set, [&](const auto& member) {
    if (i) out += QStringLiteral(", ");
    const auto& spec = C::kColumns[i++];
    out += QString::fromLatin1(spec.fieldName.data(), spec.fieldName.size()) +
           QStringLiteral(": ") + detail::valueText(member);
  });
  if constexpr (requires { set.rowid; }) {
    out += QStringLiteral(", rowid: ") + detail::valueText(set.rowid);
  }
  return out + QLatin1Char(')');
}

// The JSON form: field names as keys, in column order; date-times as milliseconds since 1970.
template <RowRecord R>
nlohmann::ordered_json toJson(const R& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  size_t i = 0;
  R::visit(row, [&](const auto& field) {
    out[std::string(R::kColumns[i++].fieldName)] = fields::toJson(field);
  });
  return out;
}

struct BoundColumn {
  const ColumnSpec* spec;
  SqlValue value;
};

// Which members of an update set are present, one bit per column in column order.
template <UpdateSet C>
uint64_t presentColumns(const C& set) {
  static_assert(std::size(C::kColumns) <= 64, "a column mask holds 64 columns");
  uint64_t mask = 0;
  size_t i = 0;
  C::visit(set, [&](const auto& member) {
    if (member.present()) mask |= uint64_t{1} << i;
    ++i;
  });
  return mask;
}

// The present members of an update set, in column order, under their SQL names.
template <UpdateSet C>
std::vector<BoundColumn> toColumns(const C& set) {
  std::vector<BoundColumn> out;
  size_t i = 0;
  C::visit(set, [&](const auto& member) {
    const ColumnSpec& spec = C::kColumns[i++];
    if (!member.present()) return;
    // Assigned in place: g++ 12 takes a braced variant copy for uninitialised.
    BoundColumn& bound = out.emplace_back();
    bound.spec = &spec;
    bound.value = fields::toSql(member.value());
  });
  return out;
}

template <UpdateSet C>
bool isRequired(const ColumnSpec& spec) {
  const bool integerKey = spec.sqlName == C::kKey && spec.type == ColumnType::Integer;
  return !spec.nullable && spec.defaultValue.kind == ColumnDefault::Kind::None && !integerKey;
}

// The check before every write: throws InvalidDataException naming each failing column.
template <UpdateSet C>
void validateIntegrity(const C& set, bool isInserting) {
  // Checked first without texts: every row of a bulk write passes through here.
  bool failing = false;
  size_t column = 0;
  C::visit(set, [&](const auto& member) {
    const ColumnSpec& spec = C::kColumns[column++];
    failing = failing || (detail::isPresentNull(member) && !spec.nullable) ||
              (!member.present() && isInserting && isRequired<C>(spec));
  });
  if (!failing) return;
  QString failures;
  size_t i = 0;
  C::visit(set, [&](const auto& member) {
    const ColumnSpec& spec = C::kColumns[i++];
    const QString field = QString::fromLatin1(spec.fieldName.data(), spec.fieldName.size());
    if (detail::isPresentNull(member) && !spec.nullable) {
      failures += QStringLiteral("• ") + field +
                  QStringLiteral(
                      ": This column is not nullable and doesn't have a default value. "
                      "Null fields thus can't be inserted.\n");
    } else if (!member.present() && isInserting && isRequired<C>(spec)) {
      failures += QStringLiteral("• ") + field +
                  QStringLiteral(": This value was required, but isn't present\n");
    }
  });
  if (!failures.isEmpty()) {
    throw InvalidDataException(QStringLiteral("Sorry, ") + toString(set) +
                               QStringLiteral(" cannot be used for that because: \n") + failures);
  }
}

template <RowRecord R>
size_t hashRow(const R& row, size_t seed = 0) {
  R::visit(row, [&](const auto& field) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(field)>>::value) {
      seed = field ? qHashMulti(seed, true, *field) : qHashMulti(seed, false);
    } else {
      seed = qHashMulti(seed, field);
    }
  });
  return seed;
}

// A table description: its columns as members (generated), and the typed mapping of rows.
template <RowRecord RowT, UpdateSet CompanionT>
class Table : public TableBase {
 public:
  using Row = RowT;
  using Companion = CompanionT;
  Table(const void* owner, std::string_view sqlName, int createdBy, bool autoIncrementKey)
      : TableBase(owner, sqlName, Row::kColumns, Row::kKey, autoIncrementKey, createdBy) {}

  // One result row as a row record, read under "prefix.column" when a prefix is given.
  Row map(const ResultRow& row, std::string_view prefix = {}) const {
    Row out;
    size_t i = 0;
    std::string key;
    Row::visit(out, [&](auto& field) {
      const ColumnSpec& spec = Row::kColumns[i++];
      key.clear();
      if (!prefix.empty()) key.append(prefix).append(".");
      key.append(spec.sqlName);
      const SqlValue* v = row.find(key);
      if (!v) {
        throw InvalidDataException(
            QStringLiteral("The result has no column %1").arg(QString::fromStdString(key)));
      }
      fields::fromSql(field, *v, spec);
    });
    return out;
  }
};

// A row record as an update set: every member present (a whole row to insert), or only those
// that differ from `before` (nothing when none does). A row record and its update set list the
// same columns in the same order.
template <class Companion, class Row>
Companion wholeRow(const Row& row) {
  std::vector<const void*> fields;
  Row::visit(row, [&](const auto& field) { fields.push_back(&field); });
  Companion out;
  size_t i = 0;
  Companion::visit(out, [&](auto& member) {
    using T = std::remove_cvref_t<decltype(member.value())>;
    member = *static_cast<const T*>(fields[i++]);
  });
  return out;
}
template <class Companion, class Row>
std::optional<Companion> changedMembers(const Row& before, const Row& after) {
  std::vector<const void*> was;
  Row::visit(before, [&](const auto& field) { was.push_back(&field); });
  std::vector<const void*> now;
  Row::visit(after, [&](const auto& field) { now.push_back(&field); });
  Companion out;
  size_t i = 0;
  bool any = false;
  Companion::visit(out, [&](auto& member) {
    using T = std::remove_cvref_t<decltype(member.value())>;
    const T& next = *static_cast<const T*>(now[i]);
    if (!(*static_cast<const T*>(was[i]) == next)) {
      member = next;
      any = true;
    }
    ++i;
  });
  return any ? std::optional<Companion>(std::move(out)) : std::nullopt;
}

}  // namespace corvanta

namespace std {
template <corvanta::RowRecord R>
struct hash<R> {
  size_t operator()(const R& row) const { return corvanta::hashRow(row); }
};
}  // namespace std
