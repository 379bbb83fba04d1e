#pragma once

#include <QObject>
#include <utility>

namespace corvanta {

// The change signal of a shared value; the template below carries the value.
class ValueEntryBase : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void changed();
};

// A piece of shared state that anyone may read or replace; watchers hear of each change.
// Setting the value it already holds tells nobody.
template <class T>
class ValueEntry : public ValueEntryBase {
 public:
  explicit ValueEntry(T initial, QObject* parent = nullptr)
      : ValueEntryBase(parent), _value(std::move(initial)) {}

  const T& value() const { return _value; }
  void set(T value) {
    if (_value == value) return;
    _value = std::move(value);
    Q_EMIT changed();
  }

 private:
  T _value;
};

}  // namespace corvanta
