#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <utility>

#include "app/shell/value_entry.h"

namespace corvanta {

// The staleness of a shared service: marking one stale marks every service made from it.
class ServiceEntryBase : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  bool isStale() const { return _stale; }
  // The next use makes a new instance; holders of the old one keep it.
  void markStale() {
    if (_stale) return;
    _stale = true;
    Q_EMIT staled();
  }
  void dependsOn(ServiceEntryBase& other) {
    connect(&other, &ServiceEntryBase::staled, this, &ServiceEntryBase::markStale);
  }
  void dependsOn(ValueEntryBase& value) {
    connect(&value, &ValueEntryBase::changed, this, &ServiceEntryBase::markStale);
  }

 Q_SIGNALS:
  void staled();

 protected:
  bool _stale = true;
};

// A shared service made at its first use, and again at the first use after it went stale.
template <class T>
class ServiceEntry : public ServiceEntryBase {
 public:
  using Factory = std::function<std::shared_ptr<T>()>;

  explicit ServiceEntry(Factory factory, QObject* parent = nullptr)
      : ServiceEntryBase(parent), _factory(std::move(factory)) {}

  T& get() { return *shared(); }
  std::shared_ptr<T> shared() {
    if (_stale || !_instance) {
      // Taken before the factory runs, so a factory that reads a dependency sees it fresh.
      _stale = false;
      try {
        _instance = _factory();
      } catch (...) {
        // Still stale: the next use tries again instead of handing out the old instance.
        _stale = true;
        throw;
      }
    }
    return _instance;
  }
  bool isMade() const { return _instance != nullptr; }

 private:
  Factory _factory;
  std::shared_ptr<T> _instance;
};

}  // namespace corvanta
