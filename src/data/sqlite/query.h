/*
 * Composes SELECT statements step by step and reads joined results back as typed values. The
 * builder calls change the object and return it, so they chain; a statement is executed only when
 * run() gets a Connection. The text and the binds are produced by separate calls from the same
 * state, so their order must agree. Builders keep pointers to the table descriptions, which must
 * outlive them.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/sqlite/table.h"

namespace corvanta {

class Connection;

struct Filter {
  Expr expr;
};
inline Filter where(Expr e) { return {std::move(e)}; }

// SQLite's own row order: insertion order for tables with a text key.
inline OrderTerm byRowid(const TableBase& table, bool descending = false) {
  // In SQLite, rowid is the key itself for a table with an INTEGER PRIMARY KEY, so there this
  // sorts by key.
  return {table.quotedName() + ".rowid" + (descending ? " DESC" : " ASC")};
}

namespace detail {
inline void appendBinds(std::vector<SqlValue>& to, const std::vector<SqlValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}
std::string orderClause(const std::vector<OrderTerm>& terms);
std::string limitClause(std::optional<int64_t> limit, int64_t offset);
}  // namespace detail

// A select of whole rows of one table: a filter, an order and a limit.
template <class T>
class Select {
 public:
  using Row = typename T::Row;
  using Result = std::vector<Row>;

  explicit Select(const T& table) : _table(&table) {}
  Select(const T& table, Filter filter) : _table(&table), _where(std::move(filter.expr)) {}

  // Repeated calls narrow the filter: a, b, then c gives `((a) AND (b)) AND (c)`, with binds in
  // that order.
  Select& where(Expr e) {
    _where = _where ? std::move(*_where) && std::move(e) : std::move(e);
    return *this;
  }
  // Replaces any earlier order instead of adding to it.
  Select& orderBy(std::vector<OrderTerm> terms) {
    _order = std::move(terms);
    return *this;
  }
  Select& limit(int64_t n, int64_t offset = 0) {
    _limit = n;
    _offset = offset;
    return *this;
  }

  const T& table() const { return *_table; }
  // The conditions so far ("1" for none), for a subquery that keeps to the same rows.
  Expr filter() const { return _where ? *_where : Expr{"1", {}}; }
  // limitClause returns text only, so the filter is the sole source of placeholders and binds()
  // need cover nothing else.
  std::string sql() const {
    std::string s = "SELECT " + _table->selectList() + " FROM " + _table->quotedName();
    if (_where) s += " WHERE " + _where->sql;
    s += detail::orderClause(_order) + detail::limitClause(_limit, _offset);
    return s;
  }
  // The reference points into this object when there is a filter, so a later where() changes or
  // invalidates it.
  const std::vector<SqlValue>& binds() const {
    static const std::vector<SqlValue> kNone;
    return _where ? _where->binds : kNone;
  }
  std::vector<std::string> readsTables() const { return {_table->aliasedName()}; }
  Result run(Connection& c) const;

 private:
  const T* _table;
  std::optional<Expr> _where;
  std::vector<OrderTerm> _order;
  std::optional<int64_t> _limit;
  int64_t _offset = 0;
};

template <class T>
Select<T> select(const T& table) {
  return Select<T>(table);
}

// One row of a joined query: each table's row under its name, and the added expressions.
class JoinedRow {
 public:
  explicit JoinedRow(ResultRow row) : _row(std::move(row)) {}

  // Looks for names such as `table.column`, the aliases made by prefixedSelectList. For a table
  // that an outer join may leave unmatched, use readTableOrNull: here a NULL in a non-nullable
  // column throws.
  template <class T>
  typename T::Row readTable(const T& table) const {
    return table.map(_row, table.aliasedName());
  }
  // None when an outer join found no row of that table.
  template <class T>
  std::optional<typename T::Row> readTableOrNull(const T& table) const {
    // The primary key serves as the marker of a match: an unmatched outer join fills the table's
    // columns with NULL. A result without the key column also gives none.
    const SqlValue* key =
        _row.find(table.aliasedName() + "." + std::string(table.primaryKeySpec().sqlName));
    if (!key || isNull(*key)) return std::nullopt;
    return table.map(_row, table.aliasedName());
  }
  // Found by SQL text, so `e` must spell the same expression that was added to the query, for
  // example `COUNT(*)`.
  template <class V>
  V read(const TypedExpr<V>& e) const {
    const SqlValue* v = _row.find(e.expr.sql);
    if (!v) throw InvalidDataException(QStringLiteral("The result has no such expression"));
    // Only supplies a name for the NULL error; the conversion is chosen by V, whatever type is
    // given here. A NULL thus throws for a plain int64_t and gives an empty value for an optional.
    static constexpr ColumnSpec kSpec{"expression", "expression", ColumnType::Integer,
                                      false,        {},           1};
    V out{};
    fields::fromSql(out, *v, kSpec);
    return out;
  }
  const ResultRow& raw() const { return _row; }

 private:
  ResultRow _row;
};

// A select over joined tables with grouping, counting and other aggregates.
class JoinSelect {
 public:
  using Result = std::vector<JoinedRow>;

  explicit JoinSelect(const TableBase& from) : _from(&from) {}

  JoinSelect& innerJoin(const TableBase& table, Expr on) {
    return _join("INNER", table, std::move(on));
  }
  JoinSelect& leftJoin(const TableBase& table, Expr on) {
    return _join("LEFT OUTER", table, std::move(on));
  }
  template <class V>
  JoinSelect& addColumn(const TypedExpr<V>& e) {
    _added.push_back(e.expr);
    return *this;
  }
  // Select only the added expressions, not the tables' columns.
  JoinSelect& onlyAddedColumns() {
    _tableColumns = false;
    return *this;
  }
  JoinSelect& where(Expr e) {
    // Joined with AND as in Select, whereas having() replaces its earlier condition.
    _where = _where ? std::move(*_where) && std::move(e) : std::move(e);
    return *this;
  }
  // Keeps the pointers, so the columns must outlive this builder.
  JoinSelect& groupBy(std::vector<const ColumnRef*> columns) {
    _groupBy = std::move(columns);
    return *this;
  }
  JoinSelect& having(Expr e) {
    _having = std::move(e);
    return *this;
  }
  JoinSelect& orderBy(std::vector<OrderTerm> terms) {
    _order = std::move(terms);
    return *this;
  }
  JoinSelect& limit(int64_t n, int64_t offset = 0) {
    _limit = n;
    _offset = offset;
    return *this;
  }

  std::string sql() const;
  // Added, join, where and having expressions can each carry values, which must be listed in the
  // order sql() writes their placeholders.
  std::vector<SqlValue> binds() const;
  std::vector<std::string> readsTables() const;
  Result run(Connection& c) const;

 private:
  struct Join {
    std::string kind;
    const TableBase* table;
    Expr on;
  };
  JoinSelect& _join(const char* kind, const TableBase& table, Expr on) {
    _joins.push_back({kind, &table, std::move(on)});
    return *this;
  }

  const TableBase* _from;
  std::vector<Join> _joins;
  std::vector<Expr> _added;
  bool _tableColumns = true;
  std::optional<Expr> _where;
  std::vector<const ColumnRef*> _groupBy;
  std::optional<Expr> _having;
  std::vector<OrderTerm> _order;
  std::optional<int64_t> _limit;
  int64_t _offset = 0;
};

inline JoinSelect selectJoin(const TableBase& from) { return JoinSelect(from); }

}  // namespace corvanta
