#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>

#include "app/shell/startup.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "ui/shell/navigator.h"

namespace corvanta {

class IdleLogoutGate;
class MessageBarHost;
class Page;
class ServiceRegistry;
class UpdateGate;

// The window of the till: the one navigator, its first screen chosen from what start-up found,
// inside the update gate, laid out right to left in Arabic, under the idle sign-out gate.
class CorvantaApp : public QWidget {
  Q_OBJECT

 public:
  // `clock` and `idleTick` drive the idle sign-out and the message bars.
  CorvantaApp(ServiceRegistry& registry, RootStart start, SteadyClock clock = steadySystemClock(),
              std::chrono::milliseconds idleTick = std::chrono::seconds(1),
              QWidget* parent = nullptr);
  ~CorvantaApp() override;

  Navigator* navigator() const { return _navigator; }
  UpdateGate* updateGate() const { return _updateGate; }
  IdleLogoutGate* idleGate() const { return _idleGate; }
  MessageBarHost* messageBars() const { return _messageBars; }

  // The till counts as busy for updates while an operation runs or the cart holds lines.
  static bool isBusy(int activityCount, int cartLines);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Page* _homeScreen() const;
  void _applyLanguage();
  void _refreshUpdateGate();
  void _refreshBusy();
  QCoro::Task<> _handleIdleLogout();
  QCoro::Task<> _handleStaffRevoked(Json device);

  ServiceRegistry& _registry;
  RootStart _start;
  QPointer<Navigator> _navigator;
  UpdateGate* _updateGate = nullptr;
  IdleLogoutGate* _idleGate = nullptr;
  MessageBarHost* _messageBars = nullptr;
  bool _closing = false;
};

}  // namespace corvanta
