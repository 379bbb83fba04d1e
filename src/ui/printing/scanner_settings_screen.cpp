/*
 * Shows the scanner settings, stores each one as the user changes it and keeps a poller in step
 * with them. The first showing loads the stored values into the widgets, then into the poller, and
 * only then starts it; disposal stops it. After that, a change to the switch, mode or bridge
 * address goes to the poller at once and to the repository through _store, while brand and port
 * are only stored. Loading and storing are coroutines the page may not outlive, so both hold a
 * guarded pointer to it.
 */
#include "ui/printing/scanner_settings_screen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/settings_repository.h"
#include "i18n/app_strings.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/screen_parts.h"
#include "ui/shell/theme.h"
#include "ui/widgets/field_keyboard.h"
#include "ui/widgets/switch_row.h"

namespace corvanta {

namespace {

// Used for the first text and for each later update, so the prefix stays the same when a code
// arrives.
const QString kLastCodeLabel = QStringLiteral("Dernier code scanné (polling 1 s) : ");

void _label(QWidget* parent, QVBoxLayout* column, const QString& text) {
  column->addWidget(makeSmallLabel(parent, "scannerFieldLabel", text));
}

}  // namespace

// Builds the widgets and connections but reads no settings and starts no polling: both wait for
// firstShown(). The poller is created first because the last-code label reads it while the page is
// being built.
ScannerSettingsScreen::ScannerSettingsScreen(QString portFolder, QWidget* parent)
    : Page(parent), _portFolder(std::move(portFolder)), _poller(new ScannerBridgePoller(this)) {
  setObjectName(QStringLiteral("ScannerSettingsScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 760);
  _bar = frame.bar;
  _bar->setTitle(QStringLiteral("Scanner code barre"));
  _column = makeLoadingColumn(frame, "scannerLoading");
  _content = _column.content;
  QVBoxLayout* c = _column.column;

  _enabled = new SwitchRow(_content);
  _enabled->setObjectName(QStringLiteral("scannerSwitch"));
  _enabled->setCheckable(true);
  _enabled->setIcon(SwitchRow::Icon::none);
  _enabled->setTexts(QStringLiteral("▥  Activer le scanner"),
                     QStringLiteral("USB, Bluetooth (OS) ou box"));
  c->addWidget(_enabled);
  _label(_content, c, QStringLiteral("Marque / profil"));
  _brand = makeChoice(_content, "scannerBrand");
  // Each choice pairs the shown text with a stored id. The id is what gets written and what
  // _load() searches for, so a text may change freely but an id may not without losing settings
  // already stored.
  _brand->addItem(QStringLiteral("Scanner HID générique"), QStringLiteral("hid_generic"));
  c->addWidget(_brand);
  _label(_content, c, QStringLiteral("Mode"));
  _mode = makeChoice(_content, "scannerMode");
  _mode->addItem(QStringLiteral("USB (natif)"), QStringLiteral("usb"));
  _mode->addItem(QStringLiteral("Bluetooth (appairé par l’OS)"), QStringLiteral("bluetooth"));
  _mode->addItem(QStringLiteral("Box / agent réseau"), QStringLiteral("bridge"));
  c->addWidget(_mode);
  _label(_content, c, QStringLiteral("Port / périphérique"));
  _port = new QLineEdit(_content);
  _port->setObjectName(QStringLiteral("scannerPort"));
  _port->setPlaceholderText(QStringLiteral("/dev/input/event3 ou scanner Bluetooth"));
  c->addWidget(_port);
  _search = new QPushButton(QStringLiteral("⌕  Rechercher des ports"), _content);
  _search->setObjectName(QStringLiteral("searchPortsButton"));
  _search->setProperty("variant", QStringLiteral("outlined"));
  _search->setMinimumHeight(theme::kControlHeight);
  c->addWidget(_search);
  _label(_content, c, QStringLiteral("Adresse de la box / agent"));
  _bridge = new QLineEdit(_content);
  _bridge->setObjectName(QStringLiteral("scannerBridgeUrl"));
  _bridge->setPlaceholderText(QStringLiteral("http://192.168.1.20:8099"));
  c->addWidget(_bridge);
  _lastCode = new QLabel(_content);
  _lastCode->setObjectName(QStringLiteral("lastCode"));
  // The bridge's code is outside text.
  _lastCode->setTextFormat(Qt::PlainText);
  _lastCode->setWordWrap(true);
  _lastCode->setText(kLastCodeLabel + _poller->lastCode());
  c->addWidget(_lastCode);
  c->addStretch();

  // A touch-only till types its addresses, ports and notes on the screen.
  addFieldKeyboard(this, _content);
  connect(_poller, &ScannerBridgePoller::lastCodeChanged, this,
          [this](const QString& code) { _lastCode->setText(kLastCodeLabel + code); });
  // The poller follows the switch before the write has finished, so polling does not wait for
  // storage.
  connect(_enabled, &SwitchRow::clicked, this, [this](bool on) {
    _poller->setEnabled(on);
    detach(_store([on](SettingsRepository& s) { return s.setScannerEnabled(on); }),
           QStringLiteral("scanner"));
  });
  // QComboBox emits activated only for a user's choice, so the setCurrentIndex calls in _load() do
  // not write the loaded values back.
  connect(_brand, &QComboBox::activated, this, [this] {
    const QString id = _brand->currentData().toString();
    detach(_store([id](SettingsRepository& s) { return s.setScannerBrand(id); }),
           QStringLiteral("scanner"));
  });
  connect(_mode, &QComboBox::activated, this, [this] {
    const QString mode = _mode->currentData().toString();
    _poller->setMode(mode);
    detach(_store([mode](SettingsRepository& s) { return s.setScannerMode(mode); }),
           QStringLiteral("scanner"));
  });
  // textEdited fires for typing but not for setText, so filling the field in _load() stores
  // nothing. Each edit starts its own write, with the outer spaces removed: " /dev/ttyS0 " is
  // stored as "/dev/ttyS0".
  connect(_port, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString port = text.trimmed();
    detach(_store([port](SettingsRepository& s) { return s.setScannerPort(port); }),
           QStringLiteral("scanner"));
  });
  // The poller and the repository get the same trimmed address, at each edit and not only when
  // typing ends.
  connect(_bridge, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString url = text.trimmed();
    _poller->setBridgeUrl(url);
    detach(_store([url](SettingsRepository& s) { return s.setScannerBridgeUrl(url); }),
           QStringLiteral("scanner"));
  });
  connect(_search, &QPushButton::clicked, this, &ScannerSettingsScreen::_searchPorts);
  connect(_column.failure.retry, &QPushButton::clicked, this,
          [this] { detach(_load(), QStringLiteral("scanner")); });
}

void ScannerSettingsScreen::firstShown() { detach(_load(), QStringLiteral("scanner")); }

void ScannerSettingsScreen::disposed() { _poller->stop(); }

// Runs on first showing and again from the retry button. A failure while the page is still
// attached becomes its failed state with that button; otherwise the exception goes on to the
// caller, as there is no page left to show it on.
QCoro::Task<> ScannerSettingsScreen::_load() {
  QPointer<ScannerSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  // Shared ownership keeps the repository alive while the load is suspended, even if the page goes
  // away.
  auto settings = r->settingsProvider.shared();
  _column.show(LoadState::loading);
  ScannerSettings s;
  try {
    // The callback holds the guarded pointer and not a bare this, so it can still be called after
    // the page is destroyed and then answers false.
    auto loading = ScannerSettings::load(*settings, [self] { return self && self->navigator(); });
    s = co_await loading;
  } catch (...) {
    // Nothing stored could be read: the page says so and offers to read again.
    if (!self || !registry()) throw;
    showLoadFailure(_column.failure, registry()->stringsProvider.get(), std::current_exception());
    _column.show(LoadState::failed);
    co_return;
  }
  if (!self) co_return;
  _enabled->setChecked(s.enabled);
  // findData gives -1 for an id that is not in the list, and max turns that into the first entry.
  // A stored mode "bridge" selects index 2; an unknown one gives -1 and so selects index 0, "usb".
  _brand->setCurrentIndex(std::max(0, _brand->findData(s.brand)));
  _mode->setCurrentIndex(std::max(0, _mode->findData(s.mode)));
  _port->setText(s.port);
  _bridge->setText(s.bridgeUrl);
  // The poller gets all three stored values before start() below, so it does not begin with its
  // initial settings.
  _poller->setEnabled(s.enabled);
  _poller->setMode(s.mode);
  _poller->setBridgeUrl(s.bridgeUrl);
  _loaded = true;
  _column.show(LoadState::loaded);
  _poller->start();
}

// Shared path for the single-setting writes. The caller passes the write as a function, and the
// coroutine keeps both it and the repository for the whole wait. A failed write is reported in a
// message if the page still exists; the widget keeps the user's value.
QCoro::Task<> ScannerSettingsScreen::_store(
    std::function<QCoro::Task<>(SettingsRepository&)> write) {
  QPointer<ScannerSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  auto settings = r->settingsProvider.shared();
  try {
    auto writing = write(*settings);
    co_await writing;
  } catch (...) {
    if (self) {
      const AppStrings strings = r->stringsProvider.get();
      showDismissibleSnackBar(MessageBarHost::of(this), strings.close(),
                              actionFailedMessage(strings, std::current_exception()));
    }
  }
}

// Fills the port only when the field is blank, so a typed port is never replaced. The message
// about the ports appears in either case, also when none exist.
void ScannerSettingsScreen::_searchPorts() {
  // Only which ports exist: none is opened.
  const QStringList existing = existingScannerPorts(_portFolder);
  if (_port->text().trimmed().isEmpty() && !existing.isEmpty()) {
    _port->setText(existing.first());
    const QString port = existing.first();
    // setText does not emit textEdited, so the port filled in here has to be stored explicitly.
    detach(_store([port](SettingsRepository& s) { return s.setScannerPort(port); }),
           QStringLiteral("scanner"));
  }
  ServiceRegistry* r = registry();
  showDismissibleSnackBar(MessageBarHost::of(this),
                          r ? r->stringsProvider.get().close() : QStringLiteral("Fermer"),
                          scannerPortsMessage(existing));
}

}  // namespace corvanta
