#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace corvanta {

// Where the error of a task nobody awaits goes: the diagnostic log unless replaced (tests).
using DetachedErrorSink = std::function<void(const QString& what, const QString& error)>;
void setDetachedErrorSink(DetachedErrorSink sink);
void reportDetachedError(const QString& what, std::exception_ptr error);

namespace detail {
template <class T>
QCoro::Task<> runDetached(QCoro::Task<T> task, QString what) {
  try {
    co_await task;
  } catch (...) {
    reportDetachedError(what, std::current_exception());
  }
}
}  // namespace detail

// Runs a task that nobody awaits to its end; its error reaches the diagnostic log, named by
// `what`, instead of vanishing with the task.
template <class T>
void detach(QCoro::Task<T> task, QString what) {
  detail::runDetached<T>(std::move(task), std::move(what));
}

}  // namespace corvanta
