#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <type_traits>
#include <utility>

namespace corvanta {

// Runs asynchronous operations one at a time, in the order they were started, so that
// read-modify-write steps over one stored value never interleave. For callers on the event loop;
// the queue must outlive the operations given to it.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Calls `make` once every operation queued earlier has finished (or failed), and completes
  // with the result or the exception of the task it returns.
  template <class F>
  std::invoke_result_t<F&> run(F make) {
    using T = typename std::invoke_result_t<F&>::value_type;
    return _run<T>(std::move(make));
  }

 private:
  // A place in the line, held from the moment it is granted until it is destroyed.
  class Turn {
   public:
    explicit Turn(SerialQueue& queue) : _queue(queue) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (_held) {
        _queue._release();
      } else {
        std::erase_if(_queue._waiting, [this](const Waiter& w) { return w.turn == this; });
      }
    }

    // Trivially copyable on purpose: g++ 12 copies the operand of co_await.
    struct Waiting {
      Turn* turn;
      bool await_ready() const noexcept { return turn->_take(); }
      void await_suspend(std::coroutine_handle<> caller) const {
        turn->_queue._waiting.push_back({turn, caller});
      }
      void await_resume() const noexcept {}
    };
    Waiting wait() { return Waiting{this}; }

   private:
    friend class SerialQueue;
    bool _take() {
      if (_queue._busy) return false;
      _queue._busy = true;
      _held = true;
      return true;
    }

    SerialQueue& _queue;
    bool _held = false;
  };

  struct Waiter {
    Turn* turn;
    std::coroutine_handle<> caller;
  };

  template <class T, class F>
  QCoro::Task<T> _run(F make) {
    // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
    Turn turn(*this);
    auto waiting = turn.wait();
    co_await waiting;
    auto work = make();
    if constexpr (std::is_void_v<T>) {
      co_await work;
    } else {
      T result = co_await work;
      co_return result;
    }
  }

  // Hands the queue straight to the next waiter, so nothing started later can overtake it. The
  // waiter resumes from the event loop rather than inside the finishing operation's teardown.
  void _release() {
    if (_waiting.empty()) {
      _busy = false;
      return;
    }
    const Waiter next = _waiting.front();
    _waiting.pop_front();
    next.turn->_held = true;
    const std::coroutine_handle<> caller = next.caller;
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [caller] { caller.resume(); }, Qt::QueuedConnection);
    } else {
      caller.resume();
    }
  }

  bool _busy = false;
  std::deque<Waiter> _waiting;
};

}  // namespace corvanta
