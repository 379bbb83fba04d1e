#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

#include "ui/shell/page.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace corvanta {

class AppBar;
class PairingPoller;
class QrCodeView;
class ServiceRegistry;

// Binds the terminal to a salon: asks the server for a pairing code, shows it with a QR code of
// the pairing address, polls until the code is confirmed, then stores the terminal token and
// opens the sign-in. Offers a manual token, the proxy and a network diagnostics.
class PairingScreen : public Page {
  Q_OBJECT

 public:
  explicit PairingScreen(QWidget* parent = nullptr);
  ~PairingScreen() override;

  // The time between two polls; 3 seconds unless a test sets another before the first frame.
  void setPollInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds pollInterval() const;
  bool isBusy() const { return _busy; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void disposed() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _refresh();
  QCoro::Task<> _start();
  QCoro::Task<> _useToken();
  QCoro::Task<> _showProxySettings();
  QCoro::Task<> _showDiagnostics();

  std::optional<QString> _uuid;
  std::optional<QString> _code;
  std::optional<QString> _pairUrl;
  // The key of the error text, so a change of language writes it again.
  std::optional<QString> _error;
  std::optional<QString> _errorDetail;
  bool _busy = true;
  PairingPoller* _poller = nullptr;
  std::chrono::milliseconds _interval{std::chrono::seconds(3)};

  AppBar* _bar;
  QLabel* _hero;
  QLabel* _instruction;
  QProgressBar* _progress;
  QWidget* _waiting;
  QrCodeView* _qr;
  QLabel* _codeLabel;
  QLabel* _waitingLabel;
  QWidget* _failure;
  QLabel* _errorLabel;
  QLabel* _detailLabel;
  QLabel* _serverLabel;
  QPushButton* _retryButton;
  QPushButton* _useTokenButton;
};

}  // namespace corvanta
