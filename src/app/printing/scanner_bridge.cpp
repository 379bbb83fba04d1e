/*
 * Polls a scanner bridge over HTTP for its last code, loads the scanner settings and lists
 * candidate serial ports. Each timer tick calls pollOnce, which checks the settings, builds the
 * address and starts one request. The reply's finished handler then turns the body into a code and
 * emits the signals. The _inFlight flag links the two halves: it is set before the request and
 * cleared in that handler, so requests do not overlap.
 */
#include "app/printing/scanner_bridge.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/json_text.h"
#include "data/local/settings_repository.h"
#include "net/http_client_factory.h"
#include "net/reply_watchdog.h"

namespace corvanta {

QCoro::Task<ScannerSettings> ScannerSettings::load(SettingsRepository& settings,
                                                   std::function<bool()> stillShown) {
  const auto gone = [&stillShown] { return stillShown && !stillShown(); };
  auto reading = settings.scannerSettings();
  const SettingsRepository::ScannerSettings stored = co_await reading;
  if (gone()) co_return ScannerSettings{};
  ScannerSettings s;
  s.enabled = stored.enabled;
  s.brand = stored.brand;
  s.mode = stored.mode;
  s.port = stored.port;
  s.bridgeUrl = stored.bridgeUrl;
  co_return s;
}

ScannerBridgePoller::ScannerBridgePoller(QObject* parent) : QObject(parent) {
  _timer.setInterval(std::chrono::seconds(1));
  connect(&_timer, &QTimer::timeout, this, &ScannerBridgePoller::pollOnce);
}

ScannerBridgePoller::~ScannerBridgePoller() {
  // Destroying the client also destroys its reply, which may still emit finished. The handler uses
  // members of this object, so it is cut off before they go.
  if (_reply) _reply->disconnect(this);
}

void ScannerBridgePoller::start() {
  _timer.stop();
  // The first poll comes one full interval later; pollOnce gives an immediate one.
  _timer.start();
}

// A request already running is not aborted, and its result is still published.
void ScannerBridgePoller::stop() { _timer.stop(); }

std::optional<QString> ScannerBridgePoller::scanAddress(bool enabled, const QString& mode,
                                                        const QString& url) {
  const QString base = url.trimmed();
  if (!enabled || mode != QLatin1String("bridge") || base.isEmpty()) return std::nullopt;
  const QUrl parsed(base + QStringLiteral("/scan"));
  const QString scheme = parsed.scheme().toLower();
  // An address typed without a scheme, such as "scanner.local", has no host once parsed and is
  // refused.
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return base + QStringLiteral("/scan");
}

// There are three outcomes: a code, the unavailable text, or none, which makes the caller keep the
// last code. Broken JSON, a missing or null code and an empty text all give none.
std::optional<QString> ScannerBridgePoller::codeOf(const QByteArray& body) {
  // A code is text or a number: an answer nested deeper is refused, and the text of a listed
  // code stays shallow to write.
  if (!jsonNestingWithin(body.constBegin(), body.constEnd(), kMaxAnswerNesting)) {
    return kUnavailable;
  }
  const std::optional<Json> answer = parseBoundedJson(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  const Json* code = presentMember(*answer, "code");
  if (!code || code->is_null()) return std::nullopt;
  const QString text =
      code->is_string() ? fromUtf8(code->get<std::string>()) : fromUtf8(code->dump());
  if (text.isEmpty()) return std::nullopt;
  return text;
}

void ScannerBridgePoller::pollOnce() {
  if (_inFlight) return;
  const std::optional<QString> address = scanAddress(_enabled, _mode, _url);
  if (!address) return;
  _inFlight = true;
  _poll(*address);
}

void ScannerBridgePoller::_setCode(const QString& code) {
  // The same code read again emits nothing, so listeners hear of changes and not of each scan;
  // pollEnded still follows every finished poll.
  if (code == _lastCode) return;
  _lastCode = code;
  Q_EMIT lastCodeChanged(code);
}

void ScannerBridgePoller::_poll(const QString& address) {
  if (!_client) _client = createHttpClient();
  QNetworkRequest request{QUrl(address)};
  // A redirect is not followed. Its status, for example 302, divides to 3 and fails the test for 2
  // below, so it reads as unavailable.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = _client->get(request);
  _reply = reply;
  limitBridgeReply(reply, _limit, kMaxAnswerBytes);
  // Signals, not a waiting task: a poller that goes takes its reply with it and nothing waits on.
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const bool ok = reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2;
    // One byte more than the limit is read so that a body of exactly 65536 bytes passes and a
    // longer one shows up as 65537.
    const QByteArray body = ok ? reply->read(kMaxAnswerBytes + 1) : QByteArray();
    reply->deleteLater();
    // Cleared before the signals, so a slot connected to them can start the next poll straight
    // away.
    _inFlight = false;
    if (!ok || body.size() > kMaxAnswerBytes) {
      _setCode(kUnavailable);
    } else if (auto code = codeOf(body)) {
      _setCode(*code);
    }
    Q_EMIT pollEnded();
  });
}

QStringList scannerPortCandidates(const QString& folder) {
  QStringList out;
  for (const char* name : {"ttyUSB", "ttyACM"}) {
    for (int i = 0; i <= 9; ++i) {
      out.append(folder + QLatin1Char('/') + QLatin1String(name) + QString::number(i));
    }
  }
  return out;
}

QStringList existingScannerPorts(const QString& folder) {
  QStringList out;
  // Keeps the candidates' order, with the ttyUSB ports ahead of the ttyACM ones.
  for (const QString& path : scannerPortCandidates(folder)) {
    if (QFileInfo::exists(path)) out.append(path);
  }
  return out;
}

QString scannerPortsMessage(const QStringList& existing) {
  if (existing.isEmpty()) return QStringLiteral("Ports testés: aucun");
  // With five ports found, the first four are listed and the fifth is left out without a mark.
  return QStringLiteral("Ports testés: ") + existing.mid(0, 4).join(QStringLiteral(", "));
}

}  // namespace corvanta
