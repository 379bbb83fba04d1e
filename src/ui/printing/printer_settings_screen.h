/*
 * The page keeps one PrinterConfigForm with the lists that go with it: installed printers,
 * Bluetooth devices found and the server's printers. Its work is split between coroutines, which
 * load, search, import, test and save, and plain methods that build and show the widgets.
 * Readiness has two halves, the form and the server's list, each with its own flag. Separate flags
 * report saving or other work, searching and importing, so a caller that needs the page idle has
 * to ask about all three.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/printing/printer_config_form.h"
#include "i18n/app_strings.h"
#include "print/printer_discovery.h"
#include "ui/shell/page.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class AppBar;
class SwitchRow;
template <class R>
class LiveQuery;
struct JoinedRow;

// What the printer page reaches outside the registry; each has a working default.
struct PrinterSettingsOptions {
  // The installed printers of the spooler (none: the machine's).
  std::function<QCoro::Task<QStringList>()> listPrinters;
  // Shared ownership: a copy of these options points to the same discovery object and keeps it
  // alive.
  std::shared_ptr<PrinterDiscovery> discovery;
};

// How this terminal prints: the switches and modes, the printer and its target, paper, drawer,
// language, header and footer, all stored at once by Save; the queue's button and the printers
// imported from the server, each with a test print.
class PrinterSettingsScreen : public Page {
  Q_OBJECT

 public:
  // Called without options, the page gets an empty function and a null pointer, the two values
  // that stand for the defaults.
  explicit PrinterSettingsScreen(PrinterSettingsOptions options = {}, QWidget* parent = nullptr);
  ~PrinterSettingsScreen() override;

  // The form and the server's printers are both on the page.
  bool isLoaded() const { return _loaded && _serverListed; }
  bool isBusy() const { return _busy; }
  bool isSearching() const { return _searching; }
  bool isImporting() const { return _importing; }
  // A reference to the page's own form: it ends with the page, so copy what has to last longer.
  const PrinterConfigForm& form() const { return _form; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;

 private:
  // The page can be destroyed while one of these coroutines is suspended, so each has to check
  // that it still exists before touching a member after a co_await.
  QCoro::Task<> _load();
  QCoro::Task<> _loadServerPrinters();
  QCoro::Task<> _refreshPrinters();
  QCoro::Task<> _scanNetwork();
  QCoro::Task<> _scanBluetooth();
  QCoro::Task<> _importServerPrinters();
  // The printer is taken by value: the coroutine keeps its own copy, which stays valid if
  // _serverPrinters is replaced during the test.
  QCoro::Task<> _testServerPrinter(Printer printer);
  QCoro::Task<> _save();
  QCoro::Task<> _openQueue();
  void _build();
  void _show();
  void _showTarget();
  void _showServerPrinters();
  void _showBadge();
  void _message(const QString& text);
  const AppStrings& _s() const { return _strings; }

  PrinterSettingsOptions _options;
  // French from construction, so texts can be read before a language has been handed to the page.
  AppStrings _strings = AppStrings::of(QStringLiteral("fr"));
  PrinterConfigForm _form;
  QStringList _installed;
  std::vector<DiscoveredPrinter> _bluetoothFound;
  std::vector<Printer> _serverPrinters;
  int _waiting = 0;
  bool _loaded = false;
  bool _serverListed = false;
  bool _busy = false;
  bool _searching = false;
  bool _importing = false;
  bool _portShown = false;
  bool _filling = false;

  // The widget pointers start null; code that can run before they are assigned has to allow for
  // that.
  AppBar* _bar = nullptr;
  QLabel* _loading = nullptr;
  QWidget* _content = nullptr;
  QLabel* _methodsHeading = nullptr;
  SwitchRow* _receiptPrinting = nullptr;
  SwitchRow* _preview = nullptr;
  SwitchRow* _serverLayout = nullptr;
  QLabel* _modeLabel = nullptr;
  QComboBox* _mode = nullptr;
  QLabel* _connectionHeading = nullptr;
  QButtonGroup* _connection = nullptr;
  QPushButton* _usbSegment = nullptr;
  QPushButton* _networkSegment = nullptr;
  QWidget* _usbBlock = nullptr;
  QLabel* _windowsLabel = nullptr;
  QLineEdit* _windowsField = nullptr;
  QComboBox* _windowsPick = nullptr;
  QToolButton* _windowsRefresh = nullptr;
  QLabel* _noPrinters = nullptr;
  QWidget* _bluetoothBlock = nullptr;
  QComboBox* _bluetoothPick = nullptr;
  QToolButton* _bluetoothSearch = nullptr;
  QLineEdit* _bluetoothAddress = nullptr;
  QWidget* _networkBlock = nullptr;
  QLabel* _hostLabel = nullptr;
  QLineEdit* _host = nullptr;
  QToolButton* _networkSearch = nullptr;
  QToolButton* _portToggle = nullptr;
  QLabel* _portLabel = nullptr;
  QLineEdit* _port = nullptr;
  QLabel* _widthHeading = nullptr;
  QButtonGroup* _width = nullptr;
  SwitchRow* _drawer = nullptr;
  QLabel* _languageLabel = nullptr;
  QComboBox* _language = nullptr;
  QLabel* _notesHeading = nullptr;
  QLabel* _headerLabel = nullptr;
  QPlainTextEdit* _header = nullptr;
  QLabel* _headerHint = nullptr;
  QLabel* _footerLabel = nullptr;
  QPlainTextEdit* _footer = nullptr;
  QLabel* _footerHint = nullptr;
  QPushButton* _saveButton = nullptr;
  QPushButton* _queueButton = nullptr;
  QLabel* _badge = nullptr;
  QLabel* _serverHeading = nullptr;
  QVBoxLayout* _serverRows = nullptr;
  QPushButton* _importButton = nullptr;
};

}  // namespace corvanta
