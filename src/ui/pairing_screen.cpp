/*
 * Pairs the terminal with the server in one long coroutine started when the page is first shown.
 * It shows a code, polls until the server reports it paired, claims a token, stores it and
 * replaces itself with the sign-in. A std::exception on the way shows the connection message and,
 * after a pause, starts over with a new code.
 */
#include "ui/pairing_screen.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPointer>

#include "app/detach.h"
#include "app/service_registry.h"
#include "app/terminal_config_controller.h"
#include "data/local/settings_repository.h"
#include "net/pos_api.h"
#include "ui/login_screen.h"
#include "ui/navigator.h"

namespace corvanta {

namespace {

// Gives an empty string for a missing key or a value of another type, so a reply without a usable
// status simply counts as not yet paired.
QString _text(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                            : QString();
}

}  // namespace

PairingScreen::PairingScreen(QWidget* parent)
    : PlaceholderPage("PairingScreen", "pairingTitle", parent),
      _code(new QLabel(this)),
      _status(new QLabel(this)) {
  _code->setObjectName(QStringLiteral("pairingCode"));
  _code->setAlignment(Qt::AlignCenter);
  _code->setStyleSheet(QStringLiteral("font-size: 40px; font-weight: 700; letter-spacing: 6px;"));
  _status->setObjectName(QStringLiteral("pairingStatus"));
  _status->setAlignment(Qt::AlignCenter);
  _status->setWordWrap(true);
  _status->setTextFormat(Qt::PlainText);
  _status->setMinimumWidth(480);
  addContent(_code);
  addContent(_status);
}

void PairingScreen::firstShown() { detach(_pair(), QStringLiteral("appairage")); }

QCoro::Task<> PairingScreen::_pair() {
  // The page can be deleted during any await below, so self is tested after each one before a
  // member is used.
  QPointer self(this);
  ServiceRegistry* registry = this->registry();
  if (!registry) co_return;
  std::shared_ptr<const AppStrings> strings = registry->stringsProvider.shared();
  std::shared_ptr<PosApi> api = registry->apiProvider.shared();
  while (self) {
    try {
      auto starting = api->pairStart();
      const Json started = co_await starting;
      if (!self) co_return;
      const QString uuid = _text(started, "uuid");
      _code->setText(_text(started, "code"));
      _status->setText(strings->pairingInstruction() + QStringLiteral("\n") +
                       strings->pairingWaiting());
      for (;;) {
        auto pause = QCoro::sleepFor(std::chrono::seconds(2));
        co_await pause;
        if (!self) co_return;
        auto polling = api->pairStatus(uuid);
        const Json status = co_await polling;
        if (!self) co_return;
        if (_text(status, "status") != QLatin1String("paired")) continue;
        auto claiming = api->pairClaim(uuid);
        const std::optional<QString> token = co_await claiming;
        if (!self) co_return;
        // Paired but no token yet: poll again with the same uuid instead of asking for a new code.
        if (!token) continue;
        std::shared_ptr<SettingsRepository> settings = registry->settingsProvider.shared();
        auto storing = settings->setToken(*token);
        // The token must be stored before the configuration load and the sign-in start.
        co_await storing;
        if (!self) co_return;
        detach(registry->terminalConfigProvider().load(),
               QStringLiteral("configuration après appairage"));
        if (Navigator* nav = navigator()) nav->replace(new LoginScreen);
        co_return;
      }
    } catch (const std::exception&) {
      if (!self) co_return;
      _status->setText(strings->connectionProblem());
    }
    auto pause = QCoro::sleepFor(std::chrono::seconds(5));
    co_await pause;
  }
}

}  // namespace corvanta
