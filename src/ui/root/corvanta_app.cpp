/*
 * The main window: it picks the first page from the start state, wraps the navigator in the update
 * gate and reacts to changes in the registry. Language, terminal settings, activity and cart
 * changes are passed on to the window and the gate. An idle timeout or a revoked staff session
 * both end at the login page, the second after a dialog. Those two paths are coroutines, so after
 * waiting they check that the window still exists and is not closing before they navigate.
 */
#include "ui/root/corvanta_app.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/sign_in.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/cart_state.h"
#include "data/local/app_state_repository.h"
#include "ui/orders/orders_screen.h"
#include "ui/settings/login_screen.h"
#include "ui/settings/pairing_screen.h"
#include "ui/shell/idle_logout_gate.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/tables/tables_screen.h"
#include "ui/till/sales_screen.h"
#include "ui/update/update_gate.h"

namespace corvanta {

CorvantaApp::CorvantaApp(ServiceRegistry& registry, RootStart start, SteadyClock clock,
                         std::chrono::milliseconds idleTick, QWidget* parent)
    : QWidget(parent), _registry(registry), _start(std::move(start)) {
  setObjectName(QStringLiteral("CorvantaApp"));
  theme::apply(this);
  resize(1280, 800);

  _navigator = new Navigator(&_registry);
  _navigator->push(_homeScreen());
  _updateGate = new UpdateGate(_navigator, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_updateGate);
  _messageBars = new MessageBarHost(this, clock);

  _idleGate = new IdleLogoutGate(
      _registry,
      [this] { detach(_handleIdleLogout(), QStringLiteral("déconnexion après inactivité")); },
      clock, this, idleTick);

  // The gate's labels depend on the language too, so both are refreshed together.
  connect(&_registry.localeProvider, &ValueEntryBase::changed, this, [this] {
    _applyLanguage();
    _refreshUpdateGate();
  });
  // An empty value is ignored, which matters because _handleStaffRevoked() itself resets the
  // provider. The device data is copied into the delayed call, so that reset cannot take it away.
  connect(&_registry.staffRevokedProvider, &ValueEntryBase::changed, this, [this] {
    const std::optional<Json>& device = _registry.staffRevokedProvider.value();
    if (!device) return;
    // After the current frame, never while the root is being built or redrawn.
    QTimer::singleShot(0, this, [this, map = *device] {
      detach(_handleStaffRevoked(map), QStringLiteral("session reprise"));
    });
  });
  // Busyness changes often (every cart edit): only the busy flag follows it.
  connect(&_registry.appActivityProvider, &ValueEntryBase::changed, this,
          &CorvantaApp::_refreshBusy);
  connect(&_registry.terminalConfigProvider(), &TerminalConfigController::changed, this,
          &CorvantaApp::_refreshUpdateGate);
  connect(&_registry.cartProvider(), &CartController::stateChanged, this,
          &CorvantaApp::_refreshBusy);
  // The connections above report only later changes, so the current values are applied once here.
  _applyLanguage();
  _refreshUpdateGate();

  // The till reopens once over its home screen, so going back leads home.
  if (_start.hasToken && _start.hasStaff && _start.resumeScreen == QStringLiteral("sales")) {
    // Runs from the event loop once construction is over. With this as its context, the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (_navigator) _navigator->push(new SalesScreen);
    });
  }
}

// The flag has to be set before any dialog is dismissed: a waiting coroutine may resume inside
// dismiss(), while the window still exists, and only _closing tells it not to navigate.
CorvantaApp::~CorvantaApp() {
  // The window's own dialogs end their waiters before the window goes; those waiters then
  // see that it is closing.
  _closing = true;
  for (OverlayDialog* dialog : findChildren<OverlayDialog*>(Qt::FindDirectChildrenOnly)) {
    dialog->dismiss();
  }
}

// Qt passes a key that the focused widget leaves unhandled up to its parents, so this also serves
// as the last stop for Esc and Back.
void CorvantaApp::keyPressEvent(QKeyEvent* event) {
  // With nothing focused the keys come here: Esc and Back still go back.
  if (_navigator && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back)) {
    _navigator->back();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Either source is enough: one activity with an empty cart is busy, no activity with one cart line
// is busy, and 0 with 0 is not.
bool CorvantaApp::isBusy(int activityCount, int cartLines) {
  return activityCount >= 1 || cartLines > 0;
}

// Checked in order: without a token the terminal has to be paired, whatever else is set; with a
// token but no staff someone has to log in. Table mode counts only once both are present. The new
// page has no parent yet, so the caller has to hand it over.
Page* CorvantaApp::_homeScreen() const {
  if (!_start.hasToken) return new PairingScreen;
  if (_start.hasStaff) {
    if (_start.tableMode) return new TablesScreen;
    return new OrdersScreen;
  }
  return new LoginScreen;
}

void CorvantaApp::_applyLanguage() {
  std::shared_ptr<const AppStrings> strings = _registry.stringsProvider.shared();
  setWindowTitle(strings->appTitle());
  setLayoutDirection(strings->isRtl() ? Qt::RightToLeft : Qt::LeftToRight);
}

// Passes the server address, labels and terminal settings together, then the busy flag, so the
// gate never keeps a mix of old and new values after a change of language or configuration.
void CorvantaApp::_refreshUpdateGate() {
  _updateGate->setServerUrl(_registry.configProvider.get().baseUrl());
  _updateGate->setLabels(UpdateLabels::forLanguage(_registry.localeProvider.value()));
  _updateGate->setSettings(_registry.terminalConfigProvider().settings());
  _refreshBusy();
}

void CorvantaApp::_refreshBusy() {
  _updateGate->setBusy(isBusy(_registry.appActivityProvider.value(),
                              int(_registry.cartProvider().state()->lines.size())));
}

// The login page replaces the whole navigation only after the sign-out has finished.
QCoro::Task<> CorvantaApp::_handleIdleLogout() {
  QPointer self(this);
  auto signingOut = signOutAfterIdle(_registry);
  co_await signingOut;
  // The guarded pointer is tested first, because _closing and _navigator are members and cannot be
  // read once the window is gone.
  if (!self || _closing || !_navigator) co_return;
  _navigator->resetTo(new LoginScreen);
}

QCoro::Task<> CorvantaApp::_handleStaffRevoked(Json device) {
  QPointer self(this);
  std::shared_ptr<const AppStrings> strings = _registry.stringsProvider.shared();
  QString name;
  // A missing name or one that is not a string leaves the text empty, and the dialog then leaves
  // out the device row.
  if (const auto it = device.find("name"); it != device.end() && it->is_string()) {
    name = QString::fromStdString(it->get<std::string>());
  }
  // Reset before the dialog opens, so the notice is consumed even if the window closes during the
  // wait.
  _registry.staffRevokedProvider.set(std::nullopt);

  auto* dialog = new OverlayDialog(this, false);
  dialog->setObjectName(QStringLiteral("sessionRevokedDialog"));
  dialog->setTitle(strings->sessionRevokedTitle());
  auto* text = new QLabel(strings->sessionRevoked(), dialog->card());
  text->setObjectName(QStringLiteral("sessionRevokedText"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  dialog->body()->addWidget(text);
  if (!name.isEmpty()) {
    dialog->body()->addSpacing(12);
    auto* device = new QLabel(name, dialog->card());
    device->setObjectName(QStringLiteral("sessionRevokedDevice"));
    // The name comes from the device data; as plain text, a name such as "<b>Till</b>" is shown as
    // written and not as formatting.
    device->setTextFormat(Qt::PlainText);
    device->setProperty("role", QStringLiteral("strong"));
    device->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    dialog->body()->addWidget(device);
  }
  dialog->body()->addSpacing(12);
  auto* howTo = new QLabel(strings->sessionRevokedHowTo(), dialog->card());
  howTo->setObjectName(QStringLiteral("sessionRevokedHowTo"));
  howTo->setWordWrap(true);
  howTo->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  dialog->body()->addWidget(howTo);
  dialog->addAction(strings->confirm(), QVariant(true), true)
      ->setObjectName(QStringLiteral("confirmButton"));
  auto opening = dialog->open();
  // The result is not used: however the dialog ends, the login page follows unless the window is
  // going away.
  co_await opening;
  if (!self || _closing || !_navigator) co_return;
  _navigator->resetTo(new LoginScreen);
}

}  // namespace corvanta
