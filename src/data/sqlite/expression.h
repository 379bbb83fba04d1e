/*
 * Builds SQL conditions, sort terms and aggregates out of typed columns. A comparison yields an
 * Expr whose `?` marks and binds stand in the same order, and the logical operators keep that
 * pairing when they join two of them. Each column looks up its spec in the table description once,
 * at construction, and lends its qualified name to the expressions, which copy it. The finished
 * pieces go into the select builders, which splice the text and pass on the binds.
 */
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/sqlite/field_values.h"
#include "data/sqlite/sql_types.h"

namespace corvanta {

// A piece of SQL with its bound values. Identifiers in it come only from table descriptions;
// every value is a parameter.
struct Expr {
  std::string sql;
  std::vector<SqlValue> binds;
};

// An expression whose result is read back as a T (aggregates in joined queries).
template <typename T>
struct TypedExpr {
  using ValueType = T;
  // The SQL text doubles as the key under which JoinedRow::read finds the result.
  Expr expr;
};

struct OrderTerm {
  std::string sql;
};

// The parentheses keep an inner OR from being split by precedence. The binds of `a` go first
// because its placeholders do. As an overloaded operator it evaluates both operands, with no
// short-circuit.
inline Expr operator&&(Expr a, Expr b) {
  Expr out{"(" + a.sql + ") AND (" + b.sql + ")", std::move(a.binds)};
  out.binds.insert(out.binds.end(), b.binds.begin(), b.binds.end());
  return out;
}
inline Expr operator||(Expr a, Expr b) {
  Expr out{"(" + a.sql + ") OR (" + b.sql + ")", std::move(a.binds)};
  out.binds.insert(out.binds.end(), b.binds.begin(), b.binds.end());
  return out;
}
inline Expr operator!(Expr a) { return Expr{"NOT (" + a.sql + ")", std::move(a.binds)}; }

class TableBase;
struct ColumnSpec;

// A column of one table description, usable in filters, orders, joins and updates.
class ColumnRef {
 public:
  ColumnRef(const TableBase* table, std::string_view sqlName);
  const TableBase& table() const { return *_table; }
  const ColumnSpec& spec() const { return *_spec; }
  // "table"."column"
  const std::string& qualified() const { return _qualified; }

 private:
  // Not owned; the table description must outlive the column.
  const TableBase* _table;
  const ColumnSpec* _spec;
  std::string _qualified;
};

template <typename V>
class Column : public ColumnRef {
 public:
  using ValueType = V;
  using ColumnRef::ColumnRef;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  Expr isNull() const { return {qualified() + " IS NULL", {}}; }
  Expr isNotNull() const { return {qualified() + " IS NOT NULL", {}}; }
  // An empty list gives `IN ()`, which SQLite accepts: it matches no row, and `NOT IN ()` matches
  // every row.
  Expr isIn(const std::vector<V>& values) const { return _list(" IN (", values); }
  Expr isNotIn(const std::vector<V>& values) const { return _list(" NOT IN (", values); }
  Expr like(const QString& pattern) const requires std::is_same_v<V, QString> {
    return {qualified() + " LIKE ?", {pattern}};
  }
  OrderTerm asc() const { return {qualified() + " ASC"}; }
  OrderTerm desc() const { return {qualified() + " DESC"}; }

  // `op` brings its own spaces, so " = " gives `"t"."c" = ?`. A value stored as NULL makes the
  // comparison yield NULL, not true; isNull() is the test for that.
  Expr compare(const char* op, const V& value) const {
    // Pushed, not listed in braces: g++ 12 takes the braced variant copy for uninitialised.
    Expr e{qualified() + op + "?", {}};
    e.binds.push_back(fields::toSql(value));
    return e;
  }
  Expr compare(const char* op, const Column<V>& other) const {
    return {qualified() + op + other.qualified(), {}};
  }

 private:
  // Three values give `IN (?, ?, ?)` and three binds, so a long list counts against SQLite's limit
  // on parameters.
  Expr _list(const char* op, const std::vector<V>& values) const {
    Expr e{qualified() + op, {}};
    for (size_t i = 0; i < values.size(); ++i) {
      e.sql += i ? ", ?" : "?";
      e.binds.push_back(fields::toSql(values[i]));
    }
    e.sql += ")";
    return e;
  }
};

// type_identity_t keeps the value out of template deduction: V comes from the column alone, and
// the int in `c == 5` converts to int64_t.
#define CORVANTA_COLUMN_OPERATOR(op, text)                                 \
  template <typename V>                                                    \
  Expr operator op(const Column<V>& c, const std::type_identity_t<V>& v) { \
    return c.compare(text, v);                                             \
  }                                                                        \
  template <typename V>                                                    \
  Expr operator op(const Column<V>& a, const Column<V>& b) {               \
    return a.compare(text, b);                                             \
  }
CORVANTA_COLUMN_OPERATOR(==, " = ")
CORVANTA_COLUMN_OPERATOR(!=, " <> ")
CORVANTA_COLUMN_OPERATOR(<, " < ")
CORVANTA_COLUMN_OPERATOR(<=, " <= ")
CORVANTA_COLUMN_OPERATOR(>, " > ")
CORVANTA_COLUMN_OPERATOR(>=, " >= ")
#undef CORVANTA_COLUMN_OPERATOR

// Aggregates for grouped and counting queries.
inline TypedExpr<int64_t> countAll() { return {{"COUNT(*)", {}}}; }
// Skips rows where the column is NULL, whereas countAll() counts them.
inline TypedExpr<int64_t> count(const ColumnRef& c) {
  return {{"COUNT(" + c.qualified() + ")", {}}};
}
// Optional because SUM, like MAX and MIN, yields NULL when there is no non-null value to work on.
template <typename V>
TypedExpr<std::optional<V>> sum(const Column<V>& c) {
  return {{"SUM(" + c.qualified() + ")", {}}};
}
template <typename V>
TypedExpr<std::optional<V>> max(const Column<V>& c) {
  return {{"MAX(" + c.qualified() + ")", {}}};
}
template <typename V>
TypedExpr<std::optional<V>> min(const Column<V>& c) {
  return {{"MIN(" + c.qualified() + ")", {}}};
}

}  // namespace corvanta
