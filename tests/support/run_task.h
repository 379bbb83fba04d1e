#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvanta::test {

namespace detail {

template <typename T>
struct TaskState {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

template <>
struct TaskState<void> {
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

// The state lives on the heap: if the test gives up waiting, a late resume still finds it.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop) state->loop->quit();
}

}  // namespace detail

// Runs a task to completion inside an event loop of the calling test; rethrows its exception.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto state = std::make_shared<detail::TaskState<T>>();
  QEventLoop loop;
  state->loop = &loop;
  detail::drive<T>(std::move(task), state);
  if (!state->done) {
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    loop.exec();
  }
  state->loop = nullptr;
  if (!state->done) throw std::runtime_error("task did not finish in time");
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Spins the event loop until the predicate holds or the time runs out; returns the predicate.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  tick.start(5);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  if (!pred()) loop.exec();
  return pred();
}

// Lets queued events run for a moment (for "nothing else happens" checks).
inline void processEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace corvanta::test
