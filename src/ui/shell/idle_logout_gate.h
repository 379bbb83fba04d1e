#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

#include "core/clock.h"

class QTimer;

namespace corvanta {

class ServiceRegistry;

// Calls `onIdle` once when the signed-in staff member has not touched the terminal for the
// configured "idle_timeout_minutes". It watches input anywhere in the application and lets
// every event through. Off while nobody is signed in or under one minute.
class IdleLogoutGate : public QObject {
  Q_OBJECT

 public:
  // `tick` is how often the deadline is checked.
  IdleLogoutGate(ServiceRegistry& registry, std::function<void()> onIdle,
                 SteadyClock clock = steadySystemClock(), QObject* parent = nullptr,
                 std::chrono::milliseconds tick = std::chrono::seconds(1));
  ~IdleLogoutGate() override;

  bool isArmed() const { return _timer != nullptr; }
  // On the steady clock: idle time never follows a step of the wall clock.
  std::optional<std::chrono::milliseconds> deadline() const { return _deadline; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _scheduleConfigure();
  void _configure();
  void _touch();
  void _tick();
  void _dropTimer();

  ServiceRegistry& _registry;
  std::function<void()> _onIdle;
  SteadyClock _clock;
  int _minutes = 0;
  std::optional<qint64> _staffId;
  std::optional<std::chrono::milliseconds> _deadline;
  QTimer* _timer = nullptr;
  bool _fired = false;
  bool _configurePending = false;
  std::chrono::milliseconds _tickInterval;
};

}  // namespace corvanta
