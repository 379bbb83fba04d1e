#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "data/sqlite/connection.h"
#include "data/sqlite/live_query.h"

namespace corvanta {

// Where the database file is, worked out only when the first query arrives.
struct LazyConnection {
  std::function<QString()> path;
};

class Database;

namespace detail {

// Suspends the caller, runs `fn` on the database worker, and resumes the caller on the event
// loop with the result or the exception.
template <typename R>
class WorkAwaiter {
 public:
  WorkAwaiter(Database& db, std::function<R(Connection&)> fn) : _db(db), _fn(std::move(fn)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> caller);
  R await_resume() {
    if (_error) std::rethrow_exception(_error);
    if constexpr (!std::is_void_v<R>) return std::move(*_result);
  }

 private:
  Database& _db;
  std::function<R(Connection&)> _fn;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> _result{};
  std::exception_ptr _error;
};

}  // namespace detail

// The handle on the one SQLite connection. The connection lives on a worker thread that runs
// each unit of work in the order received; callers on the event loop await the results.
// The file is opened (and brought to the current schema by `migration`) at the first query;
// a failed open sticks: every later query fails with the same error.
class Database : public QObject {
  Q_OBJECT

 public:
  using Migration = std::function<void(Connection&)>;
  // Runs on the worker; returns what the event loop runs next.
  using Job = std::function<std::function<void()>(Connection*, std::exception_ptr)>;

  Database(LazyConnection connection, Migration migration, QObject* parent = nullptr);
  ~Database() override;

  // Ends the worker once the work already handed in has run, so no queued write is lost; work
  // handed in later fails with a DatabaseException. Waiting callers resume on the event loop,
  // never inside this call. A handle whose migration or queued work reads members of a
  // subclass calls this first in its destructor, before those members go.
  void shutdown();

  // Whether other work waits behind the running unit (or the database is closing): a long unit
  // that commits in steps ends its step then, so that a sale does not wait for all of it.
  bool workWaiting() const;

  // One unit of work on the worker, statements auto-committed one by one.
  //
  // Callers: await a named task (`auto work = db.run(...); co_await work;`). g++ 12 destroys
  // temporaries of a co_await expression twice (the lambda and its captured strings), which
  // corrupts the heap.
  template <class F>
  QCoro::Task<std::invoke_result_t<F&, Connection&>> run(F fn) {
    using R = std::invoke_result_t<F&, Connection&>;
    // A named awaiter: g++ 12 may end a temporary's life across the suspension.
    detail::WorkAwaiter<R> work(*this, std::move(fn));
    if constexpr (std::is_void_v<R>) {
      co_await work;
    } else {
      R result = co_await work;
      co_return result;
    }
  }
  // One unit of work in one transaction: all of it or nothing, the error reaching the caller.
  template <class F>
  QCoro::Task<std::invoke_result_t<F&, Connection&>> transaction(F fn) {
    return run([fn = std::move(fn)](Connection& c) mutable { return c.transaction(fn); });
  }

  template <class T>
  QCoro::Task<std::vector<typename T::Row>> get(Select<T> q) {
    return run([q = std::move(q)](Connection& c) { return c.get(q); });
  }
  template <class T>
  QCoro::Task<std::optional<typename T::Row>> getSingleOrNull(Select<T> q) {
    return run([q = std::move(q)](Connection& c) { return c.getSingleOrNull(q); });
  }
  template <class T>
  QCoro::Task<typename T::Row> getSingle(Select<T> q) {
    return run([q = std::move(q)](Connection& c) { return c.getSingle(q); });
  }
  QCoro::Task<std::vector<JoinedRow>> get(JoinSelect q) {
    return run([q = std::move(q)](Connection& c) { return c.get(q); });
  }
  QCoro::Task<int64_t> count(const TableBase& table, std::optional<Expr> filter = std::nullopt) {
    return run(
        [&table, filter = std::move(filter)](Connection& c) { return c.count(table, filter); });
  }
  template <class T>
  QCoro::Task<int64_t> insert(const T& table, typename T::Companion row,
                              InsertMode mode = InsertMode::insert) {
    return run(
        [&table, row = std::move(row), mode](Connection& c) { return c.insert(table, row, mode); });
  }
  template <class T>
  QCoro::Task<int> update(const T& table, Expr filter, typename T::Companion set) {
    return run([&table, filter = std::move(filter), set = std::move(set)](Connection& c) {
      return c.update(table, filter, set);
    });
  }
  QCoro::Task<int> remove(const TableBase& table, Expr filter) {
    return run(
        [&table, filter = std::move(filter)](Connection& c) { return c.remove(table, filter); });
  }
  QCoro::Task<int> removeAll(const TableBase& table) {
    return run([&table](Connection& c) { return c.removeAll(table); });
  }
  // Writes recorded by `build` on the event loop, then run together in one transaction.
  QCoro::Task<> batch(const std::function<void(Batch&)>& build) {
    Batch b;
    build(b);
    return run([b = std::move(b)](Connection& c) { c.apply(b); });
  }

  // A live query: its rows now, and again after every committed write through this handle
  // to a table it reads. Owned by `parent` (or the caller when none).
  template <class Q>
  LiveQuery<typename Q::Result>* watch(Q query, QObject* parent = nullptr) {
    auto* live = new detail::LiveQueryOf<Q>(this, std::move(query), parent);
    _register(live);
    return live;
  }
  template <class T>
  LiveQuery<std::vector<typename T::Row>>* watch(const T& table, Filter filter,
                                                 QObject* parent = nullptr) {
    return watch(Select<T>(table, std::move(filter)), parent);
  }

  // Hands a job to the worker (used by the awaiter and live queries).
  void post(Job job);

  // Results handed back to the event loop that have not reached their caller yet. A test that
  // frees the handle first calls `shutdown()`, then lets this reach 0: work its screens left
  // running ends with the closed handle's error while the objects it uses still exist.
  int resultsOnTheirWay() const { return _onTheirWay->load(); }

 private:
  friend class LiveQueryBase;
  void _workerLoop();
  void _deliver(std::function<void()> next, std::vector<std::string> tables);
  void _cancel(Job job);
  std::exception_ptr _ensureOpen();
  void _register(LiveQueryBase* live);
  void _unregister(LiveQueryBase* live);
  void _notify(const std::vector<std::string>& tables);

  LazyConnection _lazy;
  Migration _migration;
  Connection _connection;  // touched only by the worker
  enum class OpenState { closed, open, failed } _openState = OpenState::closed;
  std::exception_ptr _openError;

  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Job> _queue;
  bool _stopping = false;
  std::vector<LiveQueryBase*> _live;
  // Results outlive the handle: they are delivered through the application object, with
  // this guard for what needs the handle itself.
  const QPointer<Database> _self{this};
  const std::shared_ptr<std::atomic<int>> _onTheirWay = std::make_shared<std::atomic<int>>(0);
  std::thread _worker;
};

template <typename R>
void detail::WorkAwaiter<R>::await_suspend(std::coroutine_handle<> caller) {
  _db.post([this, caller](Connection* c, std::exception_ptr openError) -> std::function<void()> {
    if (openError) {
      _error = openError;
    } else {
      try {
        if constexpr (std::is_void_v<R>) {
          _fn(*c);
        } else {
          _result.emplace(_fn(*c));
        }
      } catch (...) {
        _error = std::current_exception();
      }
    }
    return [caller] { caller.resume(); };
  });
}

template <class Q>
void detail::LiveQueryOf<Q>::_start() {
  Database* db = this->_database();
  if (!db) return;
  QPointer<LiveQueryBase> self(this);
  db->post(
      [self, query = _query](Connection* c, std::exception_ptr openError) -> std::function<void()> {
        auto rows = std::make_shared<std::optional<typename Q::Result>>();
        QString error;
        try {
          if (openError) std::rethrow_exception(openError);
          rows->emplace(query.run(*c));
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
        return [self, rows, error] {
          if (auto* me = static_cast<LiveQueryOf<Q>*>(self.data()))
            me->_deliver(std::move(*rows), error);
        };
      });
}

}  // namespace corvanta
