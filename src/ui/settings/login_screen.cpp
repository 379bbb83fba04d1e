/*
 * Signs staff in and moves on to the home screen, or to pairing when the terminal has to be paired
 * again. User actions change a few fields (mode, busy flag, last outcome, focused field), and one
 * refresh derives the whole look from them, so a change of state is followed by a refresh. The
 * slow work runs in detached coroutines that watch the screen through a QPointer, since it may be
 * gone when they resume. Changing the server stores the new address and then ends the process.
 */
#include "ui/settings/login_screen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/server_choice.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "data/local/app_state_repository.h"
#include "data/local/settings_repository.h"
#include "i18n/bidi.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "ui/settings/pairing_screen.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/theme.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/letter_keyboard.h"
#include "ui/widgets/numeric_keypad.h"

namespace corvanta {

namespace {

// From this height the screen shows its picture above the form.
constexpr int kIconFrom = 700;

// A message of several lines (the server's French sentence, then how to go on) in a
// right-to-left screen: read from the right, each line in its own direction.
QString _rightToLeftLines(const QString& message) {
  // A single line goes back unchanged. For two lines "A" and "B" the result is a right-to-left
  // mark, A isolated, a line break, then B isolated, so a French line keeps its own order inside
  // the right-to-left text.
  if (!message.contains(QLatin1Char('\n'))) return message;
  QStringList lines = message.split(QLatin1Char('\n'));
  for (QString& line : lines) line = firstStrongIsolated(line);
  return QChar(0x200F) + lines.join(QLatin1Char('\n'));
}

// Holds the one exit function shared by all login screens. It returns a reference so that the
// setter can assign to it, and fills in the default whenever it finds it empty, which is how
// assigning null restores the default.
std::function<void(int)>& _processExit() {
  static std::function<void(int)> exit;
  if (!exit) exit = [](int code) { QCoreApplication::exit(code); };
  return exit;
}

}  // namespace

// Each text lives in a controller that its field and the on-screen keys share: a key edits the
// controller, not the field. The controllers are made first because the fields and keyboards below
// take them. Texts and visibility are left to the `_refresh` at the end.
LoginScreen::LoginScreen(QWidget* parent)
    : Page(parent),
      _pin(new TextController(this)),
      _email(new TextController(this)),
      _password(new TextController(this)) {
  setObjectName(QStringLiteral("LoginScreen"));
  // Wide enough for ten letter keys of a touch target each.
  const ScreenFrame frame = makeScreenFrame(this, 560);
  _bar = frame.bar;
  QWidget* column = frame.columnWidget;
  QVBoxLayout* list = frame.column;
  _languageButton = _bar->addAction(QStringLiteral("languageButton"), QStringLiteral("A⇄ع"));
  _menuButton = _bar->addAction(QStringLiteral("menuButton"), QStringLiteral("⋮"));
  auto* menu = new QMenu(_menuButton);
  QAction* changeServer = menu->addAction(QStringLiteral("☁  ") + FixedTexts::changeServer());
  changeServer->setObjectName(QStringLiteral("changeServerAction"));
  _menuButton->setMenu(menu);
  // The button has no action of its own, so a press opens the menu at once.
  _menuButton->setPopupMode(QToolButton::InstantPopup);

  _icon = new QLabel(QStringLiteral("✂"), column);
  _icon->setObjectName(QStringLiteral("loginIcon"));
  _icon->setAlignment(Qt::AlignCenter);
  _icon->setProperty("role", QStringLiteral("hero"));
  list->addWidget(_icon);

  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  _pinModeButton = new QPushButton(column);
  _pinModeButton->setObjectName(QStringLiteral("pinModeButton"));
  _emailModeButton = new QPushButton(column);
  _emailModeButton->setObjectName(QStringLiteral("emailModeButton"));
  for (QPushButton* segment : {_pinModeButton, _emailModeButton}) {
    segment->setCheckable(true);
    // Without this a tap on a segment would take the keyboard focus away from the field being
    // typed in.
    segment->setFocusPolicy(Qt::NoFocus);
    segments->addWidget(segment, 1);
  }
  list->addLayout(segments);

  _pinField = new ControlledLineEdit(_pin, column);
  _pinField->setObjectName(QStringLiteral("pinField"));
  _pinField->setKeypadOnly(true);
  _pinField->setHiddenText(true);
  _emailField = new ControlledLineEdit(_email, column);
  _emailField->setObjectName(QStringLiteral("emailField"));
  _emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  _passwordField = new ControlledLineEdit(_password, column);
  _passwordField->setObjectName(QStringLiteral("passwordField"));
  _passwordField->setHiddenText(true);
  // The filter lets `eventFilter` learn which field was entered last; it acts on the e-mail and
  // password fields only.
  for (ControlledLineEdit* field : {_pinField, _emailField, _passwordField}) {
    list->addWidget(field);
    field->installEventFilter(this);
  }

  _messageLabel = new QLabel(column);
  _messageLabel->setObjectName(QStringLiteral("loginMessage"));
  // The message can be the server's own sentence, so it is never read as markup.
  _messageLabel->setTextFormat(Qt::PlainText);
  _messageLabel->setWordWrap(true);
  _messageLabel->setProperty("role", QStringLiteral("error"));
  list->addWidget(_messageLabel);

  _keypad = new NumericKeypad(
      _pin, false, 52, [this] { _refresh(); }, column);
  // Starts on the e-mail address; `_refresh` points it at the password once that field has had the
  // focus.
  _letters = new LetterKeyboard(
      _email, [this] { _refresh(); }, column);
  list->addWidget(_keypad);
  list->addWidget(_letters);

  _signInButton = new QPushButton(column);
  _signInButton->setObjectName(QStringLiteral("signInButton"));
  _progress = new QProgressBar(column);
  _progress->setObjectName(QStringLiteral("signInProgress"));
  // An empty range makes Qt show a moving bar without a percentage, as the length of a sign-in is
  // not known.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  list->addWidget(_signInButton);
  list->addWidget(_progress);

  _footer = new QLabel(column);
  _footer->setObjectName(QStringLiteral("loginFooter"));
  _footer->setTextFormat(Qt::PlainText);
  _footer->setAlignment(Qt::AlignCenter);
  _footer->setProperty("role", QStringLiteral("footer"));
  list->addWidget(_footer);
  list->addStretch();

  connect(_pinModeButton, &QPushButton::clicked, this, [this] { _setMode(SignInMode::pin); });
  connect(_emailModeButton, &QPushButton::clicked, this, [this] { _setMode(SignInMode::email); });
  connect(_signInButton, &QPushButton::clicked, this,
          [this] { detach(_submit(), QStringLiteral("connexion")); });
  // Submitting the PIN field takes the same path as the button. If both fire, `_submit` drops the
  // second while the first is running.
  connect(_pinField, &ControlledLineEdit::submitted, this,
          [this] { detach(_submit(), QStringLiteral("connexion")); });
  connect(_languageButton, &QToolButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry()) {
      detach(showLanguageDialog(this, *r), QStringLiteral("langue"));
    }
  });
  connect(changeServer, &QAction::triggered, this,
          [this] { detach(_changeServer(), QStringLiteral("changement de serveur")); });
  _refresh();
}

// The e-mail address is kept. A message on show is made again in the new language by `_refresh`,
// because the outcome is stored and not its text.
void LoginScreen::retranslate(const AppStrings&) {
  // What was typed for the other language's layout goes: the PIN dots and the password.
  _pin->clear();
  _password->clear();
  _refresh();
}

void LoginScreen::firstShown() { detach(_probeToken(), QStringLiteral("vérification du jeton")); }

void LoginScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  // On a low screen the sign-in button comes before the picture.
  _icon->setVisible(height() >= kIconFrom);
}

// Only watches: the event is passed on, so the field still gets its focus. The name of the last
// entered field stays after the focus leaves, and the letter keyboard goes on writing there.
bool LoginScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == _emailField) _focusedField = QStringLiteral("email");
    if (watched == _passwordField) _focusedField = QStringLiteral("password");
    if (watched == _emailField || watched == _passwordField) _refresh();
  }
  return Page::eventFilter(watched, event);
}

SignInServices LoginScreen::_services(ServiceRegistry& registry) const {
  return signInServicesOf(registry);
}

// A message about the other way of signing in would mislead here, so it goes. Texts already typed
// stay in their controllers, and switching back finds them again.
void LoginScreen::_setMode(SignInMode mode) {
  _mode = mode;
  _message.reset();
  _refresh();
}

// Rebuilds every text and visibility from the current state, so it can be called at any time and
// any number of times. Without a registry, as can be the case during construction, the texts are
// French and the address in the footer is made from an empty string.
void LoginScreen::_refresh() {
  ServiceRegistry* r = registry();
  const AppStrings strings =
      r ? *r->stringsProvider.shared() : AppStrings::of(QStringLiteral("fr"));
  const bool pin = _mode == SignInMode::pin;
  _bar->setTitle(strings.loginTitle());
  // Qt tooltips read text that looks like markup as rich text, hence the escaping.
  _languageButton->setToolTip(strings.language().toHtmlEscaped());
  _pinModeButton->setText(QStringLiteral("#  ") + strings.loginWithPin());
  _emailModeButton->setText(QStringLiteral("✉  ") + strings.loginWithEmail());
  _pinModeButton->setChecked(pin);
  _emailModeButton->setChecked(!pin);
  // Runs after the checked states are set, since the variant is read from them.
  for (QPushButton* segment : {_pinModeButton, _emailModeButton}) {
    segment->setProperty(
        "variant", segment->isChecked() ? QStringLiteral("chip") : QStringLiteral("outlined"));
    // A style sheet rule that depends on a dynamic property is not evaluated again when the
    // property changes; unpolishing and polishing forces it.
    segment->style()->unpolish(segment);
    segment->style()->polish(segment);
  }
  _pinField->setPlaceholderText(strings.pinCode());
  _emailField->setPlaceholderText(strings.emailLabel());
  _passwordField->setPlaceholderText(strings.passwordLabel());
  _pinField->setVisible(pin);
  _emailField->setVisible(!pin);
  _passwordField->setVisible(!pin);
  const QString message = _message ? _messageText(*_message, strings) : QString();
  _messageLabel->setText(strings.isRtl() ? _rightToLeftLines(message) : message);
  _messageLabel->setVisible(_message.has_value());
  _keypad->setVisible(pin);
  _letters->setVisible(!pin);
  // Anything but "password" means the e-mail address, so the keyboard always has a controller to
  // write to.
  _letters->setController(_focusedField == QLatin1String("password") ? _password : _email);
  // The arrow points the way the reading goes.
  _signInButton->setText((strings.isRtl() ? QStringLiteral("←  ") : QStringLiteral("→  ")) +
                         strings.signIn());
  // The button and the moving bar take turns: while a sign-in runs only the bar is shown.
  _signInButton->setVisible(!_busy);
  _signInButton->setEnabled(!_busy);
  _progress->setVisible(_busy);
  const QString version = QCoreApplication::applicationVersion();
  const QString baseUrl = r ? r->configProvider.get().baseUrl() : QString();
  _footer->setText(FixedTexts::loginFooter(version.isEmpty() ? QStringLiteral("-") : version,
                                           AppConfig::displayUrl(baseUrl)));
}

// Kinds without a sentence of their own leave the switch and get the general failure text. A
// session held elsewhere gives two lines, for example the server's sentence and then how to go on;
// when the server sent none, the account-in-use text takes the first line. This is the message
// `_rightToLeftLines` has to split.
QString LoginScreen::_messageText(const SignInOutcome& outcome, const AppStrings& strings) const {
  switch (outcome.message) {
    case SignInMessage::loginFailed:
      return strings.loginFailed();
    case SignInMessage::accountInUse:
      return strings.accountInUse();
    case SignInMessage::connectionProblem:
      return strings.connectionProblem();
    case SignInMessage::server:
      return outcome.serverMessage;
    case SignInMessage::heldElsewhere:
      return (outcome.serverMessage.isEmpty() ? strings.accountInUse() : outcome.serverMessage) +
             QLatin1Char('\n') + strings.sessionRevokedHowTo();
    case SignInMessage::actionFailed:
      break;
  }
  return strings.actionFailed();
}

// Replaces this screen instead of covering it, so there is no login screen underneath to go back
// to. Any home other than the tables opens the orders.
void LoginScreen::_openHome(HomeScreen home) {
  if (Navigator* nav = navigator()) {
    nav->replace(this,
                 home == HomeScreen::tables ? screenRoutes().tables() : screenRoutes().orders());
  }
}

// Leaves for pairing only when the probe reports a refusal; any other result keeps the login
// screen as it is. The function passed along lets the probe ask whether the screen still exists.
QCoro::Task<> LoginScreen::_probeToken() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  auto probing = probeToken(_services(*r), [self] { return !self.isNull(); });
  const bool refused = co_await probing;
  if (!self || !refused) co_return;
  if (Navigator* nav = navigator()) nav->replace(this, new PairingScreen);
}

QCoro::Task<> LoginScreen::_submit() {
  ServiceRegistry* r = registry();
  // Guards against a second tap or Enter while a sign-in is under way, which would otherwise start
  // another one.
  if (_busy || !r) co_return;
  QPointer self(this);
  _busy = true;
  _message.reset();
  _refresh();
  // The services and typed texts are copied before the wait, so what the user types or switches
  // meanwhile does not change the attempt.
  const SignInServices services = _services(*r);
  SignInCredentials credentials;
  credentials.mode = _mode;
  credentials.pin = _pin->text();
  credentials.email = _email->text();
  credentials.password = _password->text();
  // Here the screen counts as present only while it also has a navigator, because a success has to
  // replace it.
  auto signing =
      signIn(services, credentials, [self] { return !self.isNull() && self->navigator(); });
  const SignInOutcome outcome = co_await signing;
  if (!self) co_return;
  switch (outcome.next) {
    case SignInOutcome::Next::offline:
      // The notice is shown while this screen is still in place to find the message bars from. The
      // sync is detached with its own services, so it does not depend on the screen that
      // `_openHome` replaces.
      showDismissibleSnackBar(MessageBarHost::of(this), r->stringsProvider.get().close(),
                              r->stringsProvider.get().localLoginNotice());
      detach(backgroundSync(services), QStringLiteral("synchronisation après connexion locale"));
      _openHome(outcome.home);
      co_return;
    case SignInOutcome::Next::home:
      _openHome(outcome.home);
      co_return;
    case SignInOutcome::Next::pairing:
      if (Navigator* nav = navigator()) nav->replace(this, new PairingScreen);
      co_return;
    case SignInOutcome::Next::message:
      _message = outcome;
      break;
  }
  // Only an outcome with a message gets this far. The others leave the screen busy, so no new
  // attempt can start on a screen that is being replaced.
  _busy = false;
  _refresh();
  // On a low screen a long message pushes the button down: the list scrolls the message and the
  // button into view together, once laid out.
  QTimer::singleShot(0, this, [this] {
    // The message may have been cleared again between the timer's start and this call, for example
    // by a change of mode.
    if (_messageLabel->isVisible()) keepInView(_messageLabel, _signInButton);
  });
}

QCoro::Task<> LoginScreen::_changeServer() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  // Shared pointers keep these alive across the waits below, whatever happens to the screen.
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  std::shared_ptr<PosApi> api = r->apiProvider.shared();
  std::shared_ptr<const AppStrings> strings = r->stringsProvider.shared();
  auto readingStored = settings->baseUrl();
  const std::optional<QString> stored = co_await readingStored;
  // A stored address wins over the one in the running configuration.
  const QString current = stored ? *stored : r->configProvider.get().baseUrl();
  std::optional<Json> heartbeat;
  try {
    auto beating = api->heartbeat();
    heartbeat = co_await beating;
  } catch (...) {
    // The heartbeat only adds to the choices: without an answer the list is built from the current
    // address alone.
    heartbeat.reset();
  }
  if (!self) co_return;
  const QStringList choices = serverChoices(heartbeat, current);
  // Shared by the rows, the test button and this coroutine, so the choice can still be read after
  // the dialog has closed.
  auto selected = std::make_shared<QString>(selectedServerChoice(choices, stored));

  auto* dialog = new OverlayDialog(this, true);
  dialog->setObjectName(QStringLiteral("changeServerDialog"));
  dialog->setTitle(FixedTexts::changeServer());
  auto* intro = new QLabel(FixedTexts::changeServerHint(), dialog->card());
  intro->setWordWrap(true);
  dialog->body()->addWidget(intro);
  for (const QString& choice : choices) {
    auto* row = new QRadioButton(AppConfig::displayUrl(choice), dialog->card());
    row->setObjectName(QStringLiteral("serverChoice"));
    row->setProperty("address", choice);
    row->setChecked(choice == *selected);
    row->setMinimumHeight(theme::kControlHeight);
    // Moving from one row to another toggles both: the old row reports false and is ignored, the
    // new one reports true and writes its address. The first checked row needs no signal, as
    // `selected` already holds it.
    connect(row, &QRadioButton::toggled, dialog, [selected, choice](bool on) {
      if (on) *selected = choice;
    });
    dialog->body()->addWidget(row);
  }
  dialog->addAction(FixedTexts::cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  QPushButton* test = dialog->addAction(FixedTexts::test(), QVariant(), false);
  test->setObjectName(QStringLiteral("testButton"));
  // Testing keeps the dialog open.
  QObject::disconnect(test, nullptr, dialog, nullptr);
  // The address is read at the click, so the test covers the row checked at that moment.
  connect(test, &QPushButton::clicked, this,
          [this, selected] { detach(_testServer(*selected), QStringLiteral("test du serveur")); });
  dialog->addAction(FixedTexts::apply(), QVariant(true), true)
      ->setObjectName(QStringLiteral("applyButton"));
  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  if (!result || selected->isEmpty()) co_return;
  bool applied = false;
  try {
    auto applying = applyServerChoice(settings, *selected);
    applied = co_await applying;
  } catch (...) {
    showActionFailed(self, *strings, QStringLiteral("changement de serveur"),
                     std::current_exception());
    co_return;
  }
  if (!self) co_return;
  // False means the address was not accepted, and the user is told which one; a thrown error is
  // reported separately above.
  if (!applied) {
    showDismissibleSnackBar(MessageBarHost::of(this), strings->close(),
                            FixedTexts::unusableServerAddress(AppConfig::displayUrl(*selected)));
    co_return;
  }
  _processExit()(0);
}

void LoginScreen::setProcessExit(std::function<void(int)> exit) {
  // Null puts the default back at the next use.
  _processExit() = std::move(exit);
}

// Takes the address by value: the user may check another row during the test, and the result still
// names the address that was tested.
QCoro::Task<> LoginScreen::_testServer(QString candidate) {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  // Everything the test needs is taken now: the screen may go while it waits.
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  const QString close = r->stringsProvider.get().close();
  const ServerTestLimits limits = _serverTestLimits;
  auto testing = testServerChoice(settings, candidate, limits);
  const bool ok = co_await testing;
  if (!self) co_return;
  const QString shown = AppConfig::displayUrl(candidate);
  showDismissibleSnackBar(
      MessageBarHost::of(this), close,
      ok ? FixedTexts::serverTestOk(shown) : FixedTexts::serverTestFailed(shown));
}

}  // namespace corvanta
