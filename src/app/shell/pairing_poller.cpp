/*
 * Opens a pairing from the server's answer, then polls on a timer until the server says it is
 * confirmed. A confirmed poll claims the token, stops the timer, stores the token, runs the
 * reloads and signals the outcome. Any await may outlast the poller, so poll() works on copies and
 * checks a QPointer before it touches members again.
 */
#include "app/shell/pairing_poller.h"

#include <QPointer>

#include "app/shell/detach.h"
#include "app/shell/startup_log.h"
#include "core/errors.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"

namespace corvanta {

namespace {

// Absent and null both mean no value; a number such as "code": 12 throws rather than being
// converted.
std::optional<QString> _optionalText(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw InvalidDataException(
        QStringLiteral("POST /pair: \"%1\" is not a text").arg(QLatin1String(key)));
  }
  return fromUtf8(it->get<std::string>());
}

}  // namespace

PairingStart pairingStartFrom(const Json& answer) {
  if (!answer.is_object()) throw InvalidDataException(QStringLiteral("POST /pair: not a map"));
  PairingStart start;
  const std::optional<QString> uuid = _optionalText(answer, "uuid");
  // Polling cannot identify the pairing without it, so an empty text is refused like a missing
  // one.
  if (!uuid || uuid->isEmpty()) {
    throw InvalidDataException(QStringLiteral("POST /pair: no \"uuid\""));
  }
  start.uuid = *uuid;
  start.code = _optionalText(answer, "code");
  start.pairUrl = _optionalText(answer, "pair_url");
  return start;
}

QCoro::Task<QString> pairingFailureDetail(std::exception_ptr error,
                                          std::function<QCoro::Task<QString>()> describeTls) {
  QString detail;
  bool tls = false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& failure) {
    detail = failure.message();
    tls = failure.failure() == ApiRequestException::Failure::tls;
  } catch (const std::exception& failure) {
    detail = QString::fromUtf8(failure.what());
  } catch (...) {
    detail = QStringLiteral("erreur inconnue");
  }
  // Done after the handlers because C++ forbids co_await inside a catch block; the flag carries
  // the finding out.
  if (tls && describeTls) {
    auto described = describeTls();
    const QString certificate = co_await described;
    if (!certificate.isEmpty()) detail += QLatin1Char('\n') + certificate;
  }
  co_return detail;
}

PairingPoller::PairingPoller(PairingServices services, std::chrono::milliseconds interval,
                             QObject* parent)
    : QObject(parent), _services(std::move(services)) {
  _timer.setInterval(interval);
  connect(&_timer, &QTimer::timeout, this,
          [this] { detach(poll(), QStringLiteral("appairage : interrogation")); });
}

void PairingPoller::start(QString uuid) {
  _uuid = std::move(uuid);
  _timer.start();
}

// Ends the ticks only: a poll already waiting for the server runs on and can still signal.
void PairingPoller::stop() { _timer.stop(); }

QCoro::Task<> PairingPoller::poll() {
  if (!_uuid || _paused || _inFlight) co_return;
  QPointer self(this);
  // Copied: the steps after the claim run even when the screen (and this poller) has gone.
  const PairingServices services = _services;
  // start() may replace _uuid during an await; the copy makes the claim use the same pairing whose
  // status was read.
  const QString uuid = *_uuid;
  // Set before the first await, so a tick that fires meanwhile returns at the check above.
  _inFlight = true;
  std::optional<QString> token;
  try {
    std::shared_ptr<PosApi> api = services.api();
    auto status = api->pairStatus(uuid);
    const Json answer = co_await status;
    const auto it = answer.find("status");
    // Any other status leaves the token empty, and the timer keeps asking.
    if (it != answer.end() && it->is_string() && it->get<std::string>() == "paired") {
      auto claim = api->pairClaim(uuid);
      token = co_await claim;
    }
  } catch (...) {
    // A failed poll is silent: the next tick asks again.
  }
  if (self) _inFlight = false;
  if (!self || !token || token->isEmpty()) co_return;

  // _inFlight is already false, so stopping the timer is what keeps a tick from polling this
  // pairing again while the token is being stored.
  _timer.stop();
  std::exception_ptr storeError;
  try {
    auto storing = services.storeToken(*token);
    co_await storing;
  } catch (...) {
    storeError = std::current_exception();
  }
  // Handled outside the catch block, where the token is still at hand to be scrubbed from a text
  // that goes to the log and to the signal.
  if (storeError) {
    const QString detail = scrubSecrets(errorText(storeError), {*token});
    logDiagnostic(QStringLiteral("Appairage : jeton non enregistré : ") + detail);
    if (self) {
      // Without a uuid, poll() returns at once until start() brings a new pairing.
      _uuid.reset();
      Q_EMIT storeFailed(detail);
    }
    co_return;
  }
  // A failed reload is reported but does not hold back claimed(): the token is stored by now.
  if (services.afterClaim) {
    try {
      auto after = services.afterClaim();
      co_await after;
    } catch (...) {
      reportDetachedError(QStringLiteral("appairage : rechargement"), std::current_exception());
    }
  }
  if (self) Q_EMIT claimed();
}

}  // namespace corvanta
