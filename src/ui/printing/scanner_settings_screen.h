#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "app/printing/scanner_bridge.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_parts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvanta {

class AppBar;
class SwitchRow;

// How a barcode scanner is attached, each setting stored as it changes, and the last code a
// network bridge reports, asked every second.
class ScannerSettingsScreen : public Page {
  Q_OBJECT

 public:
  // `portFolder` is where the serial ports are looked for.
  explicit ScannerSettingsScreen(QString portFolder = QStringLiteral("/dev"),
                                 QWidget* parent = nullptr);

  bool isLoaded() const { return _loaded; }
  ScannerBridgePoller& poller() { return *_poller; }

 protected:
  void firstShown() override;
  void disposed() override;

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _store(std::function<QCoro::Task<>(SettingsRepository&)> write);
  void _searchPorts();

  QString _portFolder;
  bool _loaded = false;
  ScannerBridgePoller* _poller;

  AppBar* _bar;
  LoadingColumn _column;
  QWidget* _content;
  SwitchRow* _enabled;
  QComboBox* _brand;
  QComboBox* _mode;
  QLineEdit* _port;
  QPushButton* _search;
  QLineEdit* _bridge;
  QLabel* _lastCode;
};

}  // namespace corvanta
