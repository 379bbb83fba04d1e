#include "data/sqlite/database.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <algorithm>

#include "core/errors.h"

namespace corvanta {

Database::Database(LazyConnection connection, Migration migration, QObject* parent)
    : QObject(parent), _lazy(std::move(connection)), _migration(std::move(migration)) {
  _worker = std::thread([this] { _workerLoop(); });
}

Database::~Database() {
  shutdown();
  for (LiveQueryBase* live : _live) live->_db = nullptr;
}

void Database::shutdown() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_one();
  if (_worker.joinable()) _worker.join();  // the worker empties the queue before it ends
}

bool Database::workWaiting() const {
  std::lock_guard lock(_mutex);
  return _stopping || !_queue.empty();
}

void Database::post(Job job) {
  {
    std::lock_guard lock(_mutex);
    if (!_stopping) {
      _queue.push_back(std::move(job));
      _wake.notify_one();
      return;
    }
  }
  _cancel(std::move(job));
}

// A job that will never run is told so as if its open had failed.
void Database::_cancel(Job job) {
  const auto closed = std::make_exception_ptr(DatabaseException(
      SQLITE_MISUSE, QStringLiteral("The database was closed before this work could run")));
  _deliver(job(nullptr, closed), {});
}

// Back on the event loop: live queries learn of the commit, then the caller resumes. The
// caller resumes even when the handle is gone by then, so that no awaiting task is lost.
void Database::_deliver(std::function<void()> next, std::vector<std::string> tables) {
  QObject* context = QCoreApplication::instance();
  if (!context || context->thread() != thread()) context = this;
  _onTheirWay->fetch_add(1);
  QMetaObject::invokeMethod(
      context,
      [self = _self, onTheirWay = _onTheirWay, tables = std::move(tables), next = std::move(next)] {
        if (self && !tables.empty()) self->_notify(tables);
        if (next) next();
        onTheirWay->fetch_sub(1);
      },
      Qt::QueuedConnection);
}

void Database::_workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_queue.empty()) break;  // stopping, and nothing handed in is left
      job = std::move(_queue.front());
      _queue.pop_front();
    }
    const std::exception_ptr openError = _ensureOpen();
    std::function<void()> next = job(openError ? nullptr : &_connection, openError);
    _deliver(std::move(next), _connection.takeCommittedTables());
  }
  _connection.close();
}

std::exception_ptr Database::_ensureOpen() {
  if (_openState == OpenState::open) return {};
  if (_openState == OpenState::failed) return _openError;
  try {
    _connection.open(_lazy.path());
    if (_migration) _migration(_connection);
    _connection.takeCommittedTables();
    _openState = OpenState::open;
    return {};
  } catch (...) {
    _openError = std::current_exception();
    _openState = OpenState::failed;
    _connection.close();
    return _openError;
  }
}

void Database::_register(LiveQueryBase* live) {
  _live.push_back(live);
  live->_requery();
}

void Database::_unregister(LiveQueryBase* live) {
  _live.erase(std::remove(_live.begin(), _live.end(), live), _live.end());
}

void Database::_notify(const std::vector<std::string>& tables) {
  const std::vector<LiveQueryBase*> live = _live;
  for (LiveQueryBase* q : live) {
    const bool reads =
        std::any_of(q->tables().begin(), q->tables().end(), [&](const std::string& t) {
          return std::find(tables.begin(), tables.end(), t) != tables.end();
        });
    if (reads) q->_requery();
  }
}

LiveQueryBase::LiveQueryBase(Database* db, std::vector<std::string> tables, QObject* parent)
    : QObject(parent), _db(db), _tables(std::move(tables)) {}

LiveQueryBase::~LiveQueryBase() {
  if (_db) _db->_unregister(this);
}

Database* LiveQueryBase::_database() const { return _db.data(); }

void LiveQueryBase::_requery() {
  // Writes that land while a run is under way cost one more run, not one each.
  if (_running) {
    _dirty = true;
    return;
  }
  _running = true;
  _start();
}

void LiveQueryBase::_finished(const QString& error) {
  _running = false;
  const QPointer<LiveQueryBase> self(this);  // a handler may delete the query
  if (error.isEmpty()) {
    _ready = true;
    _error.clear();
    Q_EMIT changed();
  } else {
    _error = error;
    Q_EMIT failed(error);
  }
  if (self && _dirty) {
    _dirty = false;
    _requery();
  }
}

}  // namespace corvanta
