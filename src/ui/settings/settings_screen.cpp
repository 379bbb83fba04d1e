/*
 * Lays out a column with the offline switch on top and the entry rows below, and keeps it in step
 * with the stored mode, the language and the staff's permissions. The constructor makes and
 * connects the widgets; _refresh() then writes their texts, icons and visibility from the members
 * and the registry, and can be run again at any time. _load() and _toggleOffline() are coroutines
 * that change the members and leave the display to _refresh(). Both hold a QPointer to the page,
 * which may be destroyed while they are suspended.
 */
#include "ui/settings/settings_screen.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/staff_permissions.h"
#include "data/local/settings_repository.h"
#include "i18n/fixed_texts.h"
#include "i18n/update_labels.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/widgets/switch_row.h"

namespace corvanta {

SettingsScreen::SettingsScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("SettingsScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 0);
  _bar = frame.bar;
  QWidget* canvas = frame.columnWidget;
  QVBoxLayout* list = frame.column;
  // Replaces the spacing of 12 that makeScreenFrame() gives the column.
  list->setSpacing(8);

  // One row, all of it the touch target.
  _switch = new SwitchRow(canvas);
  _switch->setObjectName(QStringLiteral("offlineSwitch"));
  list->addWidget(_switch);
  _failure = makeLoadFailure(canvas, "retryButton");
  list->addWidget(_failure.box);
  auto* divider = new QFrame(canvas);
  divider->setFrameShape(QFrame::HLine);
  list->addWidget(divider);

  _journal = makeEntryRow(canvas, "sessionJournalEntry");
  _printer = makeEntryRow(canvas, "printerEntry");
  _ticketNumbering = makeEntryRow(canvas, "ticketNumberingEntry");
  _scanner = makeEntryRow(canvas, "scannerEntry");
  _catalog = makeEntryRow(canvas, "catalogEntry");
  _updates = makeEntryRow(canvas, "updatesEntry");
  _diagnostics = makeEntryRow(canvas, "diagnosticsEntry");
  for (QPushButton* row :
       {_journal, _printer, _ticketNumbering, _scanner, _catalog, _updates, _diagnostics}) {
    list->addWidget(row);
  }
  // Takes the spare height, so the rows stay together at the top on a tall screen.
  list->addStretch();

  // Wraps a page factory in a click handler. The factory is copied when the constructor runs, but
  // the navigator is looked up and the page made on each click, so without a navigator no page is
  // created.
  const auto pushing = [this](auto make) {
    return [this, make] {
      if (Navigator* nav = navigator()) nav->push(make());
    };
  };
  connect(_journal, &QPushButton::clicked, this, pushing(screenRoutes().journal));
  connect(_printer, &QPushButton::clicked, this, pushing(screenRoutes().printerSettings));
  connect(_ticketNumbering, &QPushButton::clicked, this, pushing(screenRoutes().ticketSettings));
  connect(_scanner, &QPushButton::clicked, this, pushing(screenRoutes().scannerSettings));
  connect(_catalog, &QPushButton::clicked, this, pushing(screenRoutes().catalog));
  connect(_updates, &QPushButton::clicked, this, pushing(screenRoutes().updates));
  connect(_diagnostics, &QPushButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry()) {
      runPageAction(this, showNetworkDiagnostics(this, r->configProvider.get().baseUrl()),
                    QStringLiteral("diagnostic réseau"));
    }
  });
  connect(_failure.retry, &QPushButton::clicked, this,
          [this] { detach(_load(), QStringLiteral("mode hors ligne")); });
  // The switch shows the stored mode until a change has been confirmed and stored.
  connect(_switch, &SwitchRow::clicked, this, [this](bool value) {
    // With _offline false a tap brings value true: the switch is set to false here, and turns on
    // in the _refresh() that ends a successful _toggleOffline(true).
    _switch->setChecked(_offline);
    detach(_toggleOffline(value), QStringLiteral("mode hors ligne"));
  });
  // Comes last because it writes to the widgets created above.
  _refresh();
}

void SettingsScreen::joined(ServiceRegistry& registry) {
  // A change of staff can show or hide the journal row and alter its subtitle, so the whole page
  // is redrawn.
  connect(&registry.staffProvider(), &StaffController::changed, this, &SettingsScreen::_refresh);
}

void SettingsScreen::retranslate(const AppStrings&) { _refresh(); }

void SettingsScreen::firstShown() { detach(_load(), QStringLiteral("mode hors ligne")); }

// Works without a registry too: the texts are then French and no staff is assumed, which lets the
// constructor call it.
void SettingsScreen::_refresh() {
  ServiceRegistry* r = registry();
  const QString language = r ? r->localeProvider.value() : QStringLiteral("fr");
  const AppStrings strings = r ? *r->stringsProvider.shared() : AppStrings::of(language);
  _bar->setTitle(strings.settings());
  // While the first read runs, both the switch and the failure box are hidden. A failed read shows
  // the box, a successful one the switch, and once _loaded is true the box stays hidden.
  _switch->setVisible(_loaded);
  if (_loadFailure && !_loaded) showLoadFailure(_failure, strings, _loadFailure);
  _failure.box->setVisible(_loadFailure && !_loaded);
  _switch->setChecked(_offline);
  _switch->setIcon(_offline ? SwitchRow::Icon::wifiOff : SwitchRow::Icon::wifi);
  // The first text names the mode a tap leads to, the second the present one: offline, the row
  // reads goOnline() over offline().
  _switch->setTexts(_offline ? strings.goOnline() : strings.offlineMode(),
                    _offline ? strings.offline() : strings.online());

  const std::optional<Json> staff = r ? r->staffProvider().state() : std::nullopt;
  _journal->setVisible(hasStaffPermission(staff, QStringLiteral("view_session_journal")));
  // Viewing and printing are separate permissions, so the row can be visible while its subtitle
  // says that printing is not allowed.
  setEntryRow(_journal, QStringLiteral("☰"), strings.sessionJournal(),
              hasStaffPermission(staff, QStringLiteral("print_sessions"))
                  ? FixedTexts::printingAllowed()
                  : FixedTexts::printingNotAllowed());
  setEntryRow(_printer, QStringLiteral("⎙"), strings.printer(), {});
  setEntryRow(_ticketNumbering, QStringLiteral("#"), strings.ticketNumbering(), {});
  setEntryRow(_scanner, QStringLiteral("▥"), FixedTexts::barcodeScanner(), {});
  setEntryRow(_catalog, QStringLiteral("▤"), FixedTexts::catalogue(), {});
  const QString version = QCoreApplication::applicationVersion();
  // An empty application version leaves the label alone, without the " : " separator.
  setEntryRow(_updates, QStringLiteral("⟳"), UpdateLabels::forLanguage(language).title,
              version.isEmpty() ? strings.updateCurrentVersion()
                                : strings.updateCurrentVersion() + QStringLiteral(" : ") + version);
  setEntryRow(_diagnostics, QStringLiteral("⌁"), FixedTexts::networkDiagnostics(), {});
}

// Reads the stored mode, on first showing and again from the retry button.
QCoro::Task<> SettingsScreen::_load() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  // The shared pointer keeps the repository alive until the read has finished, even if the page
  // goes first.
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  // Clearing the old error and redrawing hides the failure box while a retry is running.
  _loadFailure = nullptr;
  _refresh();
  bool offline = false;
  try {
    auto reading = settings->offlineMode();
    offline = co_await reading;
  } catch (...) {
    // The switch would show a guess: the row says the read failed and offers to read again.
    if (!self) throw;
    // The exception is kept, not just shown, so that _refresh() can write its message again after
    // a change of language.
    _loadFailure = std::current_exception();
    _refresh();
    co_return;
  }
  // After the wait the page may be gone; no member may be touched before this check.
  if (!self) co_return;
  _offline = offline;
  _loaded = true;
  _refresh();
}

// Stores the new mode first and shows it afterwards. Only going offline asks for confirmation;
// going back online is stored at once.
QCoro::Task<> SettingsScreen::_toggleOffline(bool value) {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  if (value) {
    std::shared_ptr<const AppStrings> strings = r->stringsProvider.shared();
    auto asking = confirmOfflineMode(this, *strings);
    const bool yes = co_await asking;
    // A refusal, or a page destroyed while the dialog was open, ends here with nothing stored.
    if (!yes || !self) co_return;
  }
  try {
    auto storing = settings->setOfflineMode(value);
    co_await storing;
  } catch (...) {
    // The switch keeps the stored mode.
    showActionFailed(self, r->stringsProvider.get(), QStringLiteral("mode hors ligne"),
                     std::current_exception());
    co_return;
  }
  // The mode is stored by now even if the page has gone; only the display is skipped.
  if (!self) co_return;
  _offline = value;
  _refresh();
}

}  // namespace corvanta
