/*
 * Lets staff choose between server and local ticket numbers and shows whether that choice still
 * waits for the server. State lives in a few members, and _show() alone turns them into what the
 * widgets display, so the coroutines change members and then call it. _load() fills the state from
 * storage; _choose() hands a new mode to TicketNumberingChoice and adopts it only when that
 * succeeds. One choice is saved at a time.
 */
#include "ui/printing/ticket_settings_screen.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/printing/ticket_numbering.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/terminal_config_controller.h"
#include "net/pos_api.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/screen_parts.h"
#include "ui/shell/theme.h"

namespace corvanta {

TicketSettingsScreen::TicketSettingsScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("TicketSettingsScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 760);
  _bar = frame.bar;
  _column = makeLoadingColumn(frame, "numberingLoading");
  QWidget* content = _column.content;
  QVBoxLayout* c = _column.column;
  _choices = new QButtonGroup(this);
  _server = makeSegment(content, "serverChoice", _choices, 0);
  _local = makeSegment(content, "localChoice", _choices, 1);
  c->addWidget(_server);
  c->addWidget(_local);
  _hint = makeSmallLabel(content, "numberingHint");
  c->addWidget(_hint);
  _notice = new QLabel(content);
  _notice->setObjectName(QStringLiteral("pendingNotice"));
  _notice->setWordWrap(true);
  c->addWidget(_notice);
  _progress = new QProgressBar(content);
  _progress->setObjectName(QStringLiteral("savingBar"));
  // A range of 0 to 0 makes the bar a moving busy indicator, as the saving reports no progress.
  _progress->setRange(0, 0);
  _progress->setMaximumHeight(4);
  _progress->setTextVisible(false);
  c->addWidget(_progress);
  c->addStretch();

  connect(_column.failure.retry, &QPushButton::clicked, this,
          [this] { detach(_load(), QStringLiteral("numérotation des tickets")); });
  // The click has already moved the check mark, so _show() first puts it back on the current mode.
  // The new one is marked only once _choose() has succeeded.
  connect(_server, &QPushButton::clicked, this, [this] {
    _show();
    detach(_choose(QStringLiteral("server")), QStringLiteral("numérotation des tickets"));
  });
  connect(_local, &QPushButton::clicked, this, [this] {
    _show();
    detach(_choose(QStringLiteral("local")), QStringLiteral("numérotation des tickets"));
  });
  // Nothing is loaded yet, so this shows the loading state and hides the notice and the progress
  // bar.
  _show();
}

void TicketSettingsScreen::retranslate(const AppStrings& strings) {
  _strings = strings;
  _bar->setTitle(strings.ticketNumbering());
  _server->setText(QStringLiteral("🖧  ") + strings.ticketNumberingServer());
  _local->setText(QStringLiteral("⎙  ") + strings.ticketNumberingLocal());
  _hint->setText(strings.ticketNumberingHint());
  _notice->setText(QStringLiteral("⇧  ") + strings.ticketNumberingPending());
}

void TicketSettingsScreen::firstShown() {
  detach(_load(), QStringLiteral("numérotation des tickets"));
}

void TicketSettingsScreen::_show() {
  if (_loadFailure) showLoadFailure(_column.failure, _strings, _loadFailure);
  // Loaded wins over a failure, and with neither the column shows loading.
  _column.show(_loaded ? LoadState::loaded : _loadFailure ? LoadState::failed : LoadState::loading);
  // Any mode other than "local" shows as the server choice, so one button is marked whatever was
  // stored.
  _server->setChecked(_mode != QLatin1String("local"));
  _local->setChecked(_mode == QLatin1String("local"));
  _server->setEnabled(!_saving);
  _local->setEnabled(!_saving);
  _notice->setVisible(_pending);
  _progress->setVisible(_saving);
}

QCoro::Task<> TicketSettingsScreen::_load() {
  QPointer<TicketSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  auto settings = r->settingsProvider.shared();
  // Clearing the last failure first makes a retry show loading instead of the old error.
  _loadFailure = nullptr;
  _show();
  TicketNumberingChoice::State state;
  try {
    auto loading =
        TicketNumberingChoice::load(*settings, [self] { return self && self->navigator(); });
    state = co_await loading;
  } catch (...) {
    // The stored choice could not be read: the page says so and offers to read again.
    if (!self) throw;
    _loadFailure = std::current_exception();
    _show();
    co_return;
  }
  if (!self) co_return;
  _mode = state.mode;
  _pending = state.pending;
  _loaded = true;
  _show();
}

// Does nothing for the mode already in use or while another save runs. The mode is taken by value
// because it is needed after the wait.
QCoro::Task<> TicketSettingsScreen::_choose(QString mode) {
  QPointer<TicketSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r || mode == _mode || _saving) co_return;
  // Set before the first suspension, so a second click during the save is turned away by the check
  // above; _show() also disables both buttons.
  _saving = true;
  _show();
  auto settings = r->settingsProvider.shared();
  auto api = r->apiProvider.shared();
  // The reload callback may run after the controller is gone; the guarded pointer then makes it
  // finish without doing anything.
  QPointer<TerminalConfigController> config(&r->terminalConfigProvider());
  TicketNumberingChoice::Services services{
      settings, [api](QString m) { return api->updateTicketNumberMode(m); },
      [config]() -> QCoro::Task<> {
        if (!config) co_return;
        auto loading = config->load();
        co_await loading;
      }};
  bool pending = true;
  std::exception_ptr failure;
  try {
    auto choosing = TicketNumberingChoice::choose(services, mode);
    pending = co_await choosing;
  } catch (...) {
    // Storing the choice failed: the screen keeps the stored one.
    failure = std::current_exception();
  }
  // The page may have been destroyed during the wait, so no member is touched before this check.
  if (!self) co_return;
  _saving = false;
  // On failure the mode and the pending flag keep their earlier values, so _show() returns to the
  // previous choice before the message appears.
  if (!failure) {
    _mode = mode;
    _pending = pending;
  }
  _show();
  if (failure) {
    showDismissibleSnackBar(MessageBarHost::of(this), _strings.close(),
                            actionFailedMessage(_strings, failure));
  }
}

}  // namespace corvanta
