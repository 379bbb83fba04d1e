/*
 * Polls a scale's HTTP bridge on a timer and keeps the latest weight, unit and label for the till
 * to read. Each tick starts poll(), which awaits _fetch() for a size-limited body, parses it,
 * stores the reading and emits changed(); _inFlight holds this to one request at a time. A failed
 * request or unreadable JSON withdraws the usable weight until a good reply arrives.
 */
#include "app/till/scale_bridge.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "net/http_client_factory.h"
#include "net/reply_watchdog.h"

namespace corvanta {

namespace {

// The value as text: a string's own text, null as nothing, anything else as its JSON.
QString _text(const Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return fromUtf8(value->get<std::string>());
  return fromUtf8(value->dump());
}

double _weightOf(const Json* value) {
  double weight = 0;
  if (value && value->is_number()) {
    weight = value->get<double>();
  } else if (value && value->is_string()) {
    static const QRegularExpression kDecimal(
        QStringLiteral(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
    const QString text = fromUtf8(value->get<std::string>());
    if (kDecimal.match(text).hasMatch()) weight = text.trimmed().toDouble();
  }
  // A well-formed number can still overflow, as "1e999" does, and then counts as 0.
  return std::isfinite(weight) ? weight : 0;
}

}  // namespace

std::optional<ScaleReading> parseScaleReply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto member = [&reply](const char* key) -> const Json* {
    const auto it = reply.find(key);
    return it == reply.end() ? nullptr : &*it;
  };
  ScaleReading reading;
  reading.weight = _weightOf(member("weight"));
  reading.unit = _text(member("unit"));
  reading.status = _text(member("status"));
  // A weight of 1.25 with unit "kg" and status "ok" reads "1.250 kg (ok)"; absent members leave a
  // weight of 0 and empty texts.
  reading.label = QString::number(reading.weight, 'f', 3) + QLatin1Char(' ') + reading.unit +
                  QStringLiteral(" (") + reading.status + QLatin1Char(')');
  return reading;
}

// A running _fetch() shares the client, so the last holder disposes of it, and deleteLater()
// postpones that until its signals have been handled.
ScaleBridge::ScaleBridge(QString bridgeUrl, std::chrono::milliseconds interval,
                         std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent),
      _url(std::move(bridgeUrl)),
      _limit(limit),
      _client(createHttpClient().release(), [](QNetworkAccessManager* c) { c->deleteLater(); }) {
  _timer.setInterval(interval);
  connect(&_timer, &QTimer::timeout, this, [this] {
    if (!_inFlight) poll();
  });
}

ScaleBridge::~ScaleBridge() = default;

void ScaleBridge::start() { _timer.start(); }

// A request already under way is not cancelled, and its answer is still applied.
void ScaleBridge::stop() { _timer.stop(); }

std::optional<double> ScaleBridge::usableWeight() const {
  // _weight keeps its old value after a failure, so it must not be read without this test.
  if (!_lastOk) return std::nullopt;
  return _weight;
}

QCoro::Task<> ScaleBridge::poll() {
  if (_inFlight) co_return;
  QPointer self(this);
  _inFlight = true;
  auto fetching = _fetch();
  const std::optional<QByteArray> body = co_await fetching;
  // The bridge may have been destroyed during the wait; no member can be touched before this
  // check.
  if (!self) co_return;
  _inFlight = false;
  const std::optional<Json> reply = body ? parseBoundedJson(*body) : std::nullopt;
  if (!reply) {
    _lastOk = false;
    _label = QString::fromLatin1(kUnavailable);
    Q_EMIT changed();
    co_return;
  }
  // An answer that is not an object leaves everything as it was.
  const std::optional<ScaleReading> reading = parseScaleReply(*reply);
  if (!reading) co_return;
  _weight = reading->weight;
  _unit = reading->unit;
  _label = reading->label;
  // Set before the signal, so listeners see the new weight and its validity together.
  _lastOk = true;
  Q_EMIT changed();
}

QCoro::Task<std::optional<QByteArray>> ScaleBridge::_fetch() {
  // Copied into the frame because the bridge may go during the co_await. Holding the client also
  // keeps alive the reply, which is its child.
  const std::shared_ptr<QNetworkAccessManager> client = _client;
  const std::chrono::milliseconds limit = _limit;
  const QUrl url(_url + QStringLiteral("/weight"));
  // QNetworkAccessManager opens other schemes too, such as local files, so only web addresses
  // pass.
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    co_return std::nullopt;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = client->get(request);
  // The limit covers the whole request, connection and body alike.
  limitBridgeReply(reply, limit, kMaxReplyBytes);
  co_await reply;
  std::optional<QByteArray> body;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
    // Asking for one byte over the limit tells a body of exactly kMaxReplyBytes, which is kept,
    // from a longer one, which is dropped.
    body = reply->read(kMaxReplyBytes + 1);
    if (body->size() > kMaxReplyBytes) body.reset();
  }
  // Deferred because the coroutine may be resuming from within the reply's own finished signal.
  reply->deleteLater();
  co_return body;
}

}  // namespace corvanta
