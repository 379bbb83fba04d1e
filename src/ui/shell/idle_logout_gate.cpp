/*
 * Runs a callback once no input has come for a set number of minutes. An application-wide event
 * filter pushes a deadline forward, and a repeating timer compares that deadline with the clock.
 * Changes of staff or settings are gathered into one deferred reconfiguration, the step that arms
 * or disarms the timer. After the callback has run, nothing more happens until the staff id or the
 * minutes differ from those last applied.
 */
#include "ui/shell/idle_logout_gate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>

#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"

namespace corvanta {

namespace {

// Missing, non-numeric and non-finite values give 0, which leaves the gate off. Fractions drop
// toward zero, so 7.9 becomes 7 and 0.5 becomes 0; the clamp keeps the cast within int.
int _timeoutMinutes(const Json& settings) {
  const auto it = settings.find("idle_timeout_minutes");
  if (it == settings.end() || !it->is_number()) return 0;
  const double minutes = it->get<double>();
  if (!std::isfinite(minutes)) return 0;
  return static_cast<int>(std::clamp(std::trunc(minutes), -1.0, 1.0e6));
}

}  // namespace

IdleLogoutGate::IdleLogoutGate(ServiceRegistry& registry, std::function<void()> onIdle,
                               SteadyClock clock, QObject* parent, std::chrono::milliseconds tick)
    : QObject(parent),
      _registry(registry),
      _onIdle(std::move(onIdle)),
      _clock(std::move(clock)),
      _tickInterval(tick) {
  QCoreApplication::instance()->installEventFilter(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Coming back to the front checks the deadline at once, without waiting for the next tick.
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) _tick();
    });
  }
  connect(&_registry.staffProvider(), &StaffController::changed, this,
          &IdleLogoutGate::_scheduleConfigure);
  connect(&_registry.terminalConfigProvider(), &TerminalConfigController::changed, this,
          &IdleLogoutGate::_scheduleConfigure);
  _scheduleConfigure();
}

IdleLogoutGate::~IdleLogoutGate() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool IdleLogoutGate::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      _touch();
      break;
    case QEvent::MouseMove:
      // Hovering is not use of the till: only a drag counts.
      if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) _touch();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// Waits for the event loop, so several changes in a row lead to one _configure, which reads the
// values as they then stand.
void IdleLogoutGate::_scheduleConfigure() {
  if (_configurePending) return;
  _configurePending = true;
  QTimer::singleShot(0, this, [this] {
    _configurePending = false;
    _configure();
  });
}

void IdleLogoutGate::_configure() {
  const int minutes = _timeoutMinutes(_registry.terminalConfigProvider().settings());
  const std::optional<qint64> staffId = _registry.staffProvider().staffId();
  // A notification that changes neither value must not restart the idle time or clear _fired.
  if (staffId == _staffId && minutes == _minutes) return;
  _staffId = staffId;
  _minutes = minutes;
  _fired = false;
  _dropTimer();
  if (!_staffId || _minutes < 1) {
    _deadline.reset();
    return;
  }
  _deadline = _clock() + std::chrono::minutes(_minutes);
  _timer = new QTimer(this);
  _timer->setInterval(_tickInterval);
  connect(_timer, &QTimer::timeout, this, &IdleLogoutGate::_tick);
  _timer->start();
}

void IdleLogoutGate::_dropTimer() {
  if (!_timer) return;
  // Possibly from inside its own timeout.
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void IdleLogoutGate::_touch() {
  // Only while someone is signed in: with nobody there is no one to sign out.
  if (!_staffId || _minutes < 1 || _fired) return;
  _deadline = _clock() + std::chrono::minutes(_minutes);
}

void IdleLogoutGate::_tick() {
  if (!_staffId || !_deadline || _fired || _minutes < 1) return;
  if (_clock() < *_deadline) return;
  // Set before the callback, so input or a tick arriving while it runs can neither move the
  // deadline nor call it again.
  _fired = true;
  _dropTimer();
  if (_onIdle) _onIdle();
}

}  // namespace corvanta
