/*
 * Runs SQL on one SQLite connection and turns rows and errors into C++ values and exceptions.
 * Typed calls build SQL text with placeholders, take a prepared statement from a cache keyed by
 * that text, bind the values, step to the end and reset the statement for its next use. Writes
 * note their table in a pending set while a transaction is open and in a committed set otherwise;
 * the outermost commit moves the first into the second, which a caller then drains. Nested
 * transactions are savepoints named after the depth. A connection must be opened before any
 * statement is prepared on it.
 */
#include "data/sqlite/connection.h"

#include <sqlite3.h>

#include <string_view>

#include <QFile>

#include "core/errors.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvanta {

namespace detail {

bool columnIsNull(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_NULL; }

// The text as the file keeps it (UTF-8), decoded once by Qt: SQLite's own UTF-16 form would be
// a second copy of every text read.
QString columnText(sqlite3_stmt* s, int col) {
  // The text is fetched before its length: the byte count then refers to the UTF-8 form just
  // produced. A NULL column gives a null pointer and a length of 0, hence an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return QString::fromUtf8(text, sqlite3_column_bytes(s, col));
}

// SQLite would quietly read NULL as 0, so the column's type is tested first and a NULL is reported
// against the column's spec instead of passing for a real value.
void readField(int64_t& out, sqlite3_stmt* s, int col, const ColumnSpec& spec) {
  if (columnIsNull(s, col)) fields::throwNullRead(spec);
  out = sqlite3_column_int64(s, col);
}

void readField(bool& out, sqlite3_stmt* s, int col, const ColumnSpec& spec) {
  if (columnIsNull(s, col)) fields::throwNullRead(spec);
  out = sqlite3_column_int64(s, col) != 0;
}

void readField(QString& out, sqlite3_stmt* s, int col, const ColumnSpec& spec) {
  if (columnIsNull(s, col)) fields::throwNullRead(spec);
  out = columnText(s, col);
}

void readField(QDateTime& out, sqlite3_stmt* s, int col, const ColumnSpec& spec) {
  if (columnIsNull(s, col)) fields::throwNullRead(spec);
  out = fromUnixSeconds(sqlite3_column_int64(s, col));
}

int bindField(sqlite3_stmt* s, int index, int64_t v) { return sqlite3_bind_int64(s, index, v); }

int bindField(sqlite3_stmt* s, int index, bool v) {
  return sqlite3_bind_int64(s, index, v ? 1 : 0);
}

int bindField(sqlite3_stmt* s, int index, const QString& v) {
  // The length is in bytes, two for each UTF-16 unit, so "abc" passes 6. SQLITE_TRANSIENT makes
  // SQLite copy the text, as the string may be gone before the statement is stepped.
  return sqlite3_bind_text16(s, index, v.utf16(), static_cast<int>(v.size() * 2), SQLITE_TRANSIENT);
}

int bindField(sqlite3_stmt* s, int index, const QDateTime& v) {
  // An invalid date is stored as NULL. Reading it back through the plain QDateTime `readField`
  // throws, so it suits nullable columns.
  if (!v.isValid()) return sqlite3_bind_null(s, index);
  return sqlite3_bind_int64(s, index, toUnixSeconds(v));
}

int bindNull(sqlite3_stmt* s, int index) { return sqlite3_bind_null(s, index); }

std::string orderClause(const std::vector<OrderTerm>& terms) {
  if (terms.empty()) return {};
  std::string s = " ORDER BY ";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) s += ", ";
    s += terms[i].sql;
  }
  return s;
}

std::string limitClause(std::optional<int64_t> limit, int64_t offset) {
  // SQLite's grammar takes OFFSET only after LIMIT, so an offset without a limit is dropped. A
  // limit of 20 with an offset of 40 gives " LIMIT 20 OFFSET 40"; an offset of 0 is left out.
  if (!limit) return {};
  std::string s = " LIMIT " + std::to_string(*limit);
  if (offset) s += " OFFSET " + std::to_string(offset);
  return s;
}

}  // namespace detail

namespace {

// Past this many distinct statements the cache is emptied; the system uses far fewer.
constexpr size_t kMaxCachedStatements = 256;

// Follows the type of the stored value, not the declared type of the column, since SQLite lets the
// two differ from row to row.
SqlValue _columnValue(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(s, col));
    case SQLITE_FLOAT:
      // The value type used here has no floating-point case, so a real is cut toward zero: 2.9
      // becomes 2.
      return static_cast<int64_t>(sqlite3_column_double(s, col));
    default:
      return detail::columnText(s, col);
  }
}

// Resets a statement however the step loop ends.
struct StatementReset {
  // Declared right after the statement is obtained, so an exception from binding, stepping or a
  // row callback also resets it. Clearing the bindings frees the copied texts and keeps old values
  // out of the next run.
  sqlite3_stmt* s;
  ~StatementReset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

#ifndef Q_OS_WIN
// The database and its -wal, -shm and -journal files are for this user only, whatever the
// umask: a missing file is made empty at 0600 before SQLite opens it (SQLite then gives its
// side files the database's mode), and files an older version left looser are tightened.
void _keepPrivate(const QString& path) {
  // An empty path, ":memory:" and the "file:" URIs are not plain file names, so creating a file
  // under them would leave a stray one on disk.
  if (path.isEmpty() || path.startsWith(u':') || path.startsWith(QStringLiteral("file:"))) return;
  const QByteArray file = QFile::encodeName(path);
  const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // A failed open is not reported here: SQLite's own open follows and raises the error with its
  // message.
  if (fd >= 0) {
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const QByteArray side = file + suffix;
    struct stat info {};
    // The mask 077 picks the group and other bits: 0644 leaves 044 and is tightened, 0600 leaves 0
    // and is left alone. A side file that does not exist fails the stat and is skipped.
    if (::stat(side.constData(), &info) == 0 && (info.st_mode & 077) != 0)
      ::chmod(side.constData(), S_IRUSR | S_IWUSR);
  }
}
#else
void _keepPrivate(const QString&) {}
#endif

}  // namespace

Connection::Connection() = default;

Connection::~Connection() { close(); }

void Connection::open(const QString& path) {
  // Reopening drops the previous handle together with its cached statements, which belong to that
  // handle and cannot run on another.
  close();
  _keepPrivate(path);
  const QByteArray file = path.toUtf8();
  // SQLITE_OPEN_NOMUTEX turns off SQLite's lock on the connection, so two threads must not use it
  // at the same time.
  const int rc =
      sqlite3_open_v2(file.constData(), &_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString message =
        _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QStringLiteral("out of memory");
    // SQLite usually hands back a handle even when opening fails, and it has to be closed. The
    // message is copied first because it belongs to that handle.
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw DatabaseException(
        rc, QStringLiteral("Cannot open the database \"%1\": %2").arg(path, message));
  }
  // From here on, errors carry the detailed code, such as which kind of constraint failed, instead
  // of the general one. Code that compares a result with a primary code has to mask it with 0xff.
  sqlite3_extended_result_codes(_db, 1);
}

void Connection::close() {
  // Statements are finalized before the handle is closed; otherwise sqlite3_close_v2 would keep
  // the connection alive behind the scenes until the last one went. An open transaction is rolled
  // back by the close, and table names not yet taken are forgotten.
  for (auto& [sql, stmt] : _statements) sqlite3_finalize(stmt);
  _statements.clear();
  _inserts.clear();
  if (_db) sqlite3_close_v2(_db);
  _db = nullptr;
  _depth = 0;
  _pendingTables.clear();
  _committedTables.clear();
}

// Must be called before anything else runs on the connection, as the message describes its latest
// failure. Callers holding a StatementReset meet this: the text is copied here before unwinding
// resets the statement.
void Connection::_fail(int rc, const std::string& sql) {
  // The statement text holds no values (they are all bound), so it is safe in the message.
  const QString message =
      _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
  throw DatabaseException(rc, message + QStringLiteral(" (while running: ") +
                                  QString::fromStdString(sql) + QLatin1Char(')'));
}

sqlite3_stmt* Connection::_prepare(const std::string& sql) {
  if (!_db) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("The database is not open"));
  if (const auto it = _statements.find(sql); it != _statements.end()) return it->second;
  // Emptying the cache finalizes every statement in it, so pointers obtained earlier become
  // invalid. `_inserts` holds some of the same pointers under another key and must be cleared with
  // it.
  if (_statements.size() >= kMaxCachedStatements) {
    for (auto& [text, stmt] : _statements) sqlite3_finalize(stmt);
    _statements.clear();
    _inserts.clear();
  }
  sqlite3_stmt* stmt = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept for long, so it avoids
  // using up its small lookaside memory for it.
  const int rc = sqlite3_prepare_v3(_db, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) _fail(rc, sql);
  _statements.emplace(sql, stmt);
  return stmt;
}

void Connection::_bindAll(sqlite3_stmt* s, const std::vector<SqlValue>& binds,
                          const std::string& sql) {
  for (size_t i = 0; i < binds.size(); ++i) {
    // SQLite numbers parameters from 1, so value 0 goes to parameter 1. A value too many fails
    // with a range error; a parameter left without a value is NULL.
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<int64_t>(&binds[i])) {
      rc = sqlite3_bind_int64(s, index, *n);
    } else if (const auto* t = std::get_if<QString>(&binds[i])) {
      rc = sqlite3_bind_text16(s, index, t->utf16(), static_cast<int>(t->size() * 2),
                               SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(s, index);
    }
    if (rc != SQLITE_OK) _fail(rc, sql);
  }
}

// The row passed to `onRow` is valid during that call alone: the next step overwrites it, so the
// callback must copy what it keeps.
void Connection::_select(const std::string& sql, const std::vector<SqlValue>& binds,
                         const std::function<void(sqlite3_stmt*)>& onRow) {
  sqlite3_stmt* s = _prepare(sql);
  StatementReset reset{s};
  _bindAll(s, binds, sql);
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      onRow(s);
    } else if (rc == SQLITE_DONE) {
      return;
    } else {
      _fail(rc, sql);
    }
  }
}

int Connection::_run(const std::string& sql, const std::vector<SqlValue>& binds) {
  sqlite3_stmt* s = _prepare(sql);
  StatementReset reset{s};
  _bindAll(s, binds, sql);
  int rc;
  // Rows a statement may return are skipped, since a write counts as complete once stepping
  // reaches SQLITE_DONE.
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) _fail(rc, sql);
  // Meaningful after INSERT, UPDATE or DELETE only; another kind of statement leaves SQLite's
  // count from the previous write.
  return sqlite3_changes(_db);
}

// Accepts several statements in one text but no bound values. They run in order, so when one fails
// the earlier ones stay done unless a surrounding transaction is rolled back.
void Connection::execute(const std::string& sql) {
  if (!_db) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("The database is not open"));
  char* error = nullptr;
  const int rc = sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const QString message =
        error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(error);
    throw DatabaseException(rc, message + QStringLiteral(" (while running: ") +
                                    QString::fromStdString(sql) + QLatin1Char(')'));
  }
}

std::vector<ResultRow> Connection::query(const std::string& sql,
                                         const std::vector<SqlValue>& binds) {
  // Not cached: used for schema work and checks, whose statements may change the schema.
  if (!_db) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("The database is not open"));
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) _fail(rc, sql);
  // Finalizes the statement on return and also when binding or stepping throws.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(s, sqlite3_finalize);
  _bindAll(s, binds, sql);
  return _resultRows(s, sql);
}

std::vector<ResultRow> Connection::_resultRows(sqlite3_stmt* s, const std::string& sql) {
  // One set of column names is shared by all the rows of the result rather than copied into each.
  auto names = std::make_shared<ResultRow::Names>();
  const int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) {
    names->names.emplace_back(sqlite3_column_name(s, i));
    names->index.emplace(names->names.back(), i);
  }
  std::vector<ResultRow> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::vector<SqlValue> values;
    values.reserve(n);
    for (int i = 0; i < n; ++i) values.push_back(_columnValue(s, i));
    rows.emplace_back(names, std::move(values));
  }
  if (rc != SQLITE_DONE) _fail(rc, sql);
  return rows;
}

int Connection::userVersion() {
  const auto rows = query("PRAGMA user_version;");
  return rows.empty() ? 0 : static_cast<int>(std::get<int64_t>(rows.front().at(0)));
}

void Connection::setUserVersion(int version) {
  execute("PRAGMA user_version = " + std::to_string(version) + ";");
}

std::vector<JoinedRow> Connection::get(const JoinSelect& q) {
  const std::string sql = q.sql();
  sqlite3_stmt* s = _prepare(sql);
  // The rows are copied out in full before this goes out of scope, so the result does not depend
  // on the cached statement.
  StatementReset reset{s};
  _bindAll(s, q.binds(), sql);
  std::vector<JoinedRow> rows;
  for (ResultRow& row : _resultRows(s, sql)) rows.emplace_back(std::move(row));
  return rows;
}

int64_t Connection::count(const TableBase& table, const std::optional<Expr>& filter) {
  std::string sql = "SELECT COUNT(*) FROM " + table.quotedName();
  if (filter) sql += " WHERE " + filter->sql;
  int64_t n = 0;
  _select(sql, filter ? filter->binds : std::vector<SqlValue>{},
          [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
  return n;
}

sqlite3_stmt* Connection::_insertStatement(const TableBase& table,
                                           std::span<const ColumnSpec> specs, InsertMode mode,
                                           uint64_t columns, size_t rows) {
  // `specs` is not part of the key, so a given table must come with the same specs each time;
  // otherwise a statement for other columns would be found.
  const InsertShape shape{&table, mode, columns, rows};
  if (const auto it = _inserts.find(shape); it != _inserts.end()) return it->second;
  std::string sql = mode == InsertMode::insertOrReplace  ? "INSERT OR REPLACE INTO "
                    : mode == InsertMode::insertOrIgnore ? "INSERT OR IGNORE INTO "
                                                         : "INSERT INTO ";
  sql += table.quotedName();
  // An insert without columns has its own syntax and makes a single row, whatever `rows` says;
  // `_rowsPerInsert` gives 1 for that case.
  if (columns == 0) {
    sql += " DEFAULT VALUES";
  } else {
    std::string values = "(";
    sql += " (";
    bool first = true;
    for (size_t i = 0; i < specs.size(); ++i) {
      // Bit i of `columns` selects specs[i]. With specs a, b, c, a mask of 5 and 2 rows, the text
      // ends in ("a", "c") VALUES (?, ?), (?, ?), and values must be bound row by row in that
      // order.
      if (!(columns & (uint64_t{1} << i))) continue;
      if (!first) {
        sql += ", ";
        values += ", ";
      }
      first = false;
      sql += quoteIdentifier(specs[i].sqlName);
      values += "?";
    }
    values += ")";
    sql += ") VALUES " + values;
    for (size_t r = 1; r < rows; ++r) sql += ", " + values;
  }
  sqlite3_stmt* s = _prepare(sql);
  // Stored after `_prepare`, which may have just emptied `_inserts`.
  _inserts.emplace(shape, s);
  return s;
}

size_t Connection::_rowsPerInsert(int columnCount, size_t available) const {
  if (columnCount == 0 || available <= 1) return 1;
  // Passing -1 reads the limit without changing it. With a limit of 999 and 12 columns, 83 rows
  // fit, so 200 available rows give a size of 32: 128 is too many and 32 is the next one down.
  const int limit = sqlite3_limit(_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const size_t fits = size_t(std::max(1, limit / columnCount));
  // A few sizes only, so that every bulk write reuses the same few statements.
  for (const size_t size : {size_t(128), size_t(32), size_t(8)}) {
    if (size <= available && size <= fits) return size;
  }
  return 1;
}

void Connection::_failStatement(int rc, sqlite3_stmt* s) {
  const char* sql = sqlite3_sql(s);
  _fail(rc, sql ? std::string(sql) : std::string());
}

int64_t Connection::_runInsert(sqlite3_stmt* s, const TableBase& table) {
  StatementReset reset{s};
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) _failStatement(rc, s);
  _touch(table);
  // An INSERT OR IGNORE that skipped its row changes nothing, and SQLite would still report the
  // rowid of an earlier insert; 0 is returned instead.
  return sqlite3_changes(_db) ? sqlite3_last_insert_rowid(_db) : 0;
}

int Connection::_update(const TableBase& table, const std::vector<BoundColumn>& columns,
                        const Expr* filter) {
  // An UPDATE with nothing after SET is a syntax error, so an empty list counts as no change.
  if (columns.empty()) return 0;
  std::string sql = "UPDATE " + table.quotedName() + " SET ";
  std::vector<SqlValue> binds;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += quoteIdentifier(columns[i].spec->sqlName) + " = ?";
    binds.push_back(columns[i].value);
  }
  if (filter) {
    sql += " WHERE " + filter->sql;
    // Values follow the order of the placeholders: the SET values first, then the filter's. Two
    // columns and a filter with one value use parameters 1, 2 and 3. Without a filter, every row
    // is updated.
    detail::appendBinds(binds, filter->binds);
  }
  const int changed = _run(sql, binds);
  if (changed > 0) _touch(table);
  return changed;
}

// A table is marked written (its live queries read again) only when rows went.
int Connection::remove(const TableBase& table, const Expr& filter) {
  const int changed =
      _run("DELETE FROM " + table.quotedName() + " WHERE " + filter.sql, filter.binds);
  if (changed > 0) _touch(table);
  return changed;
}

int Connection::removeAll(const TableBase& table) {
  const int changed = _run("DELETE FROM " + table.quotedName(), {});
  if (changed > 0) _touch(table);
  return changed;
}

void Connection::apply(const Batch& batch) {
  transaction([&](Connection& c) {
    for (const auto& op : batch._ops) op(c);
  });
}

// Outside a transaction the write is already durable in SQLite's terms of commit, so its table is
// reported at once; inside one it waits, as a rollback may still undo it.
void Connection::_touch(const TableBase& table) {
  (_depth > 0 ? _pendingTables : _committedTables).insert(table.aliasedName());
}

std::vector<std::string> Connection::takeCommittedTables() {
  std::vector<std::string> out(_committedTables.begin(), _committedTables.end());
  _committedTables.clear();
  return out;
}

// Lowers the sync level in WAL mode and returns the old level for `_restoreSync`, or -1 when
// nothing was changed. A level of 2 (FULL) becomes NORMAL and 2 is returned; 0 and 1 are left as
// they are. Under NORMAL a power cut may lose the latest commits but does not corrupt the
// database.
int Connection::_relaxSync() {
  // SQLite does not allow the sync level to change inside a transaction.
  if (_depth > 0) return -1;
  int level = -1;
  bool wal = false;
  _select("PRAGMA journal_mode", {}, [&](sqlite3_stmt* s) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    wal = mode && std::string_view(mode) == "wal";
  });
  if (!wal) return -1;
  _select("PRAGMA synchronous", {}, [&](sqlite3_stmt* s) { level = sqlite3_column_int(s, 0); });
  if (level <= 1) return -1;
  execute("PRAGMA synchronous=NORMAL");
  return level;
}

void Connection::_restoreSync(int level) noexcept {
  if (level < 0) return;
  sqlite3_exec(_db, ("PRAGMA synchronous=" + std::to_string(level)).c_str(), nullptr, nullptr,
               nullptr);
}

void Connection::_begin() {
  // BEGIN IMMEDIATE takes the write lock at once, so a competing writer is met here and not
  // halfway through. The first nested level runs SAVEPOINT sp1 and takes the depth from 1 to 2.
  // The depth rises only once the statement has succeeded.
  execute(_depth == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT sp" + std::to_string(_depth));
  ++_depth;
}

void Connection::_commit() {
  if (_depth == 1) {
    // If COMMIT throws, the depth and the pending tables are still in place, so `_rollback` can
    // end the transaction.
    execute("COMMIT");
    _depth = 0;
    _committedTables.merge(_pendingTables);
    // `merge` leaves behind names already present in the target set, hence the clear.
    _pendingTables.clear();
  } else {
    execute("RELEASE sp" + std::to_string(_depth - 1));
    --_depth;
  }
}

void Connection::_rollback() noexcept {
  if (_depth == 1) {
    // A failed COMMIT or some I/O errors may already have ended the transaction.
    if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    _depth = 0;
    _pendingTables.clear();
  } else if (_depth > 1) {
    const std::string name = "sp" + std::to_string(_depth - 1);
    // ROLLBACK TO undoes the work but keeps the savepoint open, so RELEASE is needed to remove it.
    // Tables touched inside stay pending and may be reported although their changes were undone.
    sqlite3_exec(_db, ("ROLLBACK TO " + name + "; RELEASE " + name).c_str(), nullptr, nullptr,
                 nullptr);
    --_depth;
  }
}

// Joined selects: every column of every table as "table.column", then the added expressions
// under their own text.
std::string JoinSelect::sql() const {
  std::string s = "SELECT ";
  bool first = true;
  if (_tableColumns) {
    s += _from->prefixedSelectList();
    first = false;
    for (const Join& j : _joins) s += ", " + j.table->prefixedSelectList();
  }
  for (const Expr& e : _added) {
    if (!first) s += ", ";
    first = false;
    s += e.sql + " AS " + quoteIdentifier(e.sql);
  }
  s += " FROM " + _from->quotedName();
  for (const Join& j : _joins)
    s += " " + j.kind + " JOIN " + j.table->quotedName() + " ON " + j.on.sql;
  if (_where) s += " WHERE " + _where->sql;
  if (!_groupBy.empty()) {
    s += " GROUP BY ";
    for (size_t i = 0; i < _groupBy.size(); ++i) {
      if (i) s += ", ";
      s += _groupBy[i]->qualified();
    }
  }
  if (_having) s += " HAVING " + _having->sql;
  s += detail::orderClause(_order) + detail::limitClause(_limit, _offset);
  return s;
}

// The order has to match that of the placeholders in `sql()`: added expressions, join conditions,
// WHERE, then HAVING. A clause with values that is moved there must move here too, or values would
// land on the wrong parameters.
std::vector<SqlValue> JoinSelect::binds() const {
  std::vector<SqlValue> out;
  for (const Expr& e : _added) detail::appendBinds(out, e.binds);
  for (const Join& j : _joins) detail::appendBinds(out, j.on.binds);
  if (_where) detail::appendBinds(out, _where->binds);
  if (_having) detail::appendBinds(out, _having->binds);
  return out;
}

// Gives the same form of name that `_touch` records, so the two can be compared to tell whether a
// write concerns this select.
std::vector<std::string> JoinSelect::readsTables() const {
  std::vector<std::string> out{_from->aliasedName()};
  for (const Join& j : _joins) out.push_back(j.table->aliasedName());
  return out;
}

JoinSelect::Result JoinSelect::run(Connection& c) const { return c.get(*this); }

}  // namespace corvanta
