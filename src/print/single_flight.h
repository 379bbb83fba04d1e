#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

// One run of an operation at a time: a call while it runs gets that run's result (or error)
// instead of starting another. The run is forgotten when it ends, so the next call starts anew.
template <class T>
class SingleFlight {
 public:
  bool running() const { return static_cast<bool>(*_slot); }

  QCoro::Task<T> run(std::function<QCoro::Task<T>()> make) {
    std::shared_ptr<State> state = *_slot;
    if (!state) {
      state = std::make_shared<State>();
      *_slot = state;
      _drive(make(), state, _slot);
    }
    if (!state->done) {
      Waiting wait{state.get()};
      co_await wait;
    }
    if (state->error) std::rethrow_exception(state->error);
    co_return T(*state->value);
  }

 private:
  struct State {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };
  // Trivially copyable: g++ 12 copies the operand of co_await.
  struct Waiting {
    State* state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> caller) { state->waiters.push_back(caller); }
    void await_resume() const noexcept {}
  };
  using Slot = std::shared_ptr<std::shared_ptr<State>>;

  // Owns the run; the slot outlives the owner of this object if need be.
  static QCoro::Task<> _drive(QCoro::Task<T> task, std::shared_ptr<State> state, Slot slot) {
    try {
      T value = co_await task;
      state->value.emplace(std::move(value));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    if (*slot == state) slot->reset();
    const std::vector<std::coroutine_handle<>> waiters = std::move(state->waiters);
    for (std::coroutine_handle<> w : waiters) w.resume();
  }

  Slot _slot = std::make_shared<std::shared_ptr<State>>();
};

}  // namespace corvanta
