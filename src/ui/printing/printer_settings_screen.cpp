/*
 * Lets the user edit the printer settings held in one form value, search for printers, import the
 * restaurant's printers and open the print queue. Construction builds the widgets and their
 * connections. The first showing then loads the form, lists the installed printers, reveals the
 * page and reads the imported printers. User input goes into the form at once, while two display
 * methods copy the form back into the controls, so code that changes the form must call one of
 * them afterwards. Long operations are coroutines that check after each wait whether the screen
 * still exists, and flags keep conflicting ones from overlapping.
 */
#include "ui/printing/printer_settings_screen.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "print/print_service.h"
#include "print/printer_delivery.h"
#include "ui/printing/print_queue_dialog.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/screen_parts.h"
#include "ui/shell/theme.h"
#include "ui/widgets/field_keyboard.h"
#include "ui/widgets/switch_row.h"

namespace corvanta {

namespace {

// The label is created without text, which the caller or retranslate() sets later. Plain text
// format makes Qt show markup characters literally.
QLabel* _heading(QWidget* parent, QVBoxLayout* column, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setProperty("role", QStringLiteral("appBarTitle"));
  label->setTextFormat(Qt::PlainText);
  column->addWidget(label);
  return label;
}

QLabel* _small(QWidget* parent, const char* name) { return makeSmallLabel(parent, name); }

QToolButton* _iconButton(QWidget* parent, const char* name, const QString& glyph) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(glyph);
  button->setMinimumSize(theme::kControlHeight, theme::kControlHeight);
  return button;
}

// A segment selector where none may be selected (a stored value it has no segment for).
void _select(QButtonGroup* group, int id) {
  // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted while
  // the states are set. With ids 1 and 2, passing 0 leaves both unchecked; with exclusivity on,
  // the previous choice would stay lit.
  group->setExclusive(false);
  for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == id);
  group->setExclusive(true);
}

// A note field with a fixed height of three text lines plus 20 pixels; longer notes scroll inside
// it.
QPlainTextEdit* _note(QWidget* parent, const char* name) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(QLatin1String(name));
  const int line = edit->fontMetrics().lineSpacing();
  edit->setFixedHeight(3 * line + 20);
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
    // The field takes at most the characters a ticket keeps.
    const QString text = edit->toPlainText();
    // Setting the shortened text emits textChanged again, and this check ends that second pass
    // because the size now equals the limit. The cut is at the tail, so pasting into the middle of
    // a full note drops its last characters.
    if (text.size() <= PrinterConfigForm::kMaxNoteLength) return;
    edit->setPlainText(text.left(PrinterConfigForm::kMaxNoteLength));
    // setPlainText() puts the cursor back at the start, so without this the next typed character
    // would land in front of the note.
    edit->moveCursor(QTextCursor::End);
  });
  return edit;
}

// Button ids start at 1 so that 0 can mean "no segment" when _showTarget() calls _select().
enum Connection { usbId = 1, networkId = 2 };

}  // namespace

PrinterSettingsScreen::PrinterSettingsScreen(PrinterSettingsOptions options, QWidget* parent)
    : Page(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("PrinterSettingsScreen"));
  // Both options are filled in before anything can use them, so the other methods call the printer
  // listing and the discovery without checking for null.
  if (!_options.listPrinters) {
    _options.listPrinters = [] { return listSpoolerPrinters(SpoolerAccess::system()); };
  }
  if (!_options.discovery) _options.discovery = std::make_shared<PrinterDiscovery>();
  _build();
}

PrinterSettingsScreen::~PrinterSettingsScreen() = default;

// Creates the controls in their order on the screen, then connects them. Most texts stay empty
// here and come from retranslate(); the fixed ones are set on the spot. No form value is shown
// yet, that is left to _show() after loading.
void PrinterSettingsScreen::_build() {
  const ScreenFrame frame = makeScreenFrame(this, 760);
  _bar = frame.bar;
  const LoadingColumn column = makeLoadingColumn(frame, "printerLoading");
  _loading = column.loading;
  _content = column.content;
  _content->setObjectName(QStringLiteral("printerContent"));
  QVBoxLayout* c = column.column;

  _methodsHeading = _heading(_content, c, "printMethodsHeading");
  _receiptPrinting = new SwitchRow(_content);
  _receiptPrinting->setObjectName(QStringLiteral("receiptPrintingSwitch"));
  _preview = new SwitchRow(_content);
  _preview->setObjectName(QStringLiteral("previewSwitch"));
  _serverLayout = new SwitchRow(_content);
  _serverLayout->setObjectName(QStringLiteral("serverLayoutSwitch"));
  for (SwitchRow* row : {_receiptPrinting, _preview, _serverLayout}) c->addWidget(row);
  _modeLabel = _small(_content, "receiptModeLabel");
  c->addWidget(_modeLabel);
  _mode = makeChoice(_content, "receiptModeChoice");
  // The captions are empty because retranslate() sets them by position: 0 is "direct" and 1 is
  // "agent". _show() relies on the same positions, so a new or moved entry must be changed in all
  // three places.
  _mode->addItem(QString(), QStringLiteral("direct"));
  _mode->addItem(QString(), QStringLiteral("agent"));
  c->addWidget(_mode);

  _connectionHeading = _heading(_content, c, "printerConnectionHeading");
  _connection = new QButtonGroup(this);
  auto* segments = new QHBoxLayout;
  _usbSegment = makeSegment(_content, "usbSegment", _connection, usbId);
  _networkSegment = makeSegment(_content, "networkSegment", _connection, networkId);
  segments->addWidget(_usbSegment);
  segments->addWidget(_networkSegment);
  c->addLayout(segments);

  // USB: the spooler's printer, picked or typed.
  _usbBlock = new QWidget(_content);
  auto* usb = new QVBoxLayout(_usbBlock);
  usb->setContentsMargins(0, 0, 0, 0);
  _windowsLabel = _small(_usbBlock, "windowsPrinterLabel");
  usb->addWidget(_windowsLabel);
  auto* usbRow = new QHBoxLayout;
  _windowsField = new QLineEdit(_usbBlock);
  _windowsField->setObjectName(QStringLiteral("windowsPrinterField"));
  _windowsPick = makeChoice(_usbBlock, "windowsPrinterPick");
  _windowsRefresh = _iconButton(_usbBlock, "windowsPrinterRefresh", QStringLiteral("⟳"));
  usbRow->addWidget(_windowsField, 1);
  usbRow->addWidget(_windowsPick, 1);
  usbRow->addWidget(_windowsRefresh);
  usb->addLayout(usbRow);
  _noPrinters = _small(_usbBlock, "noPrintersHint");
  usb->addWidget(_noPrinters);
  c->addWidget(_usbBlock);

  // Bluetooth: only when it was so stored.
  _bluetoothBlock = new QWidget(_content);
  auto* bt = new QVBoxLayout(_bluetoothBlock);
  bt->setContentsMargins(0, 0, 0, 0);
  auto* btLabel = _small(_bluetoothBlock, "bluetoothPickLabel");
  btLabel->setText(QStringLiteral("Imprimante Bluetooth"));
  bt->addWidget(btLabel);
  auto* btRow = new QHBoxLayout;
  _bluetoothPick = makeChoice(_bluetoothBlock, "bluetoothPick");
  _bluetoothSearch = _iconButton(_bluetoothBlock, "bluetoothSearch", QStringLiteral("⌕"));
  btRow->addWidget(_bluetoothPick, 1);
  btRow->addWidget(_bluetoothSearch);
  bt->addLayout(btRow);
  auto* macLabel = _small(_bluetoothBlock, "bluetoothAddressLabel");
  macLabel->setText(QStringLiteral("Adresse MAC Bluetooth"));
  bt->addWidget(macLabel);
  _bluetoothAddress = new QLineEdit(_bluetoothBlock);
  _bluetoothAddress->setObjectName(QStringLiteral("bluetoothAddressField"));
  _bluetoothAddress->setPlaceholderText(QStringLiteral("AA:BB:CC:DD:EE:FF"));
  bt->addWidget(_bluetoothAddress);
  c->addWidget(_bluetoothBlock);

  // Network: host, search, and the port behind its button.
  _networkBlock = new QWidget(_content);
  auto* net = new QVBoxLayout(_networkBlock);
  net->setContentsMargins(0, 0, 0, 0);
  _hostLabel = _small(_networkBlock, "hostLabel");
  net->addWidget(_hostLabel);
  auto* hostRow = new QHBoxLayout;
  _host = new QLineEdit(_networkBlock);
  _host->setObjectName(QStringLiteral("hostField"));
  _host->setPlaceholderText(QStringLiteral("192.168.1.50"));
  _networkSearch = _iconButton(_networkBlock, "networkSearch", QStringLiteral("⌕"));
  _portToggle = _iconButton(_networkBlock, "portToggle", QStringLiteral("⚙"));
  hostRow->addWidget(_host, 1);
  hostRow->addWidget(_networkSearch);
  hostRow->addWidget(_portToggle);
  net->addLayout(hostRow);
  _portLabel = _small(_networkBlock, "portLabel");
  net->addWidget(_portLabel);
  _port = new QLineEdit(_networkBlock);
  _port->setObjectName(QStringLiteral("portField"));
  // Limits typing to at most five digits and lets the field be empty. It restricts the length and
  // the characters, not the numeric value.
  _port->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), _port));
  net->addWidget(_port);
  c->addWidget(_networkBlock);

  _widthHeading = _heading(_content, c, "printerWidthHeading");
  _width = new QButtonGroup(this);
  auto* widths = new QHBoxLayout;
  // The button id is the paper width itself, so a click can be stored directly in widthMm and
  // _select() can take widthMm as the id. A stored width other than 80 or 58 leaves both segments
  // unselected.
  makeSegment(_content, "width80Segment", _width, 80)->setText(QStringLiteral("80 mm"));
  makeSegment(_content, "width58Segment", _width, 58)->setText(QStringLiteral("58 mm"));
  for (QAbstractButton* b : _width->buttons()) widths->addWidget(b);
  c->addLayout(widths);
  _drawer = new SwitchRow(_content);
  _drawer->setObjectName(QStringLiteral("openDrawerSwitch"));
  c->addWidget(_drawer);
  _languageLabel = _small(_content, "printLanguageLabel");
  c->addWidget(_languageLabel);
  _language = makeChoice(_content, "printLanguageChoice");
  // The languages carry their own names, so retranslate() leaves them alone. The code kept as item
  // data is what the form stores and what _show() looks up.
  _language->addItem(QStringLiteral("Français"), QStringLiteral("fr"));
  _language->addItem(QStringLiteral("العربية"), QStringLiteral("ar"));
  _language->addItem(QStringLiteral("English"), QStringLiteral("en"));
  c->addWidget(_language);

  _notesHeading = _heading(_content, c, "receiptCustomizationHeading");
  _headerLabel = _small(_content, "headerLabel");
  c->addWidget(_headerLabel);
  _header = _note(_content, "headerField");
  c->addWidget(_header);
  _headerHint = _small(_content, "headerHint");
  c->addWidget(_headerHint);
  _footerLabel = _small(_content, "footerLabel");
  c->addWidget(_footerLabel);
  _footer = _note(_content, "footerField");
  c->addWidget(_footer);
  _footerHint = _small(_content, "footerHint");
  c->addWidget(_footerHint);

  _saveButton = new QPushButton(_content);
  _saveButton->setObjectName(QStringLiteral("saveButton"));
  _saveButton->setMinimumHeight(theme::kControlHeight);
  c->addWidget(_saveButton);
  _queueButton = new QPushButton(_content);
  _queueButton->setObjectName(QStringLiteral("printQueueButton"));
  _queueButton->setProperty("variant", QStringLiteral("outlined"));
  _queueButton->setMinimumHeight(theme::kControlHeight);
  // The layout sits inside the button, and the stretch pushes the badge to the edge where the row
  // ends.
  auto* queueRow = new QHBoxLayout(_queueButton);
  queueRow->addStretch();
  _badge = new QLabel(_queueButton);
  _badge->setObjectName(QStringLiteral("queueBadge"));
  _badge->setAlignment(Qt::AlignCenter);
  _badge->setMinimumWidth(28);
  _badge->setProperty("role", QStringLiteral("alertBadge"));
  // The badge covers part of the button; without this attribute it would take the mouse events
  // there instead of letting them reach the button.
  _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  _badge->hide();
  queueRow->addWidget(_badge);
  c->addWidget(_queueButton);

  _serverHeading = _heading(_content, c, "serverPrintersHeading");
  _serverHeading->setText(QStringLiteral("Imprimantes du restaurant"));
  // Holds one widget per imported printer, or one placeholder. _showServerPrinters() empties and
  // refills it, so nothing else should be added to this layout.
  _serverRows = new QVBoxLayout;
  c->addLayout(_serverRows);
  _importButton = new QPushButton(_content);
  _importButton->setObjectName(QStringLiteral("importPrintersButton"));
  _importButton->setProperty("variant", QStringLiteral("outlined"));
  _importButton->setMinimumHeight(theme::kControlHeight);
  c->addWidget(_importButton);
  c->addStretch();

  // Every control changes the page's values only; Save stores them.
  connect(_receiptPrinting, &SwitchRow::toggled, this,
          [this](bool on) { _form.receiptPrinting = on; });
  connect(_preview, &SwitchRow::toggled, this, [this](bool on) { _form.preview = on; });
  connect(_serverLayout, &SwitchRow::toggled, this, [this](bool on) { _form.serverLayout = on; });
  connect(_drawer, &SwitchRow::toggled, this, [this](bool on) { _form.openDrawer = on; });
  for (SwitchRow* row : {_receiptPrinting, _preview, _serverLayout, _drawer}) {
    row->setCheckable(true);
    row->setIcon(SwitchRow::Icon::none);
  }
  // A touch-only till types its addresses, ports and notes on the screen.
  addFieldKeyboard(this, _content)->setMainAction(_saveButton);
  // activated fires only when the user picks an entry, not on setCurrentIndex(), so _show() can
  // fill the combo boxes without writing back into the form.
  connect(_mode, &QComboBox::activated, this,
          [this] { _form.receiptMode = _mode->currentData().toString(); });
  connect(_language, &QComboBox::activated, this,
          [this] { _form.printLanguage = _language->currentData().toString(); });
  // Neither segment writes "bluetooth", so clicking one moves a stored Bluetooth connection to USB
  // or network and _showTarget() then hides the Bluetooth block.
  connect(_connection, &QButtonGroup::idClicked, this, [this](int id) {
    _form.connection = id == usbId ? QStringLiteral("usb") : QStringLiteral("network");
    _showTarget();
  });
  connect(_width, &QButtonGroup::idClicked, this, [this](int id) { _form.widthMm = id; });
  // textEdited reports typing but not setText(), so the display methods can refresh the line edits
  // without triggering these handlers.
  connect(_windowsField, &QLineEdit::textEdited, this,
          [this](const QString& t) { _form.windowsPrinter = t; });
  connect(_windowsPick, &QComboBox::activated, this,
          [this] { _form.windowsPrinter = _windowsPick->currentText(); });
  connect(_windowsRefresh, &QToolButton::clicked, this,
          [this] { detach(_refreshPrinters(), QStringLiteral("imprimantes installées")); });
  connect(_bluetoothPick, &QComboBox::activated, this, [this](int i) {
    // The entry index is also the index in _bluetoothFound, because _showTarget() fills the box in
    // that order. The check covers -1 and an index past the end of the list.
    if (i < 0 || i >= static_cast<int>(_bluetoothFound.size())) return;
    _form.chooseBluetooth(_bluetoothFound[static_cast<size_t>(i)]);
    // The address field is set by hand because choosing a printer changes only the form.
    _bluetoothAddress->setText(_form.bluetoothAddress);
  });
  connect(_bluetoothAddress, &QLineEdit::textEdited, this,
          [this](const QString& t) { _form.bluetoothAddress = t; });
  connect(_bluetoothSearch, &QToolButton::clicked, this,
          [this] { detach(_scanBluetooth(), QStringLiteral("recherche Bluetooth")); });
  connect(_host, &QLineEdit::textEdited, this, [this](const QString& t) { _form.host = t; });
  connect(_port, &QLineEdit::textEdited, this, [this](const QString& t) { _form.port = t; });
  connect(_networkSearch, &QToolButton::clicked, this,
          [this] { detach(_scanNetwork(), QStringLiteral("recherche réseau")); });
  connect(_portToggle, &QToolButton::clicked, this, [this] {
    // This is display state only: hiding the port field leaves the port in the form as it is, and
    // it is still saved.
    _portShown = !_portShown;
    _showTarget();
  });
  connect(_header, &QPlainTextEdit::textChanged, this, [this] {
    // QPlainTextEdit has no signal for user edits alone, and textChanged also fires on
    // setPlainText(). _filling tells the two apart, so filling the field from the form does not
    // write back.
    if (!_filling) _form.header = _header->toPlainText();
  });
  connect(_footer, &QPlainTextEdit::textChanged, this, [this] {
    if (!_filling) _form.footer = _footer->toPlainText();
  });
  connect(_saveButton, &QPushButton::clicked, this,
          [this] { detach(_save(), QStringLiteral("réglages imprimante")); });
  connect(_queueButton, &QPushButton::clicked, this,
          [this] { detach(_openQueue(), QStringLiteral("file d’impression")); });
  connect(_importButton, &QPushButton::clicked, this,
          [this] { detach(_importServerPrinters(), QStringLiteral("import des imprimantes")); });
}

void PrinterSettingsScreen::joined(ServiceRegistry& registry) {
  // The badge counts the waiting tickets of the whole queue.
  auto* counts = registry.printServiceProvider.get().watchQueueCounts(this);
  // Runs whenever the queue counts change, also before the form is loaded, since _showBadge() does
  // not depend on _loaded. Two pending tickets and one printing give a badge of 3; no other state
  // is added.
  connect(counts, &LiveQueryBase::changed, this, [this, counts] {
    const PrintQueueCounts c = PrintService::countsOf(counts->rows());
    _waiting = c.pending + c.printing;
    _showBadge();
  });
}

// Stores the strings first, because messages and the tooltips of rows built later read _strings.
// It may run before loading has finished: _show() then returns at once, while the server rows are
// rebuilt in either case.
void PrinterSettingsScreen::retranslate(const AppStrings& strings) {
  _strings = strings;
  const AppStrings& s = _strings;
  _bar->setTitle(s.printer());
  _methodsHeading->setText(s.printMethods());
  _receiptPrinting->setTexts(s.receiptPrinting(), s.receiptPrintingHint());
  _preview->setTexts(s.previewBeforePrinting(), {});
  _serverLayout->setTexts(QStringLiteral("Imported server layout"),
                          QStringLiteral("Applies server layout to layouts."));
  _modeLabel->setText(s.receiptTicket());
  _mode->setItemText(0, s.printDirectLocal());
  _mode->setItemText(1, s.printViaAgent());
  _connectionHeading->setText(s.printerConnection());
  _usbSegment->setText(s.printerUsb());
  _networkSegment->setText(s.printerNetwork());
  _windowsLabel->setText(s.printerWindowsName());
  _windowsRefresh->setToolTip(s.refresh());
  _noPrinters->setText(s.printerNoPrinters());
  _bluetoothSearch->setToolTip(s.refresh());
  _hostLabel->setText(s.printerHost());
  _networkSearch->setToolTip(s.refresh());
  _portToggle->setToolTip(s.printerPort());
  _portLabel->setText(s.printerPort());
  _widthHeading->setText(s.printerWidth());
  _drawer->setTexts(s.openDrawer(), {});
  _languageLabel->setText(s.printLanguage());
  _notesHeading->setText(s.receiptCustomization());
  _headerLabel->setText(s.receiptHeader());
  _headerHint->setText(s.receiptHeaderHint());
  _footerLabel->setText(s.receiptFooter());
  _footerHint->setText(s.receiptFooterHint());
  _saveButton->setText(s.save());
  _queueButton->setText(s.printQueue());
  _show();
  _showServerPrinters();
}

void PrinterSettingsScreen::firstShown() { detach(_load(), QStringLiteral("réglages imprimante")); }

// Loads in a fixed order: the form, the installed printers, then the imported printers. The page
// is revealed before the last step, so it can be used while those are read. The screen may be
// destroyed during any wait, hence the check of self before members are touched again.
QCoro::Task<> PrinterSettingsScreen::_load() {
  QPointer<PrinterSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  // The service handles are locals of the coroutine, so they last across the waits even if the
  // screen goes away.
  auto settings = r->settingsProvider.shared();
  auto print = r->printServiceProvider.shared();
  auto loading =
      PrinterConfigForm::load(*settings, *print, [self] { return self && self->navigator(); });
  PrinterConfigForm form = co_await loading;
  if (!self) co_return;
  _form = std::move(form);
  // The visit starts without the stored Bluetooth name. The address is kept, and it is what
  // _showTarget() compares with the printers found.
  _form.bluetoothName.clear();
  // The form must already be in place here, because refreshing ends in _showTarget(), which can
  // replace the form's printer name. In the opposite order, loading would overwrite that
  // correction.
  auto listing = _refreshPrinters();
  co_await listing;
  if (!self) co_return;
  // Must be set before _show(), which does nothing while it is false.
  _loaded = true;
  _loading->hide();
  _content->show();
  _show();
  auto printers = _loadServerPrinters();
  co_await printers;
}

// A failed listing is treated like an empty one: installed stays empty, and _showTarget() then
// offers the text field instead of the picker. A list from an earlier call is replaced in both
// cases.
QCoro::Task<> PrinterSettingsScreen::_refreshPrinters() {
  QPointer<PrinterSettingsScreen> self(this);
  QStringList installed;
  try {
    auto listing = _options.listPrinters();
    installed = co_await listing;
  } catch (...) {
    // No spooler: the name is typed by hand.
  }
  if (!self) co_return;
  _installed = installed;
  _showTarget();
}

// Reads the printers already in the local database and contacts no server itself.
// _importServerPrinters() refreshes the catalog first and then calls this to show the result.
QCoro::Task<> PrinterSettingsScreen::_loadServerPrinters() {
  QPointer<PrinterSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  auto db = r->databaseProvider.shared();
  auto reading = receiptPrinters(*db);
  std::vector<Printer> rows = co_await reading;
  if (!self) co_return;
  _serverPrinters = std::move(rows);
  _showServerPrinters();
  _serverListed = true;
}

// Copies the whole form into the controls. It runs after loading, after a change of language and
// after a network printer is chosen, so it must be repeatable without losing unsaved edits; those
// are already in the form.
void PrinterSettingsScreen::_show() {
  if (!_loaded) return;
  _filling = true;
  _receiptPrinting->setChecked(_form.receiptPrinting);
  _preview->setChecked(_form.preview);
  _serverLayout->setChecked(_form.serverLayout);
  // Any stored mode other than "agent" is shown as direct. Setting the index does not change the
  // form, so the stored word stays until the user picks an entry.
  _mode->setCurrentIndex(_form.receiptMode == QLatin1String("agent") ? 1 : 0);
  _select(_width, _form.widthMm);
  _drawer->setChecked(_form.openDrawer);
  // findData() returns -1 for an unknown code, and the maximum turns that into 0, the first
  // language. Again only the display changes, not the form.
  _language->setCurrentIndex(std::max(0, _language->findData(_form.printLanguage)));
  _host->setText(_form.host);
  _port->setText(_form.port);
  _bluetoothAddress->setText(_form.bluetoothAddress);
  // Replacing the text would move the cursor and clear the undo history, so a note that already
  // matches is left alone.
  if (_header->toPlainText() != _form.header) _header->setPlainText(_form.header);
  if (_footer->toPlainText() != _form.footer) _footer->setPlainText(_form.footer);
  _filling = false;
  _showTarget();
  _showBadge();
}

// Shows the part of the form that depends on the connection, the installed printers, the found
// printers and the search state. It is called after a change to any of these. Unlike _show() it
// does not wait for _loaded, and it may correct the form's printer name.
void PrinterSettingsScreen::_showTarget() {
  const QString& connection = _form.connection;
  // Bluetooth has no segment, so it gets id 0 and neither button is checked.
  _select(_connection, connection == QLatin1String("usb")       ? usbId
                       : connection == QLatin1String("network") ? networkId
                                                                : 0);
  const bool usb = connection == QLatin1String("usb");
  const bool bluetooth = connection == QLatin1String("bluetooth");
  _usbBlock->setVisible(usb);
  _bluetoothBlock->setVisible(bluetooth);
  // The network block is the fallback: an unrecognized connection word shows the host fields
  // although no segment is checked.
  _networkBlock->setVisible(!usb && !bluetooth);
  // USB: typed when nothing is installed, else picked.
  const bool typed = _installed.isEmpty();
  _windowsField->setVisible(typed);
  _noPrinters->setVisible(typed);
  _windowsPick->setVisible(!typed);
  _windowsRefresh->setVisible(!typed);
  if (typed) {
    _windowsField->setText(_form.windowsPrinter);
  } else {
    const QStringList entries = windowsPrinterEntries(_form.windowsPrinter, _installed);
    _windowsPick->clear();
    _windowsPick->addItems(entries);
    // The picker and the form must agree, or Save would store a name other than the one on
    // display. If the entries are A and B and the form holds C, the index is -1, so A is shown and
    // written into the form. This happens even while the USB block is hidden. With no entries,
    // value(0) gives an empty name.
    const int at = entries.indexOf(_form.windowsPrinter);
    _windowsPick->setCurrentIndex(at >= 0 ? at : 0);
    if (at < 0) _form.windowsPrinter = entries.value(0);
  }
  // Bluetooth: the printers found during this visit.
  _bluetoothPick->clear();
  // Adding the first item to an empty combo box selects it automatically. The index is therefore
  // set explicitly after the loop, and -1 shows no choice when no found printer has the form's
  // address.
  int current = -1;
  for (size_t i = 0; i < _bluetoothFound.size(); ++i) {
    _bluetoothPick->addItem(_bluetoothFound[i].name);
    if (_bluetoothFound[i].address == _form.bluetoothAddress) current = static_cast<int>(i);
  }
  _bluetoothPick->setCurrentIndex(current);
  _portLabel->setVisible(_portShown);
  _port->setVisible(_portShown);
  // One flag covers both searches, so starting either disables both buttons until it ends.
  for (QToolButton* b : {_networkSearch, _bluetoothSearch}) {
    b->setEnabled(!_searching);
    b->setText(_searching ? QStringLiteral("◌") : QStringLiteral("⌕"));
  }
}

// Besides the badge, this applies _busy and _importing to the buttons, so it has to be called
// after each change of those flags. An import has its own flag and does not block saving or test
// printing.
void PrinterSettingsScreen::_showBadge() {
  _badge->setVisible(_waiting > 0);
  _badge->setText(QString::number(_waiting));
  _saveButton->setEnabled(!_busy);
  _queueButton->setEnabled(!_busy);
  // The test buttons belong to rows that are rebuilt, so they are looked up by object name each
  // time instead of being kept as pointers that could dangle.
  for (QToolButton* b : _content->findChildren<QToolButton*>(QStringLiteral("testPrintButton"))) {
    b->setEnabled(!_busy);
  }
  _importButton->setEnabled(!_importing);
  _importButton->setText(_importing ? QStringLiteral("◌  Synchronisation…")
                                    : QStringLiteral("⇩  Importer les imprimantes du serveur"));
}

void PrinterSettingsScreen::_showServerPrinters() {
  // takeAt() hands over only the layout item, so its widget must be deleted separately or the old
  // row would stay on the screen. Deleting a row also deletes its labels and button, which are its
  // children.
  while (QLayoutItem* item = _serverRows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (_serverPrinters.empty()) {
    auto* none = _small(_content, "noServerPrinters");
    none->setText(QStringLiteral("Aucune imprimante importée pour l’instant."));
    _serverRows->addWidget(none);
  }
  for (const Printer& printer : _serverPrinters) {
    auto* row = new QFrame(_content);
    row->setObjectName(QStringLiteral("serverPrinterRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("serverPrinterName"));
    name->setTextFormat(Qt::PlainText);
    // Names wider than 420 pixels end in an ellipsis. The width is measured with the screen's
    // font, not the label's.
    name->setText(fontMetrics().elidedText(printer.name, Qt::ElideRight, 420));
    auto* badge = new QLabel(QStringLiteral("Importée"), row);
    badge->setProperty("role", QStringLiteral("okBadge"));
    titleRow->addWidget(name);
    titleRow->addWidget(badge);
    titleRow->addStretch();
    texts->addLayout(titleRow);
    auto* line = _small(row, "serverPrinterLine");
    line->setText(serverPrinterLine(printer));
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    auto* test = _iconButton(row, "testPrintButton", QStringLiteral("⎙"));
    test->setToolTip(_strings.testPrint());
    // A row may be built while a save or test is running, after _showBadge() has already disabled
    // the other buttons, so the state is applied here too.
    test->setEnabled(!_busy);
    // The printer is captured by value because _serverPrinters may be replaced while the row or
    // its test still needs it.
    connect(test, &QToolButton::clicked, this, [this, printer] {
      detach(_testServerPrinter(printer), QStringLiteral("test d’impression"));
    });
    layout->addWidget(test);
    _serverRows->addWidget(row);
  }
}

void PrinterSettingsScreen::_message(const QString& text) {
  showDismissibleSnackBar(MessageBarHost::of(this), _strings.close(), text);
}

// Saves the form and reports the outcome. The flag is shared with _testServerPrinter(), so a save
// and a test print cannot overlap, and a second click during a save does nothing.
QCoro::Task<> PrinterSettingsScreen::_save() {
  QPointer<PrinterSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r || _busy) co_return;
  _busy = true;
  _showBadge();
  // The copy lives in the coroutine, so edits made during the save do not alter what is being
  // written, and the save does not depend on the screen still existing.
  const PrinterConfigForm form = _form;
  std::exception_ptr failure;
  try {
    auto saving = form.saveAndFlush(r->settingsProvider.shared(), r->printServiceProvider.shared());
    co_await saving;
  } catch (...) {
    // The exception is kept rather than reported here, so that success and failure pass through
    // the same check of self and the same resetting of the flag.
    failure = std::current_exception();
  }
  if (!self) co_return;
  _busy = false;
  _showBadge();
  _message(failure ? actionFailedMessage(_strings, failure) : _strings.save());
}

// The badge needs no refresh when the dialog closes, since the watch set up in joined() follows
// the queue by itself.
QCoro::Task<> PrinterSettingsScreen::_openQueue() {
  auto showing = showPrintQueueDialog(this);
  co_await showing;
}

// Searches the network, then lets the user pick a result in a dialog. The flag is cleared before
// the dialog opens, so it guards the search and not the choice.
QCoro::Task<> PrinterSettingsScreen::_scanNetwork() {
  QPointer<PrinterSettingsScreen> self(this);
  if (_searching) co_return;
  _searching = true;
  _showTarget();
  // This shared pointer keeps the discovery object alive for the whole search, even if the screen
  // and its options are destroyed meanwhile.
  auto discovery = _options.discovery;
  auto searching = discovery->discover();
  const std::vector<DiscoveredPrinter> found = co_await searching;
  if (!self) co_return;
  _searching = false;
  _showTarget();
  if (found.empty()) {
    // The network search asks for the printer's address, not a name.
    _message(_strings.printerNoNetworkPrinters());
    co_return;
  }
  auto* dialog = new OverlayDialog(this, true);
  dialog->setObjectName(QStringLiteral("printerChoiceDialog"));
  dialog->setTitle(_strings.printerNetwork());
  for (size_t i = 0; i < found.size(); ++i) {
    auto* entry = new QPushButton(discoveredPrinterLabel(found[i]), dialog->card());
    entry->setObjectName(QStringLiteral("printerChoice"));
    entry->setProperty("variant", QStringLiteral("text"));
    entry->setMinimumHeight(theme::kControlHeight);
    // Each button closes the dialog with its own index in found. That list is a constant local of
    // this coroutine, so the index still fits when the dialog returns.
    connect(entry, &QPushButton::clicked, dialog, [dialog, i] { dialog->finish(int(i)); });
    dialog->body()->addWidget(entry);
  }
  auto opening = dialog->open();
  const std::optional<QVariant> choice = co_await opening;
  // No value means the dialog closed without a choice, and the form then stays unchanged.
  if (!self || !choice) co_return;
  const int at = choice->toInt();
  if (at < 0 || at >= static_cast<int>(found.size())) co_return;
  _form.choose(found[static_cast<size_t>(at)]);
  // The whole form is shown again, because the choice was written to the form only and the host
  // and port fields do not follow it by themselves.
  _show();
}

QCoro::Task<> PrinterSettingsScreen::_scanBluetooth() {
  QPointer<PrinterSettingsScreen> self(this);
  if (_searching) co_return;
  _searching = true;
  _showTarget();
  auto discovery = _options.discovery;
  auto searching = discovery->bluetoothPrinters();
  std::vector<DiscoveredPrinter> found = co_await searching;
  if (!self) co_return;
  _searching = false;
  // The results replace those of the previous search and are kept in a member, because the
  // picker's indices refer to it. They must be stored before _showTarget() refills the picker. An
  // empty result also clears the old entries.
  _bluetoothFound = std::move(found);
  _showTarget();
  if (_bluetoothFound.empty()) _message(_strings.printerNoPrinters());
}

// Refreshes the catalog through the sync worker, then reads the printers again from the local
// database. An error in either step ends up in the same message.
QCoro::Task<> PrinterSettingsScreen::_importServerPrinters() {
  QPointer<PrinterSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r || _importing) co_return;
  _importing = true;
  _showBadge();
  auto worker = r->syncWorkerProvider.shared();
  std::exception_ptr failure;
  try {
    auto refreshing = worker->refreshCatalog();
    co_await refreshing;
    // If the screen was closed during the refresh, the refresh itself still runs to its end and
    // only the reading for display is skipped.
    if (self) {
      auto reading = _loadServerPrinters();
      co_await reading;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _importing = false;
  _showBadge();
  // The number is the size of the list after reading, not the number of new printers: importing
  // again with three unchanged printers reports 3 both times.
  _message(failure ? actionFailedMessage(_strings, failure)
                   : QString::number(_serverPrinters.size()) +
                         QStringLiteral(" imprimante(s) importée(s) du serveur."));
}

// The printer is taken by value, so the coroutine owns its copy and a rebuild of the rows during
// the test cannot invalidate it. The boolean result of the test selects the message.
QCoro::Task<> PrinterSettingsScreen::_testServerPrinter(Printer printer) {
  QPointer<PrinterSettingsScreen> self(this);
  ServiceRegistry* r = registry();
  if (!r || _busy) co_return;
  _busy = true;
  _showBadge();
  auto print = r->printServiceProvider.shared();
  auto testing = print->testPrinter(printer);
  const bool sent = co_await testing;
  if (!self) co_return;
  _busy = false;
  _showBadge();
  _message(sent ? _strings.printSent() : _strings.printFailed());
}

}  // namespace corvanta
