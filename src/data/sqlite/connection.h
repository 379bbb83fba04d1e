#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "data/sqlite/query.h"
#include "data/sqlite/table.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvanta {

enum class InsertMode { insert, insertOrReplace, insertOrIgnore };

class Batch;

namespace detail {
bool columnIsNull(sqlite3_stmt* s, int col);
void readField(int64_t& out, sqlite3_stmt* s, int col, const ColumnSpec& spec);
void readField(bool& out, sqlite3_stmt* s, int col, const ColumnSpec& spec);
void readField(QString& out, sqlite3_stmt* s, int col, const ColumnSpec& spec);
void readField(QDateTime& out, sqlite3_stmt* s, int col, const ColumnSpec& spec);
template <typename T>
void readField(std::optional<T>& out, sqlite3_stmt* s, int col, const ColumnSpec& spec) {
  if (columnIsNull(s, col)) {
    out.reset();
    return;
  }
  T v{};
  readField(v, s, col, spec);
  out = std::move(v);
}
}  // namespace detail

// The one SQLite connection, used only on the database worker. Statements are prepared once
// and kept; every value is bound.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void open(const QString& path);
  void close();
  bool isOpen() const { return _db != nullptr; }
  sqlite3* handle() const { return _db; }

  // Plain statements without parameters (schema, pragmas).
  void execute(const std::string& sql);
  // Any statement, every result row by result-column name.
  std::vector<ResultRow> query(const std::string& sql, const std::vector<SqlValue>& binds = {});
  int userVersion();
  void setUserVersion(int version);

  template <class T>
  std::vector<typename T::Row> get(const Select<T>& q) {
    std::vector<typename T::Row> rows;
    _select(q.sql(), q.binds(),
            [&](sqlite3_stmt* s) { rows.push_back(_readRow<typename T::Row>(s)); });
    return rows;
  }
  // At most one row; more than one is an error.
  template <class T>
  std::optional<typename T::Row> getSingleOrNull(const Select<T>& q) {
    std::vector<typename T::Row> rows = get(q);
    if (rows.size() > 1) throw StateError(QStringLiteral("Expected at most one row"));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
  template <class T>
  typename T::Row getSingle(const Select<T>& q) {
    auto row = getSingleOrNull(q);
    if (!row) throw StateError(QStringLiteral("Expected exactly one row"));
    return std::move(*row);
  }
  std::vector<JoinedRow> get(const JoinSelect& q);
  int64_t count(const TableBase& table, const std::optional<Expr>& filter = std::nullopt);

  // Returns the new row id (0 when an insert-or-ignore kept the existing row).
  template <class T>
  int64_t insert(const T& table, const typename T::Companion& row,
                 InsertMode mode = InsertMode::insert) {
    validateIntegrity(row, true);
    return _insert(table, toColumns(row), mode);
  }
  // Writes the present members to every matching row; returns the number of changed rows.
  template <class T>
  int update(const T& table, const Expr& filter, const typename T::Companion& set) {
    validateIntegrity(set, false);
    return _update(table, toColumns(set), &filter);
  }
  template <class T>
  int updateAll(const T& table, const typename T::Companion& set) {
    validateIntegrity(set, false);
    return _update(table, toColumns(set), nullptr);
  }
  int remove(const TableBase& table, const Expr& filter);
  int removeAll(const TableBase& table);
  void apply(const Batch& batch);

  // All or nothing: commits when `fn` returns, rolls back and rethrows when it throws.
  // Nested calls become savepoints.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    _begin();
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&>>) {
        fn(*this);
        _commit();
      } else {
        auto result = fn(*this);
        _commit();
        return result;
      }
    } catch (...) {
      _rollback();
      throw;
    }
  }
  bool inTransaction() const { return _depth > 0; }

  // Tables changed by writes that are committed, since the last call.
  std::vector<std::string> takeCommittedTables();

 private:
  template <class R>
  static R _readRow(sqlite3_stmt* s) {
    R row;
    int i = 0;
    R::visit(row, [&](auto& field) {
      detail::readField(field, s, i, R::kColumns[i]);
      ++i;
    });
    return row;
  }

  sqlite3_stmt* _prepare(const std::string& sql);
  void _bindAll(sqlite3_stmt* s, const std::vector<SqlValue>& binds, const std::string& sql);
  std::vector<ResultRow> _resultRows(sqlite3_stmt* s, const std::string& sql);
  void _select(const std::string& sql, const std::vector<SqlValue>& binds,
               const std::function<void(sqlite3_stmt*)>& onRow);
  int _run(const std::string& sql, const std::vector<SqlValue>& binds);
  int64_t _insert(const TableBase& table, const std::vector<BoundColumn>& columns, InsertMode mode);
  int _update(const TableBase& table, const std::vector<BoundColumn>& columns, const Expr* filter);
  void _touch(const TableBase& table);
  [[noreturn]] void _fail(int rc, const std::string& sql);

  void _begin();
  void _commit();
  void _rollback() noexcept;

  sqlite3* _db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> _statements;
  int _depth = 0;
  std::set<std::string> _pendingTables;
  std::set<std::string> _committedTables;
};

template <class T>
typename Select<T>::Result Select<T>::run(Connection& c) const {
  return c.get(*this);
}

// Writes recorded on the event loop and run together, in one transaction, on the worker.
class Batch {
 public:
  template <class T>
  void insert(const T& table, typename T::Companion row, InsertMode mode = InsertMode::insert) {
    _ops.push_back(
        [&table, row = std::move(row), mode](Connection& c) { c.insert(table, row, mode); });
  }
  template <class T>
  void insertAll(const T& table, std::vector<typename T::Companion> rows,
                 InsertMode mode = InsertMode::insert) {
    _ops.push_back([&table, rows = std::move(rows), mode](Connection& c) {
      for (const auto& row : rows) c.insert(table, row, mode);
    });
  }
  template <class T>
  void update(const T& table, Expr filter, typename T::Companion set) {
    _ops.push_back([&table, filter = std::move(filter), set = std::move(set)](Connection& c) {
      c.update(table, filter, set);
    });
  }
  void deleteWhere(const TableBase& table, Expr filter) {
    _ops.push_back(
        [&table, filter = std::move(filter)](Connection& c) { c.remove(table, filter); });
  }
  void deleteAll(const TableBase& table) {
    _ops.push_back([&table](Connection& c) { c.removeAll(table); });
  }
  bool empty() const { return _ops.empty(); }

 private:
  friend class Connection;
  std::vector<std::function<void(Connection&)>> _ops;
};

}  // namespace corvanta
