#pragma once

#include <QString>
#include <bit>
#include <functional>
#include <optional>
#include <set>
#include <span>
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

// A member's value bound straight to a statement; an SQLite result code.
int bindField(sqlite3_stmt* s, int index, int64_t v);
int bindField(sqlite3_stmt* s, int index, bool v);
int bindField(sqlite3_stmt* s, int index, const QString& v);
int bindField(sqlite3_stmt* s, int index, const QDateTime& v);
int bindNull(sqlite3_stmt* s, int index);
template <typename T>
int bindField(sqlite3_stmt* s, int index, const std::optional<T>& v) {
  return v ? bindField(s, index, *v) : bindNull(s, index);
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
    sqlite3_stmt* s = _insertStatement(table, T::Companion::kColumns, mode, presentColumns(row), 1);
    int index = 1;
    _bindRow(s, row, index);
    return _runInsert(s, table);
  }
  // Every row, in order, as one insert statement per run of rows with the same present members
  // (up to a few hundred rows): a bulk write pays one statement, and one round of each trigger's
  // per-statement work, per run instead of per row.
  template <class T>
  void insertAll(const T& table, std::span<const typename T::Companion> rows,
                 InsertMode mode = InsertMode::insert) {
    size_t next = 0;
    while (next < rows.size()) {
      validateIntegrity(rows[next], true);
      const uint64_t columns = presentColumns(rows[next]);
      const size_t run = _rowsPerInsert(std::popcount(columns), rows.size() - next);
      size_t count = 1;
      while (count < run) {
        validateIntegrity(rows[next + count], true);
        if (presentColumns(rows[next + count]) != columns) break;
        ++count;
      }
      // A run cut short by other members takes the largest statement size that fits.
      const size_t rowsNow = _rowsPerInsert(std::popcount(columns), count);
      sqlite3_stmt* s = _insertStatement(table, T::Companion::kColumns, mode, columns, rowsNow);
      int index = 1;
      for (size_t i = 0; i < rowsNow; ++i) _bindRow(s, rows[next + i], index);
      _runInsert(s, table);
      next += rowsNow;
    }
  }
  template <class T>
  void insertAll(const T& table, const std::vector<typename T::Companion>& rows,
                 InsertMode mode = InsertMode::insert) {
    insertAll(table, std::span<const typename T::Companion>(rows), mode);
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
  // As `transaction`, for rows that are only a cache, made again from the others when missing:
  // its commit does not wait on the disk (WAL at synchronous NORMAL). A power cut may lose it,
  // never a commit made before it (synced already) nor one after it (its sync covers it).
  // Inside a transaction, or off WAL, it is a plain `transaction`.
  template <class F>
  auto cacheTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    const int level = _relaxSync();
    struct Restore {
      Connection& c;
      int level;
      ~Restore() { c._restoreSync(level); }
    } restore{*this, level};
    return transaction(std::forward<F>(fn));
  }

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

  template <class C>
  void _bindRow(sqlite3_stmt* s, const C& row, int& index) {
    C::visit(row, [&](const auto& member) {
      if (!member.present()) return;
      const int at = index++;
      if (const int rc = detail::bindField(s, at, member.value()); rc != 0) _failStatement(rc, s);
    });
  }
  // The statement inserting `rows` rows of the present `columns`, prepared once per shape.
  sqlite3_stmt* _insertStatement(const TableBase& table, std::span<const ColumnSpec> specs,
                                 InsertMode mode, uint64_t columns, size_t rows);
  // How many rows one statement takes of `available` rows with `columnCount` values each.
  size_t _rowsPerInsert(int columnCount, size_t available) const;
  int64_t _runInsert(sqlite3_stmt* s, const TableBase& table);
  [[noreturn]] void _failStatement(int rc, sqlite3_stmt* s);
  sqlite3_stmt* _prepare(const std::string& sql);
  void _bindAll(sqlite3_stmt* s, const std::vector<SqlValue>& binds, const std::string& sql);
  std::vector<ResultRow> _resultRows(sqlite3_stmt* s, const std::string& sql);
  void _select(const std::string& sql, const std::vector<SqlValue>& binds,
               const std::function<void(sqlite3_stmt*)>& onRow);
  int _run(const std::string& sql, const std::vector<SqlValue>& binds);
  int _update(const TableBase& table, const std::vector<BoundColumn>& columns, const Expr* filter);
  void _touch(const TableBase& table);
  [[noreturn]] void _fail(int rc, const std::string& sql);

  // The synchronous level before it lowered it for one cache write, or -1 when it did not.
  int _relaxSync();
  void _restoreSync(int level) noexcept;
  void _begin();
  void _commit();
  void _rollback() noexcept;

  sqlite3* _db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> _statements;
  struct InsertShape {
    const TableBase* table;
    InsertMode mode;
    uint64_t columns;
    size_t rows;
    bool operator==(const InsertShape&) const = default;
  };
  struct InsertShapeHash {
    size_t operator()(const InsertShape& k) const {
      return std::hash<uint64_t>()(k.columns) ^ (std::hash<const void*>()(k.table) << 1) ^
             (k.rows << 3) ^ size_t(k.mode);
    }
  };
  // Insert statements by shape, among `_statements` (emptied with them).
  std::unordered_map<InsertShape, sqlite3_stmt*, InsertShapeHash> _inserts;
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
    _ops.push_back(
        [&table, rows = std::move(rows), mode](Connection& c) { c.insertAll(table, rows, mode); });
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
