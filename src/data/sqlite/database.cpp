#include "data/sqlite/database.h"

#include <algorithm>

namespace corvanta {

Database::Database(LazyConnection connection, Migration migration, QObject* parent)
    : QObject(parent), _lazy(std::move(connection)), _migration(std::move(migration)) {
  _worker = std::thread([this] { _workerLoop(); });
}

Database::~Database() {
  finishQueuedWork();
  for (LiveQueryBase* live : _live) live->_db = nullptr;
}

void Database::finishQueuedWork() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_one();
  if (_worker.joinable()) _worker.join();  // queued work still runs: nothing handed over is lost
}

void Database::post(Job job) {
  {
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(job));
  }
  _wake.notify_one();
}

void Database::_workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_queue.empty()) break;
      job = std::move(_queue.front());
      _queue.pop_front();
    }
    const std::exception_ptr openError = _ensureOpen();
    std::function<void()> next = job(openError ? nullptr : &_connection, openError);
    std::vector<std::string> tables = _connection.takeCommittedTables();
    // Back on the event loop: live queries learn of the commit, then the caller resumes.
    QMetaObject::invokeMethod(
        this,
        [this, tables = std::move(tables), next = std::move(next)] {
          if (!tables.empty()) _notify(tables);
          if (next) next();
        },
        Qt::QueuedConnection);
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
