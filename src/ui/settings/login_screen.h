#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/shell/server_choice.h"
#include "app/shell/sign_in.h"
#include "ui/shell/page.h"
#include "ui/widgets/text_controller.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace corvanta {

class AppBar;
class ControlledLineEdit;
class LetterKeyboard;
class NumericKeypad;
class ServiceRegistry;

// Signs a staff member in with a PIN or an e-mail address and password, typed on the screen's
// own keypad or keyboard: from the offline cache when it holds the credentials, else with the
// server. Also checks once shown that the server still accepts the terminal token, and offers
// the language dialog and the change of server.
class LoginScreen : public Page {
  Q_OBJECT

 public:
  explicit LoginScreen(QWidget* parent = nullptr);

  SignInMode mode() const { return _mode; }
  bool isBusy() const { return _busy; }
  // The limits of the change-server test (tests shorten them).
  void setServerTestLimits(ServerTestLimits limits) { _serverTestLimits = std::move(limits); }
  // What "Appliquer" calls after storing the new address: the end of the event loop with the
  // code, so the process ends with it. Tests replace it; null puts it back.
  static void setProcessExit(std::function<void(int)> exit);

  // Nobody signed in goes anywhere from here but by signing in.
  bool canLeave() const override { return false; }

 protected:
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SignInServices _services(ServiceRegistry& registry) const;
  void _setMode(SignInMode mode);
  void _refresh();
  void _openHome(HomeScreen home);
  QString _messageText(const SignInOutcome& outcome, const AppStrings& strings) const;

  QCoro::Task<> _probeToken();
  QCoro::Task<> _submit();
  QCoro::Task<> _changeServer();
  QCoro::Task<> _testServer(QString candidate);

  SignInMode _mode = SignInMode::pin;
  QString _focusedField = QStringLiteral("email");
  TextController* _pin;
  TextController* _email;
  TextController* _password;
  bool _busy = false;
  // The outcome whose message is shown, so a change of language makes it again.
  std::optional<SignInOutcome> _message;
  ServerTestLimits _serverTestLimits;

  AppBar* _bar;
  QToolButton* _languageButton;
  QToolButton* _menuButton;
  QPushButton* _pinModeButton;
  QPushButton* _emailModeButton;
  ControlledLineEdit* _pinField;
  ControlledLineEdit* _emailField;
  ControlledLineEdit* _passwordField;
  QLabel* _icon;
  QLabel* _messageLabel;
  NumericKeypad* _keypad;
  LetterKeyboard* _letters;
  QPushButton* _signInButton;
  QProgressBar* _progress;
  QLabel* _footer;
};

}  // namespace corvanta
