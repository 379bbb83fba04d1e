/*
 * Pairs the till with the server: it asks for a pairing, shows the code and its QR form, and polls
 * until a token is claimed and stored, then gives way to the login screen. Work starts when the
 * screen joins the navigator, where the poller is made; each start pauses the poller and hands it
 * the new pairing. A token can also be typed by hand, and the proxy and network dialogs help when
 * the server cannot be reached. Busy, error and pairing fields are the state that one refresh
 * turns into visible parts.
 */
#include "ui/settings/pairing_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/pairing_poller.h"
#include "app/shell/server_choice.h"
#include "app/shell/service_registry.h"
#include "app/shell/sign_in.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/errors.h"
#include "data/local/settings_repository.h"
#include "i18n/fixed_texts.h"
#include "net/http_client_factory.h"
#include "net/network_diagnostics.h"
#include "net/pos_api.h"
#include "net/proxy_choice.h"
#include "platform/internet_settings.h"
#include "ui/settings/login_screen.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/theme.h"
#include "ui/widgets/qr_code_view.h"

namespace corvanta {

namespace {

// Plain text, because error details and addresses must appear literally; selectable, so they can
// be copied with the mouse.
QLabel* _smallSelectable(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setProperty("role", QStringLiteral("small"));
  return label;
}

// The reloads after a token was stored; a failure is logged and ends them.
QCoro::Task<> _reloadAfterToken(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  const SignInServices services = signInServicesOf(*registry);
  auto reloading = reloadAfterSignIn(services.refreshCatalog, services.reloadTerminalConfig);
  co_await reloading;
}

// A dialog with one text field: its trimmed text when saved, none when cancelled or dismissed.
struct TextDialog {
  // Object name of the dialog.
  const char* name;
  QString title;
  QString message;
  QString placeholder;
  // What the field holds when the dialog opens.
  QString initial;
  // Shows dots and removes the context menu, for secrets.
  bool hidden;
  QString cancel;
  QString save;
};

// `spec` is taken by value so that it belongs to the coroutine. Saved text comes back trimmed: "
// abc " gives "abc", and blanks alone give an empty string, which is not the same as none. Callers
// have to tell the two apart.
QCoro::Task<std::optional<QString>> _askText(QWidget* host, TextDialog spec) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QLatin1String(spec.name));
  dialog->setTitle(spec.title);
  auto* message = new QLabel(spec.message, dialog->card());
  message->setWordWrap(true);
  dialog->body()->addWidget(message);
  auto* field = new QLineEdit(spec.initial, dialog->card());
  field->setObjectName(QStringLiteral("textField"));
  field->setPlaceholderText(spec.placeholder);
  if (spec.hidden) {
    // Only dots, and nothing to copy out of it.
    field->setEchoMode(QLineEdit::Password);
    field->setContextMenuPolicy(Qt::NoContextMenu);
  }
  dialog->body()->addWidget(field);
  dialog->addAction(spec.cancel, QVariant(), false)->setObjectName(QStringLiteral("cancelButton"));
  dialog->addAction(spec.save, QVariant(true), true)->setObjectName(QStringLiteral("saveButton"));
  // Taken as the dialog closes, before the field goes with it.
  auto value = std::make_shared<QString>();
  QPointer<QLineEdit> typed(field);
  QObject::connect(dialog, &OverlayDialog::finished, field, [typed, value] {
    if (typed) *value = typed->text().trimmed();
  });
  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  if (!result) co_return std::nullopt;
  co_return QString(*value);
}

}  // namespace

namespace {

// From this height the screen has room for its picture above the code.
constexpr int kHeroFrom = 700;

}  // namespace

// Builds three parts that take turns below the instruction: the moving bar while a pairing is
// requested, the code with its QR view while waiting, and the error with its retry button.
// `_refresh` picks the one to show. The row of tools stays below them in each case, so a till that
// cannot connect still reaches the proxy and the manual token.
PairingScreen::PairingScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("PairingScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 520);
  _bar = frame.bar;
  QWidget* column = frame.columnWidget;
  QVBoxLayout* list = frame.column;
  list->setSpacing(14);

  _hero = new QLabel(QStringLiteral("⇄"), column);
  _hero->setObjectName(QStringLiteral("pairingHero"));
  _hero->setAlignment(Qt::AlignCenter);
  _hero->setProperty("role", QStringLiteral("hero"));
  list->addWidget(_hero);
  _instruction = new QLabel(column);
  _instruction->setObjectName(QStringLiteral("pairingInstruction"));
  _instruction->setAlignment(Qt::AlignCenter);
  _instruction->setWordWrap(true);
  list->addWidget(_instruction);

  _progress = new QProgressBar(column);
  _progress->setObjectName(QStringLiteral("pairingProgress"));
  // An empty range makes Qt show a moving bar without a percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  list->addWidget(_progress);

  _waiting = new QWidget(column);
  auto* waiting = new QVBoxLayout(_waiting);
  waiting->setAlignment(Qt::AlignHCenter);
  _qr = new QrCodeView(220, _waiting);
  waiting->addWidget(_qr, 0, Qt::AlignHCenter);
  _codeLabel = new QLabel(_waiting);
  _codeLabel->setObjectName(QStringLiteral("pairingCode"));
  _codeLabel->setTextFormat(Qt::PlainText);
  _codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _codeLabel->setAlignment(Qt::AlignCenter);
  QFont codeFont = _codeLabel->font();
  codeFont.setPixelSize(44);
  codeFont.setBold(true);
  codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  _codeLabel->setFont(codeFont);
  _codeLabel->setProperty("role", QStringLiteral("code"));
  waiting->addWidget(_codeLabel);
  auto* waitRow = new QHBoxLayout;
  auto* spinner = new QProgressBar(_waiting);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  _waitingLabel = new QLabel(_waiting);
  _waitingLabel->setObjectName(QStringLiteral("pairingWaiting"));
  waitRow->addStretch();
  waitRow->addWidget(spinner);
  waitRow->addWidget(_waitingLabel);
  waitRow->addStretch();
  waiting->addLayout(waitRow);
  list->addWidget(_waiting);

  _failure = new QWidget(column);
  auto* failure = new QVBoxLayout(_failure);
  _errorLabel = new QLabel(_failure);
  _errorLabel->setObjectName(QStringLiteral("pairingError"));
  _errorLabel->setTextFormat(Qt::PlainText);
  _errorLabel->setAlignment(Qt::AlignCenter);
  _errorLabel->setWordWrap(true);
  _errorLabel->setProperty("role", QStringLiteral("error"));
  failure->addWidget(_errorLabel);
  _detailLabel = _smallSelectable(_failure, "pairingErrorDetail");
  failure->addWidget(_detailLabel);
  _serverLabel = _smallSelectable(_failure, "pairingServer");
  failure->addWidget(_serverLabel);
  _retryButton = new QPushButton(_failure);
  _retryButton->setObjectName(QStringLiteral("retryButton"));
  failure->addWidget(_retryButton, 0, Qt::AlignHCenter);
  list->addWidget(_failure);

  auto* tools = new QHBoxLayout;
  // The labels of these two buttons are fixed texts set once, so the buttons are locals; the token
  // button is a member because `_refresh` translates it.
  auto* diagnostics =
      new QPushButton(QStringLiteral("⌁  ") + FixedTexts::networkDiagnostics(), column);
  diagnostics->setObjectName(QStringLiteral("diagnosticsButton"));
  auto* proxy = new QPushButton(QStringLiteral("⚙  ") + FixedTexts::proxy(), column);
  proxy->setObjectName(QStringLiteral("proxyButton"));
  _useTokenButton = new QPushButton(column);
  _useTokenButton->setObjectName(QStringLiteral("useTokenButton"));
  // One row: with the code on a short screen, all three stay in sight without scrolling.
  for (QPushButton* button : {diagnostics, proxy, _useTokenButton}) {
    button->setProperty("variant", QStringLiteral("text"));
    tools->addWidget(button);
  }
  list->addLayout(tools);
  list->addStretch();

  connect(_retryButton, &QPushButton::clicked, this,
          [this] { detach(_start(), QStringLiteral("appairage")); });
  connect(_useTokenButton, &QPushButton::clicked, this,
          [this] { detach(_useToken(), QStringLiteral("jeton manuel")); });
  connect(proxy, &QPushButton::clicked, this,
          [this] { detach(_showProxySettings(), QStringLiteral("proxy")); });
  connect(diagnostics, &QPushButton::clicked, this,
          [this] { detach(_showDiagnostics(), QStringLiteral("diagnostic réseau")); });
  _refresh();
}

PairingScreen::~PairingScreen() = default;

// Has to be called before the screen joins the navigator: the poller takes the interval when it is
// made, and a later change does not reach it.
void PairingScreen::setPollInterval(std::chrono::milliseconds interval) { _interval = interval; }

std::chrono::milliseconds PairingScreen::pollInterval() const { return _interval; }

void PairingScreen::joined(ServiceRegistry& registry) {
  // The block below gives the name `registry` to a guarded pointer, which hides the parameter; `r`
  // still reaches it there.
  ServiceRegistry* r = &registry;
  // An unpaired till has nobody signed in: a session kept from before would arm the idle
  // sign-out over the pairing.
  if (r->staffProvider().state()) {
    detach(r->staffProvider().clear(), QStringLiteral("appairage : fin de session"));
  }
  {
    // The start runs as soon as the screen is in the navigator, as its state is created.
    PairingServices services;
    // The poll that claimed a token finishes after the screen has gone; never after the registry.
    QPointer<ServiceRegistry> registry(r);
    // Asks the registry at each call instead of holding one client, so after a proxy change the
    // poller gets the new client the next time it asks.
    services.api = [registry] {
      if (!registry) throw StateError(QStringLiteral("the application is closing"));
      return registry->apiProvider.shared();
    };
    std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
    // Kept with the server that issued it.
    services.storeToken = [settings, issuer = r->configProvider.get().baseUrl()](QString token) {
      return settings->setToken(token, issuer);
    };
    services.afterClaim = [registry] { return _reloadAfterToken(registry); };
    _poller = new PairingPoller(std::move(services), _interval, this);
    connect(_poller, &PairingPoller::claimed, this, [this] {
      if (Navigator* nav = navigator()) nav->replace(this, new LoginScreen);
    });
    // The claimed token is lost: only a new pairing ("Réessayer") can get another.
    connect(_poller, &PairingPoller::storeFailed, this, [this](const QString& detail) {
      _error = QStringLiteral("actionFailed");
      _errorDetail = detail;
      _refresh();
    });
    // Comes after the poller is made and connected, because `_start` relies on it once the server
    // has answered.
    detach(_start(), QStringLiteral("appairage"));
  }
}

void PairingScreen::retranslate(const AppStrings&) { _refresh(); }

void PairingScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  // The picture gives its room to the code and the ways out on a short screen.
  _hero->setVisible(height() >= kHeroFrom);
}

void PairingScreen::disposed() {
  // There is no poller if the screen never joined the navigator.
  if (_poller) _poller->stop();
}

// Derives what is shown from the state: busy shows only the bar, whatever the error; not busy with
// an error shows the failure part; neither shows the code. Without a registry the texts are
// French.
void PairingScreen::_refresh() {
  ServiceRegistry* r = registry();
  const AppStrings strings =
      r ? *r->stringsProvider.shared() : AppStrings::of(QStringLiteral("fr"));
  _bar->setTitle(strings.pairingTitle());
  _instruction->setText(strings.pairingInstruction());
  _waitingLabel->setText(strings.pairingWaiting());
  _retryButton->setText(QStringLiteral("↻  ") + strings.pairingRetry());
  _useTokenButton->setText(strings.pairingUseToken());
  _progress->setVisible(_busy);
  _waiting->setVisible(!_busy && !_error);
  _failure->setVisible(!_busy && _error.has_value());
  // The QR view needs both an address and a code that could be drawn from it. Otherwise it is
  // hidden, which also keeps the picture of an earlier pairing out of sight, and the typed code
  // remains.
  const bool hasUrl = _pairUrl && !_pairUrl->isEmpty();
  _qr->setVisible(hasUrl && _qr->hasCode());
  _codeLabel->setText(_code.value_or(QString()));
  _errorLabel->setText(_error ? strings._t(*_error) : QString());
  _detailLabel->setText(_errorDetail.value_or(QString()));
  _detailLabel->setVisible(_errorDetail.has_value());
  const QString baseUrl = r ? r->configProvider.get().baseUrl() : QString();
  _serverLabel->setText(FixedTexts::serverLine(AppConfig::displayUrl(baseUrl)));
}

// Also serves the retry button. Clears the last error and pauses the poller before asking, so a
// former pairing is not polled while a new one is being requested.
QCoro::Task<> PairingScreen::_start() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  _busy = true;
  _error.reset();
  _errorDetail.reset();
  if (_poller) _poller->setPaused(true);
  _refresh();
  std::shared_ptr<PosApi> api = r->apiProvider.shared();
  // Kept for the failure path, which looks into the TLS connection to the same address that was
  // asked.
  const QString baseUrl = r->configProvider.get().baseUrl();
  std::exception_ptr failure;
  try {
    auto starting = api->pairStart();
    const Json answer = co_await starting;
    if (!self) co_return;
    // Inside the try, so an answer that cannot be read as a pairing ends in the same error display
    // as a failed request.
    const PairingStart start = pairingStartFrom(answer);
    _uuid = start.uuid;
    _code = start.code;
    _pairUrl = start.pairUrl;
    // A pair URL too long for any QR code leaves the code to be typed.
    if (_pairUrl && !_pairUrl->isEmpty()) _qr->setText(*_pairUrl);
    _busy = false;
    // Unpaused before it is given the new pairing, as the pause was set above on each start that
    // found a poller.
    _poller->setPaused(false);
    _poller->start(start.uuid);
    _refresh();
    co_return;
  } catch (...) {
    // C++ does not allow co_await inside a catch block, so the exception is kept and described
    // after it.
    failure = std::current_exception();
  }
  if (!self) co_return;
  auto describing =
      pairingFailureDetail(failure, [baseUrl] { return describeTlsFailure(baseUrl); });
  const QString detail = co_await describing;
  // Describing the failure waits too, so the screen has to be checked a second time before its
  // fields are touched.
  if (!self) co_return;
  // The code of an earlier pairing may still be in `_code`, but the error hides the part that
  // shows it.
  _busy = false;
  _poller->setPaused(false);
  _error = QStringLiteral("connectionProblem");
  _errorDetail = detail;
  _refresh();
}

// Offers the token stored for this server, if there is one, as dots in the field, and stores what
// is saved under the same address.
QCoro::Task<> PairingScreen::_useToken() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  // A copy, so the dialog and a later error message use the same language even if it is changed
  // meanwhile.
  const AppStrings strings = *r->stringsProvider.shared();
  const QString issuer = r->configProvider.get().baseUrl();
  std::optional<QString> stored;
  try {
    // Another server's token is never offered to this one.
    auto reading = settings->tokenFor(issuer);
    stored = co_await reading;
  } catch (...) {
    // A token that cannot be read only leaves the field empty; typing one still works.
    stored.reset();
  }
  if (!self) co_return;
  auto asking = _askText(
      this, TextDialog{"manualTokenDialog", strings.pairTerminal(), strings.pairTerminalMessage(),
                       strings.terminalToken(), stored.value_or(QString()), true, strings.cancel(),
                       strings.save()});
  const std::optional<QString> value = co_await asking;
  if (!value) co_return;
  QPointer<ServiceRegistry> registry(r);
  try {
    auto storing = settings->setToken(*value, issuer);
    co_await storing;
  } catch (...) {
    // Never the token itself in the message or the log.
    showActionFailed(self, strings, QStringLiteral("jeton manuel"), std::current_exception(),
                     {*value});
    co_return;
  }
  // The reloads are waited for before the login screen opens, so it starts after they have ended.
  auto reloading = _reloadAfterToken(registry);
  co_await reloading;
  if (!self) co_return;
  if (Navigator* nav = navigator()) nav->replace(this, new LoginScreen);
}

// Shows the stored proxy in clear text, unlike the token, and saves the edited one. The pairing
// itself is not restarted here.
QCoro::Task<> PairingScreen::_showProxySettings() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer self(this);
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  std::optional<QString> stored;
  try {
    auto reading = settings->networkProxy();
    stored = co_await reading;
  } catch (...) {
    // An unreadable setting is treated like none, so that the user can enter a new one over it.
    stored.reset();
  }
  if (!self) co_return;
  auto asking =
      _askText(this, TextDialog{"proxyDialog", FixedTexts::proxyTitle(), FixedTexts::proxyHint(),
                                FixedTexts::proxyField(), stored.value_or(QString()), false,
                                FixedTexts::cancel(), FixedTexts::save()});
  const std::optional<QString> value = co_await asking;
  // Cancelling changes nothing. An empty saved text is a value and is passed on to `saveProxy`.
  if (!value || !self) co_return;
  const AppStrings strings = r->stringsProvider.get();
  QPointer<ServiceRegistry> registry(r);
  try {
    auto saving = saveProxy(settings, *value);
    co_await saving;
  } catch (...) {
    showActionFailed(self, strings, QStringLiteral("proxy"), std::current_exception());
    co_return;
  }
  // The next use of the REST client makes one over the new proxy.
  if (registry) registry->apiProvider.markStale();
  if (!self) co_return;
  showDismissibleSnackBar(MessageBarHost::of(this), r->stringsProvider.get().close(),
                          FixedTexts::proxySaved(), std::nullopt, std::chrono::seconds(4));
}

// Uses the address in force when the button is pressed, and stays suspended until the diagnostics
// end.
QCoro::Task<> PairingScreen::_showDiagnostics() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  auto showing = showNetworkDiagnostics(this, r->configProvider.get().baseUrl());
  co_await showing;
}

}  // namespace corvanta
