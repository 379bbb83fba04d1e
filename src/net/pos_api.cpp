/*
 * Turns each operation of the terminal's REST API into one HTTP exchange and a checked JSON
 * result. A PosApi method fills in a Call; _send runs _fetch, which reads the token, sends the
 * request and follows redirects by hand, and then decodes the body, on a pool thread when it is
 * large. pullText is the exception: it calls _fetch itself and reads the answer as text. State
 * common to the calls sits in Shared, and every request path takes its own shared pointer to it
 * before it can suspend, so the network client lives until the last call ends. Failures travel as
 * exceptions, and only login, logout and pairClaim turn some of them into ordinary results.
 */
#include "net/pos_api.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "core/delete_later.h"
#include "core/errors.h"
#include "net/api_request_exception.h"
#include "net/http_client_factory.h"
#include "net/pos_api_answer.h"
#include "net/reply_watchdog.h"

namespace corvanta {

struct PosApi::Shared {
  QString baseUrl;
  QUrl origin;
  TokenReader tokenReader;
  VersionReader versionReader;
  // Empty until the first request asks for it; _appVersion then keeps its result here, the
  // fallback included.
  std::optional<QString> version;
  std::chrono::milliseconds connectTimeout;
  std::chrono::milliseconds receiveTimeout;
  std::unique_ptr<QNetworkAccessManager> client;
};

namespace {

using Json = PosApi::Json;
using Failure = ApiRequestException::Failure;

// The number of redirects followed, not of requests sent: with 5, a sixth request may go out, and
// it fails only if it is answered by yet another redirect.
constexpr int kMaxRedirects = 5;
// No answer of the salon server comes near this; a larger one is cut as it arrives.
constexpr qint64 kMaxAnswerBytes = 64LL * 1024 * 1024;
// Answers this large (a whole catalogue, a day of orders) are parsed on a pool thread: parsing
// them on the event loop would freeze the screen.
constexpr qsizetype kBackgroundParseBytes = 64 * 1024;
const QString kApiPath = QStringLiteral("/api/v1/pos");

// Filled by position at every call site ({method, path, query, body, staffId}), so a field added
// or moved here shifts the meaning of those braces. The path and query must arrive already
// escaped, because _fetch parses the joined URL in strict mode.
struct Call {
  QByteArray method;
  QString path;                    // relative to the base URL, percent-encoded
  QString query;                   // percent-encoded, without "?"
  // None sends no Content-Type header either; an empty JSON object is still a body.
  std::optional<QByteArray> body;  // JSON text
  std::optional<QString> staffId;
};

// Writes compact UTF-8 text. dump() throws when a string in the JSON is not valid UTF-8.
QByteArray _jsonBody(const Json& body) { return QByteArray::fromStdString(body.dump()); }

// Everything outside the unreserved set is escaped, "+" included: servers read "+" as a blank.
QString _encoded(const QString& value) {
  // The text is escaped as UTF-8 bytes, so "é+" becomes "%C3%A9%2B"; the result is plain ASCII and
  // Latin-1 loses nothing.
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool _isHttps(const QUrl& url) {
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// A failure of the connection itself, as opposed to the errors Qt derives from an HTTP status.
bool _isTransportError(QNetworkReply::NetworkError error) {
  // Qt numbers its connection errors below 100 and its proxy errors from 101 to 199. Errors
  // derived from a status start at 201, so a 404 is no transport error. ProtocolFailure (399) lies
  // outside the range but means that the answer could not be parsed, so it is added by name.
  const int code = static_cast<int>(error);
  return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

// Asks the reader on the first request and keeps the result for the life of Shared. A reader that
// throws, or gives nothing but blanks, yields "0.0.0", and that is kept as well: a version that
// becomes known later is not picked up.
QString _appVersion(PosApi::Shared& shared) {
  if (shared.version) return *shared.version;
  QString version;
  try {
    version =
        shared.versionReader ? shared.versionReader() : QCoreApplication::applicationVersion();
  } catch (...) {
    // An unknown version must not stop the request, so whatever was thrown ends here.
    version.clear();
  }
  version = version.trimmed();
  shared.version = version.isEmpty() ? QStringLiteral("0.0.0") : version;
  return *shared.version;
}

// Describes a reply that brought no usable answer and sets `failure` along with the text. The
// caller passes `failure` uninitialised, so it gets a value before the switch, and only the TLS
// case changes it.
QString _transportText(const QNetworkReply& reply, const ReplyWatchdog& watchdog,
                       Failure& failure) {
  failure = Failure::connection;
  switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError: {
      failure = Failure::tls;
      QString text = QStringLiteral("TLS handshake failed");
      if (!watchdog.sslErrors().isEmpty()) {
        text +=
            QStringLiteral(" (") + watchdog.sslErrors().first().errorString() + QLatin1Char(')');
      }
      return text;
    }
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
      return QStringLiteral("connection timed out");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return QStringLiteral("proxy failure");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return QStringLiteral("network unavailable");
    default:
      // Codes without a text of their own keep their Qt number, so the message can still be traced
      // to the exact error.
      return QStringLiteral("network error %1").arg(static_cast<int>(reply.error()));
  }
}

// Runs `decode` on a pool thread: parsing a large answer on the event loop would freeze the
// screen. Its result crosses threads as a shared pointer (a QFuture hands out copies), its
// InvalidDataException is thrown here again.
template <typename T, typename Decode>
QCoro::Task<T> _onPool(Decode decode) {
  // Holds one outcome or the other: a value when decoding worked, otherwise the message of the
  // exception. An empty `value` is the sign of failure, so an empty message still counts as one.
  struct Decoded {
    std::optional<T> value;
    QString error;
  };
  // QPromise can only be moved; holding it by shared pointer keeps the task copyable and lets the
  // promise live until the pool thread is done with it.
  auto promise = std::make_shared<QPromise<std::shared_ptr<Decoded>>>();
  QFuture<std::shared_ptr<Decoded>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, decode = std::move(decode)]() mutable {
    auto decoded = std::make_shared<Decoded>();
    try {
      decoded->value.emplace(decode());
    } catch (const InvalidDataException& e) {
      decoded->error = e.dataMessage();
    }
    promise->addResult(std::move(decoded));
    // The result has to be added before this: finishing the future is what wakes the waiting
    // coroutine, which reads the result at once.
    promise->finish();
  });
  const std::shared_ptr<Decoded> decoded = co_await future;
  if (!decoded->value) throw InvalidDataException(decoded->error);
  T value = std::move(*decoded->value);
  co_return value;
}

// Decodes in place below 64 KiB and on the pool from there on: 65,535 bytes stay on the calling
// thread, 65,536 do not. Either way the caller sees the same answer or the same
// InvalidDataException.
QCoro::Task<PosApiAnswer> _decodeOffLoop(QByteArray body, QString where) {
  if (body.size() < kBackgroundParseBytes) co_return PosApiAnswer::decode(body, where);
  auto decoding = _onPool<PosApiAnswer>(
      [body = std::move(body), where] { return PosApiAnswer::decode(body, where); });
  PosApiAnswer answer = co_await decoding;
  co_return answer;
}

// A body as it came, with the call it answers ("GET /api/v1/pos/...").
struct Fetched {
  QByteArray body;
  QString where;
};

// Picks the client's call by exact, upper-case method name. A GET drops `body`; any method not
// named here goes out as a custom request with it.
QNetworkReply* _start(QNetworkAccessManager& client, const QNetworkRequest& request,
                      const QByteArray& method, const QByteArray& body) {
  if (method == "GET") return client.get(request);
  if (method == "POST") return client.post(request, body);
  if (method == "PUT") return client.put(request, body);
  return client.sendCustomRequest(request, method, body);
}

// Carries one call from token to raw body, throwing ApiRequestException for everything but a 2xx
// status. The parameters are taken by value because the coroutine's frame outlives the caller's
// expression, and `shared` keeps the client alive meanwhile. Each pass of the loop is one request:
// it ends in a throw, in the result, or in a redirect that changes `url` and perhaps the method
// and body for the next pass.
QCoro::Task<Fetched> _fetch(std::shared_ptr<PosApi::Shared> shared, Call call) {
  auto reading = shared->tokenReader();
  const std::optional<QString> token = co_await reading;
  // A token with a line break or other control character would write headers of its own: it
  // is not sent at all, and the server's 401 sends the till back to pairing.
  const bool withToken =
      token && !token->isEmpty() && std::none_of(token->cbegin(), token->cend(), [](QChar ch) {
        return ch.unicode() < 0x20 || ch.unicode() == 0x7F;
      });
  const QString version = _appVersion(*shared);

  QString text = shared->baseUrl + call.path;
  if (!call.query.isEmpty()) text += QLatin1Char('?') + call.query;
  QUrl url(text, QUrl::StrictMode);
  // Only the path goes into error texts, so a search text or other query value stays out of them.
  // It is fixed before the loop: after a redirect, messages still name the call as it was first
  // made.
  const QString where =
      QString::fromLatin1(call.method) + QLatin1Char(' ') + url.path(QUrl::FullyEncoded);
  QByteArray method = call.method;
  std::optional<QByteArray> body = std::move(call.body);

  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request(url);
    // Redirects are followed here, so the token never goes to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("X-Terminal-Platform", "windows");
    request.setRawHeader("X-Terminal-Type", "screen");
    if (withToken && tokenGoesTo(url, shared->origin)) {
      request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
      request.setRawHeader("Accept", "application/json");
    }
    request.setRawHeader("X-App-Version", version.toUtf8());
    if (call.staffId) request.setRawHeader("X-Staff-Id", call.staffId->toUtf8());
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");

    // Resumed from inside the reply's finished signal, so it is deleted later, not here.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        _start(*shared->client, request, method, body.value_or(QByteArray())));
    // Builds the exception without throwing it, so that `throw` stays visible at each use. It
    // reports the original method but the path of the current request, since `url` is captured by
    // reference. A status of 0 means that no answer is being reported.
    const auto fail = [&](Failure failure, const QString& what, int status,
                          std::optional<QString> serverMessage = std::nullopt) {
      return ApiRequestException(failure, where + QStringLiteral(": ") + what, status,
                                 QString::fromLatin1(call.method), url.path(QUrl::FullyEncoded),
                                 std::move(serverMessage));
    };
    // Set up before the wait, because both limits and the collected body must cover the whole
    // exchange; the body is later taken from the watchdog, not read from the reply.
    auto* watchdog = new ReplyWatchdog(reply.get(), shared->connectTimeout, shared->receiveTimeout);
    watchdog->limitBody(kMaxAnswerBytes);
    watchdog->collectBody();
    co_await reply.get();

    // The watchdog's verdicts come before the reply's own error, so a limit that ran out keeps its
    // own kind of failure instead of a general network text.
    if (watchdog->expired() == ReplyWatchdog::Expired::connect) {
      throw fail(Failure::connectTimeout, QStringLiteral("connect timed out"), 0);
    }
    if (watchdog->expired() == ReplyWatchdog::Expired::receive) {
      throw fail(Failure::receiveTimeout, QStringLiteral("no answer in time"), 0);
    }
    if (watchdog->expired() == ReplyWatchdog::Expired::tooLarge) {
      throw fail(Failure::connection, QStringLiteral("answer too large"), 0);
    }
    // A status and headers prove nothing about the body: after a success or a redirect, a
    // connection cut is a failure, or a 200 without its body would read as "no answer". An
    // error status is the answer itself (and Qt then reports either error, by timing).
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection closed halfway through a 200 is cut and fails here; the same close during a 500
    // goes on to the status check below. Without any status toInt() gives 0, and the validity test
    // in the next condition covers that case.
    const bool cut = _isTransportError(reply->error()) && statusAttribute.toInt() < 400;
    if (!statusAttribute.isValid() || cut) {
      Failure failure;
      // Must be a statement of its own: inside the call to fail(), `failure` could be copied
      // before _transportText has set it.
      const QString what = _transportText(*reply, *watchdog, failure);
      throw fail(failure, what, 0);
    }
    const int status = statusAttribute.toInt();
    QByteArray data = watchdog->body();

    const bool isRedirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status without a Location header is not followed; it falls through and fails as
    // an ordinary status outside 2xx.
    if (isRedirect && reply->hasRawHeader("Location")) {
      const QUrl next = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
      const bool downgrade = _isHttps(url) && !_isHttps(next);
      const bool webScheme =
          next.scheme() == QLatin1String("https") || next.scheme() == QLatin1String("http");
      // The body and the answer that marks rows as sent must stay with the salon server: its
      // own origin, or its host once upgraded to https.
      const bool sameServer = next.isValid() && tokenGoesTo(next, shared->origin);
      // `redirects` counts those already followed: the first is seen with 0 and the fifth with 4,
      // both within the limit, while a sixth is seen with 5 and refused.
      if (redirects >= kMaxRedirects || downgrade || !webScheme || !sameServer) {
        throw fail(Failure::redirect, QStringLiteral("redirect refused (HTTP %1)").arg(status),
                   status);
      }
      // A 303 turns a POST or PUT into a GET without a body; 301 and 302 do so only for a POST, so
      // a PUT stays a PUT. 307 and 308 repeat the method and body unchanged, which means a push is
      // sent again in full.
      if ((status == 303 && method != "HEAD") ||
          ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      url = next;
      continue;
    }
    // The body of an error answer is searched for the server's own message, which travels in the
    // exception beside the status; login and pairClaim decide by that status.
    if (status < 200 || status > 299) {
      throw fail(Failure::status, QStringLiteral("HTTP %1").arg(status), status,
                 PosApiAnswer::serverMessage(data));
    }
    // Moved: a copy left in this frame would keep a large body until the caller's end.
    co_return Fetched{std::move(data), where};
  }
}

// The usual path of a call: fetch, then decode. The body is moved from one step to the next so
// that no second holder keeps a large answer in memory, and the exceptions of both steps pass
// through untouched.
QCoro::Task<PosApiAnswer> _send(std::shared_ptr<PosApi::Shared> shared, Call call) {
  auto fetching = _fetch(std::move(shared), std::move(call));
  Fetched fetched = co_await fetching;
  auto decoding = _decodeOffLoop(std::move(fetched.body), std::move(fetched.where));
  PosApiAnswer answer = co_await decoding;
  co_return answer;
}

// None gives an empty query, and _fetch then adds no "?" at all; "a+b" gives "since=a%2Bb".
QString _sinceQuery(const std::optional<QString>& since) {
  return since ? QStringLiteral("since=") + _encoded(*since) : QString();
}

}  // namespace

// Refuses a URL without a host before the network client is created. `origin` is parsed once here
// and is what every request and redirect target is later compared with.
PosApi::PosApi(AppConfig config, TokenReader tokenReader, PosApiOptions options)
    : _config(std::move(config)), _shared(std::make_shared<Shared>()) {
  _shared->baseUrl = _config.baseUrl() + kApiPath;
  _shared->origin = QUrl(_shared->baseUrl);
  if (!_shared->origin.isValid() || _shared->origin.host().isEmpty()) {
    throw std::invalid_argument("the server URL has no host");
  }
  _shared->tokenReader = std::move(tokenReader);
  _shared->versionReader = std::move(options.versionReader);
  _shared->connectTimeout = options.connectTimeout;
  _shared->receiveTimeout = options.receiveTimeout;
  _shared->client = createHttpClient(std::move(options.trustStore));
}

PosApi::~PosApi() = default;

QString PosApi::baseUrl() const { return _shared->baseUrl; }

QCoro::Task<std::optional<QString>> PosApi::readToken() {
  // The local copy keeps the reader itself alive while its task runs, even if this object is
  // destroyed during the wait.
  auto shared = _shared;
  auto reading = shared->tokenReader();
  std::optional<QString> token = co_await reading;
  co_return token;
}

// Calls are named before they are awaited: inside a co_await expression GCC 12 destroys a braced
// temporary twice and never destroys a copied argument.

QCoro::Task<std::optional<PosApi::Json>> PosApi::login(Credentials credentials) {
  // Starts as an object, not a default Json, so that a body without entries is sent as {} and not
  // as null.
  Json body = Json::object();
  // Missing and empty credentials are left out altogether: with only a PIN given, the body holds
  // the single key "pin".
  const auto add = [&body](const char* key, const std::optional<QString>& value) {
    if (value && !value->isEmpty()) body[key] = value->toStdString();
  };
  add("pin", credentials.pin);
  add("email", credentials.email);
  add("password", credentials.password);
  Call call{"POST", QStringLiteral("/login"), {}, _jsonBody(body), {}};
  PosApiAnswer decoded;
  try {
    auto sent = _send(_shared, std::move(call));
    decoded = co_await sent;
  } catch (const ApiRequestException& error) {
    // The kind of failure is tested as well as the number, because a refused redirect also carries
    // a status. Any other failure, such as a 500 or a timeout, goes on to the caller and is not
    // taken for wrong credentials.
    if (error.failure() == Failure::status && (error.status() == 401 || error.status() == 422)) {
      co_return std::nullopt;
    }
    throw;
  }
  std::optional<Json> answer = std::move(decoded).signIn();
  co_return answer;
}

// Succeeds on any 2xx status, whatever the body holds. Connection failures and other statuses
// still reach the caller.
QCoro::Task<> PosApi::logout(qint64 staffId) {
  Json body = Json::object();
  body["staff_id"] = staffId;
  Call call{"POST", QStringLiteral("/logout"), {}, _jsonBody(body), {}};
  try {
    auto sent = _send(_shared, std::move(call));
    co_await sent;
  } catch (const InvalidDataException&) {
    // The answer is not read.
  }
}

// The only call that names the staff member in the X-Staff-Id header; without an id the header is
// absent. The POST has no body.
QCoro::Task<PosApi::Json> PosApi::heartbeat(std::optional<QString> staffId) {
  Call call{"POST", QStringLiteral("/heartbeat"), {}, {}, std::move(staffId)};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  // The accessor is called on a moved answer and may take its contents, so `decoded` must not be
  // read again afterwards.
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

QCoro::Task<PosApi::Json> PosApi::bootstrap() {
  Call call{"GET", QStringLiteral("/bootstrap"), {}, {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

// Without `since` the parameter is left out, not sent empty.
QCoro::Task<PosApi::Json> PosApi::catalogChanges(std::optional<QString> since) {
  Call call{"GET", QStringLiteral("/catalog/changes"), _sinceQuery(since), {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

QCoro::Task<PosApi::Json> PosApi::pull(std::optional<QString> since) {
  Call call{"GET", QStringLiteral("/sync/pull"), _sinceQuery(since), {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

// Goes around _send, which would parse the answer whole. The text is checked on the pool at any
// size, without the 64 KiB threshold. A body of the wrong shape throws InvalidDataException on the
// awaiting side, as in the other calls.
QCoro::Task<std::shared_ptr<JsonListText>> PosApi::pullText(std::optional<QString> since) {
  Call call{"GET", QStringLiteral("/sync/pull"), _sinceQuery(since), {}, {}};
  auto fetching = _fetch(_shared, std::move(call));
  Fetched fetched = co_await fetching;
  // The body is moved into the task and from there into the decoder, hence `mutable`: the task can
  // run only once, and no second copy of a long answer exists.
  auto reading = _onPool<std::shared_ptr<JsonListText>>(
      [body = std::move(fetched.body), where = std::move(fetched.where)]() mutable {
        return std::make_shared<JsonListText>(
            PosApiAnswer::decodeMapText(std::move(body), "orders", where));
      });
  std::shared_ptr<JsonListText> answer = co_await reading;
  co_return answer;
}

// Not a coroutine itself: the body is written before the task is returned, so an error while
// writing the JSON is thrown by the call and not by the await.
QCoro::Task<PosApi::Json> PosApi::push(Json operations) {
  Json body = Json::object();
  body["operations"] = std::move(operations);
  return pushBatch(_jsonBody(body));
}

// The text is neither parsed nor checked here; the caller must supply the complete object, not the
// bare list.
QCoro::Task<PosApi::Json> PosApi::pushBatch(QByteArray batch) {
  Call call{"POST", QStringLiteral("/sync/push"), {}, std::move(batch), {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).pushResults();
  co_return answer;
}

QCoro::Task<QString> PosApi::updateTicketNumberMode(QString mode) {
  Json body = Json::object();
  body["ticket_number_mode"] = mode.toStdString();
  Call call{"PUT", QStringLiteral("/settings"), {}, _jsonBody(body), {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  // `mode` is used again after the wait, which is why it is taken by value and only copied into
  // the body.
  QString settled = std::move(decoded).ticketNumberMode(mode);
  co_return settled;
}

QCoro::Task<PosApi::Json> PosApi::staffInfo(qint64 staffId) {
  Call call{"GET", QStringLiteral("/staff/") + QString::number(staffId), {}, {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json staff = std::move(decoded).staff();
  co_return staff;
}

QCoro::Task<PosApi::Json> PosApi::pairStart() {
  // Sends the two characters {} and so a JSON Content-Type, unlike the claim below, which has no
  // body.
  Call call{"POST", QStringLiteral("/pair"), {}, _jsonBody(Json::object()), {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

QCoro::Task<PosApi::Json> PosApi::pairStatus(QString uuid) {
  // Escaping turns a "/" in the id into "%2F", so the id stays a single path segment.
  Call call{"GET", QStringLiteral("/pair/") + _encoded(uuid), {}, {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

// A 409 is an expected state while pairing is under way, so it becomes none and the caller can ask
// again; every other failure is thrown. The token is only returned: requests carry it once the
// token reader supplies it.
QCoro::Task<std::optional<QString>> PosApi::pairClaim(QString uuid) {
  Call call{
      "POST", QStringLiteral("/pair/") + _encoded(uuid) + QStringLiteral("/claim"), {}, {}, {}};
  PosApiAnswer decoded;
  try {
    auto sent = _send(_shared, std::move(call));
    decoded = co_await sent;
  } catch (const ApiRequestException& error) {
    if (error.failure() == Failure::status && error.status() == 409) co_return std::nullopt;
    throw;
  }
  std::optional<QString> token = std::move(decoded).token();
  co_return token;
}

QCoro::Task<PosApi::Json> PosApi::printJobs() {
  Call call{"GET", QStringLiteral("/print-jobs"), {}, {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).mapOrEmpty();
  co_return answer;
}

// The page size is fixed at 5, so the third page is asked for with offset 10. The offset is sent
// as given, without a range check.
QCoro::Task<PosApi::Json> PosApi::recentPhoneNumbers(int offset) {
  Call call{"GET",
            QStringLiteral("/phone-numbers/recent"),
            QStringLiteral("limit=5&offset=%1").arg(offset),
            {},
            {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).mapOrEmpty();
  co_return answer;
}

QCoro::Task<PosApi::Json> PosApi::searchCustomers(QString text) {
  Call call{
      "GET", QStringLiteral("/customers/search"), QStringLiteral("q=") + _encoded(text), {}, {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).customers();
  co_return answer;
}

QCoro::Task<PosApi::Json> PosApi::mergeSessions(qint64 staffId, QList<qint64> sessionIds,
                                                bool keepOpen) {
  // An explicit array, so that an empty list is sent as [] and not as null. Ids keep their order,
  // and duplicates are sent too.
  Json ids = Json::array();
  for (const qint64 id : sessionIds) ids.push_back(id);
  Json body = Json::object();
  body["waiter_id"] = staffId;
  body["session_ids"] = std::move(ids);
  body["keep_open"] = keepOpen;
  Call call{"POST", QStringLiteral("/sessions/merge"), {}, _jsonBody(body), {}};
  auto sent = _send(_shared, std::move(call));
  PosApiAnswer decoded = co_await sent;
  Json answer = std::move(decoded).requiredMap();
  co_return answer;
}

}  // namespace corvanta
