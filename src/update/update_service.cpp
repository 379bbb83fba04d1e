/*
 * Asks the server's feed for releases, compares them with the installed version, and downloads an
 * installer that gets its final name only once its SHA-256 matches. Requests go through _get(),
 * which hands the body to a sink; a sink that stops the transfer makes _get() return normally, so
 * its callers check their own flags afterwards. download() lets one owner per file run
 * _downloadOwned(), which fills a part file, hashes it, renames it and writes a JSON sidecar.
 * downloadedArtifacts() later rebuilds the list from sidecars and file names.
 */
#include "update/update_service.h"

#include <openssl/crypto.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <array>
#include <limits>

#include "data/local/data_directory.h"
#include "net/api_request_exception.h"
#include "net/http_client_factory.h"
#include "net/reply_watchdog.h"
#include "platform/app_support_folder.h"
#include "platform/app_version.h"
#include "platform/process_launch.h"
#include "update/file_digest.h"

namespace corvanta {

namespace {

using Failure = ApiRequestException::Failure;

// Five redirects are followed, so one _get() sends at most six requests; a sixth redirect is
// refused.
constexpr int kMaxRedirects = 5;
// A feed answer is a few releases; anything larger is not read into memory.
constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;
constexpr qint64 kReadBuffer = 1024 * 1024;

bool _isWebUrl(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The coroutine is resumed from within the reply's finished signal, where deleting the reply
// directly would pull it from under its own code. deleteLater() waits for the event loop.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
  }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// What the body of a final (not redirected) answer goes to: called with the reply whenever
// bytes may be waiting; returns false to stop the transfer.
using BodySink = std::function<bool(QNetworkReply& reply, int status)>;

struct GetRequest {
  QUrl url;
  std::chrono::milliseconds receiveTimeout;
  QList<std::pair<QByteArray, QByteArray>> headers;
};

// The label for error messages: it carries the path, but neither the host nor the query.
QString _where(const QUrl& url) { return QStringLiteral("GET ") + url.path(QUrl::FullyEncoded); }

// One GET, redirects followed by hand (http and https only, never from https to http), the body
// handed to `sink` as it arrives. Gives the final status; throws ApiRequestException for a
// transport failure or a status outside 200-299.
QCoro::Task<int> _get(std::shared_ptr<UpdateService::Shared> shared, GetRequest get, BodySink sink);

}  // namespace

// Held by shared pointer, so that a running _get() keeps the network client alive even when the
// service that started it is destroyed.
struct UpdateService::Shared {
  std::unique_ptr<QNetworkAccessManager> client;
  UpdateTimeouts timeouts;
  UpdateLimits limits;  // its guarded folder always named
};

namespace {

// This frame ends inside the reply's own finished signal. Were it the last hold on the client,
// the client would delete the reply while the reply's code is still running: the hold is let go
// once control is back in the event loop. Posted to the application itself, so that it is let go
// with the application if no loop runs again.
struct HoldUntilIdle {
  std::shared_ptr<UpdateService::Shared> shared;
  ~HoldUntilIdle() {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no loop to post to, and the hold is simply dropped with
    // this object.
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [held = std::move(shared)] {}, Qt::QueuedConnection);
  }
};

QCoro::Task<int> _get(std::shared_ptr<UpdateService::Shared> shared, GetRequest get,
                      BodySink sink) {
  // Declared before the replies, so it is destroyed after them: the client is still there when a
  // reply is handed to deleteLater().
  const HoldUntilIdle hold{shared};
  QUrl url = get.url;
  for (int redirects = 0;; ++redirects) {
    const QString where = _where(url);
    if (!_isWebUrl(url)) {
      throw ApiRequestException(Failure::connection, where + QStringLiteral(": address refused"), 0,
                                QStringLiteral("GET"), url.path());
    }
    QNetworkRequest request(url);
    // Qt has to hand a redirect back unfollowed, so that the checks further down see each target
    // before it is requested.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : get.headers) request.setRawHeader(name, value);
    ReplyPtr reply(shared->client->get(request));
    // Limits what Qt buffers for this reply, so a slow sink holds the transfer back instead of
    // letting the body pile up in memory.
    reply->setReadBufferSize(kReadBuffer);
    auto* watchdog = new ReplyWatchdog(reply.get(), shared->timeouts.connect, get.receiveTimeout);
    bool stopped = false;
    const auto statusOf = [](QNetworkReply& r) {
      return r.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    const auto drain = [&] {
      QNetworkReply& r = *reply;
      const int status = statusOf(r);
      // Status 0 means that no status line has been seen yet. The bytes then stay in the reply for
      // a later call.
      if (stopped || status == 0) return;
      if (status < 200 || status > 299) {
        // Redirect and error bodies are not kept.
        r.skip(r.bytesAvailable());
        return;
      }
      if (!sink(r, status)) {
        stopped = true;
        r.abort();
      }
    };
    const QMetaObject::Connection reading =
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    co_await reply.get();
    // The slot refers to locals of this loop pass, so it is cut off before they go. Bytes that
    // came with the end of the reply may still be unread, and one last drain() takes them.
    QObject::disconnect(reading);
    if (!stopped && reply->bytesAvailable() > 0) drain();
    // A sink's stop aborts the reply, which then carries an error of its own. Returning here keeps
    // that from being reported as a connection failure; the caller knows from its own flags why it
    // stopped.
    if (stopped) co_return statusOf(*reply);

    const auto fail = [&](Failure failure, const QString& what, int status) {
      return ApiRequestException(failure, where + QStringLiteral(": ") + what, status,
                                 QStringLiteral("GET"), url.path(QUrl::FullyEncoded));
    };
    // The timeouts are asked before the reply's own error, so that they keep their own failure
    // kinds and do not end up as a general connection failure.
    if (watchdog->expired() == ReplyWatchdog::Expired::connect) {
      throw fail(Failure::connectTimeout, QStringLiteral("connect timed out"), 0);
    }
    if (watchdog->expired() == ReplyWatchdog::Expired::receive) {
      throw fail(Failure::receiveTimeout, QStringLiteral("no answer in time"), 0);
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    // A cut after a success or a redirect is a failure; an error status stays the answer.
    const bool transport = reply->error() != QNetworkReply::NoError &&
                           (reply->error() < QNetworkReply::ContentAccessDenied ||
                            reply->error() >= QNetworkReply::ProtocolUnknownError);
    if (!statusAttribute.isValid() || (transport && status < 400)) {
      const Failure failure = reply->error() == QNetworkReply::SslHandshakeFailedError
                                  ? Failure::tls
                                  : Failure::connection;
      throw fail(failure, reply->errorString(), 0);
    }
    const bool isRedirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (isRedirect && reply->hasRawHeader("Location")) {
      const QUrl next = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
      const bool downgrade =
          url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
      // Once a chain has reached https it has to stay there; a chain that began with http may move
      // up. The new target gets the same request headers, including a Range.
      if (redirects >= kMaxRedirects || downgrade || !_isWebUrl(next)) {
        throw fail(Failure::redirect, QStringLiteral("redirect refused (HTTP %1)").arg(status),
                   status);
      }
      url = next;
      continue;
    }
    // This also catches a redirect status that came without a Location header.
    if (status < 200 || status > 299) {
      throw fail(Failure::status, QStringLiteral("HTTP %1").arg(status), status);
    }
    co_return status;
  }
}

// The body of a feed answer, or nothing for a 404.
QCoro::Task<std::optional<Json>> _feed(std::shared_ptr<UpdateService::Shared> shared, QUrl url) {
  auto body = std::make_shared<QByteArray>();
  bool tooLarge = false;
  BodySink sink = [body, &tooLarge](QNetworkReply& reply, int) {
    body->append(reply.readAll());
    // Tested after the append, so the body can pass the limit by what one call delivers before the
    // transfer is stopped.
    if (body->size() > kMaxFeedBytes) tooLarge = true;
    return !tooLarge;
  };
  GetRequest get{
      url, shared->timeouts.feed, {{"Cache-Control", "no-cache"}, {"Accept", "application/json"}}};
  try {
    auto getting = _get(shared, get, sink);
    co_await getting;
  } catch (const ApiRequestException& error) {
    if (error.failure() == Failure::status && error.status() == 404) co_return std::nullopt;
    throw;
  }
  // The stopped transfer ended without an exception, so without this test the cut body would go to
  // the parser.
  if (tooLarge) throw InvalidDataException(_where(url) + QStringLiteral(": answer too large"));
  std::optional<Json> json = parseBoundedJson(*body);
  co_return json ? std::move(*json) : Json();
}

// One download per installer file at a time: a second caller waits for the first's result.
struct InFlight {
  QPromise<void> promise;
  QFuture<void> future;
  QString result;
  QString digest;  // the one the owner's release expects
  std::exception_ptr error;
  std::vector<UpdateService::Progress> listeners;
  std::optional<double> last;
  void progress(double value) {
    last = value;
    for (const auto& listener : listeners) {
      if (listener) listener(value);
    }
  }
};

// Shared by the whole process and keyed by the installer's path, so two services with the same
// download folder also share one transfer.
QHash<QString, std::shared_ptr<InFlight>>& _inFlight() {
  static QHash<QString, std::shared_ptr<InFlight>> downloads;
  return downloads;
}

// A file that is already gone counts as success; one that exists and cannot be deleted throws.
void _removeIfPresent(const QString& path) {
  if (QFileInfo::exists(path) && !QFile::remove(path)) {
    throw FileSystemException(QStringLiteral("cannot delete ") + path);
  }
}

// A missing file has length 0, which lets a download without a part file start at offset 0.
qint64 _lengthOf(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

// Gives -1 when the disk cannot be asked, which PartWriter takes as no restriction.
qint64 _freeSpaceOf(const QString& folder) {
  const QStorageInfo disk(folder);
  return disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
}

}  // namespace

UpdateEnvironment UpdateEnvironment::system() {
  const AppVersion program = AppVersion::current();
  QString folder = appSupportFolderPath();
  // No user folder from the platform: the application's own data folder still keeps them.
  if (folder.isEmpty()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  }
  UpdateEnvironment environment{QString::fromStdString(program.version),
                                QString::number(program.build), folder, std::nullopt};
  try {
    environment.limits.guardedFolder = dataDirectory();
  } catch (const FileSystemException&) {
    // No data folder: the download folder's disk is guarded instead.
  }
  return environment;
}

// Fills the gaps in the limits once: an unnamed guarded folder becomes the download folder, and a
// missing free-space function becomes the real one. PartWriter calls that function without testing
// it.
UpdateService::UpdateService(QString serverUrl, UpdateEnvironment environment)
    : _serverUrl(std::move(serverUrl)),
      _environment(std::move(environment)),
      _shared(std::make_shared<Shared>()) {
  _shared->client = createHttpClient(_environment.trustStore);
  _shared->timeouts = _environment.timeouts;
  _shared->limits = _environment.limits;
  if (_shared->limits.guardedFolder.isEmpty()) {
    _shared->limits.guardedFolder = _environment.downloadFolder;
  }
  if (!_shared->limits.freeSpace) _shared->limits.freeSpace = _freeSpaceOf;
}

UpdateService::~UpdateService() = default;

QString UpdateService::_base() const {
  QString base = _serverUrl;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

// An answer without a text "version" means no update, not an error. A version alone does not mean
// it is newer; isNewer() decides that.
QCoro::Task<std::optional<AppRelease>> UpdateService::check() {
  const QUrl url(_base() + QStringLiteral("/api/v1/apps/") + config().appId +
                 QStringLiteral("/windows/update"));
  auto reading = _feed(_shared, url);
  const std::optional<Json> body = co_await reading;
  if (!body || !body->is_object()) co_return std::nullopt;
  const auto version = body->find("version");
  if (version == body->end() || !version->is_string()) co_return std::nullopt;
  AppRelease release = AppRelease::fromJson(*body);
  co_return release;
}

QCoro::Task<QList<AppRelease>> UpdateService::history() {
  const QUrl url(_base() + QStringLiteral("/api/v1/apps/") + config().appId +
                 QStringLiteral("/windows/releases"));
  auto reading = _feed(_shared, url);
  const std::optional<Json> body = co_await reading;
  QList<AppRelease> releases;
  if (!body || !body->is_object()) co_return releases;
  const Json* list = presentMember(*body, "releases");
  if (!list) co_return releases;
  if (!list->is_array()) throw InvalidDataException(QStringLiteral("releases: not a list"));
  for (const Json& entry : *list) {
    // Entries that are not objects are skipped, while a "releases" value that is not a list fails
    // the whole call.
    if (entry.is_object()) releases.append(AppRelease::fromJson(entry));
  }
  co_return releases;
}

// A cleaned version text of "1.4.2+87" gives version 1.4.2 and build 87. Without a readable number
// after the plus sign the separate build text is used, and failing that the build stays 0, which
// isNewer() treats as unknown.
InstalledVersion UpdateService::currentVersion() const {
  const QStringList parts = AppRelease::_cleanVersion(_environment.versionText).split('+');
  InstalledVersion installed{parts.value(0), 0};
  bool ok = false;
  if (parts.size() >= 2) {
    const qlonglong build = parts[1].toLongLong(&ok, 10);
    if (ok) installed.build = build;
  }
  if (!ok) {
    const qlonglong build = _environment.buildText.trimmed().toLongLong(&ok, 10);
    if (ok) installed.build = build;
  }
  return installed;
}

// Cuts off the build after "+" and keeps the digits of each dotted piece: "v1.10.0+7" gives 1, 10,
// 0. A piece without digits, or with a number too large for 64 bits, counts as 0.
QList<int64_t> UpdateService::_parts(const QString& version) {
  QList<int64_t> parts;
  const QString head = version.section(QLatin1Char('+'), 0, 0);
  for (const QString& piece : head.split(QLatin1Char('.'))) {
    QString digits;
    for (const QChar ch : piece) {
      if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) digits += ch;
    }
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    parts.append(ok ? value : 0);
  }
  return parts;
}

// Compares number by number, so 1.10 is above 1.9, which a text comparison would get wrong. The
// shorter list is filled up with zeros: 1.2 equals 1.2.0.
int UpdateService::_compare(const QString& first, const QString& second) {
  const QList<int64_t> a = _parts(first);
  const QList<int64_t> b = _parts(second);
  for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int64_t x = a.value(i, 0);
    const int64_t y = b.value(i, 0);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

bool UpdateService::isNewer(const AppRelease& release, const InstalledVersion& installed) {
  const int order = _compare(release.version, installed.version);
  if (order != 0) return order > 0;
  // The build decides between equal versions, and only when both builds are known. Otherwise the
  // same version would be offered again.
  return release.buildNumber > 0 && installed.build > 0 && installed.build < release.buildNumber;
}

// Creates the folder when needed, so even asking artifactFile() for a path has that effect.
QString UpdateService::_downloadDirectory() const {
  QDir().mkpath(_environment.downloadFolder);
  return _environment.downloadFolder;
}

// Turns characters outside ASCII letters, digits, ".", "_" and "-" into "_", so "1.4.2+87" becomes
// "1.4.2_87". Slashes go too, which keeps the name inside the download folder.
QString UpdateService::_safeName(const QString& text) {
  QString safe = text;
  for (QChar& ch : safe) {
    const char16_t c = ch.unicode();
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '_' || c == '-';
    if (!keep) ch = QLatin1Char('_');
  }
  return safe;
}

QString UpdateService::_extensionFor(const QString& url) {
  const QUrl parsed(url);
  // Just the last path segment is looked at, so a query after the file name does not hide the
  // extension. An invalid address or an unlisted extension gives ".exe".
  const QString segment =
      parsed.isValid() ? parsed.path().section(QLatin1Char('/'), -1) : QString();
  if (segment.endsWith(QLatin1String(".tar.gz"))) return QStringLiteral(".tar.gz");
  if (segment.endsWith(QLatin1String(".apk"))) return QStringLiteral(".apk");
  return QStringLiteral(".exe");
}

QString UpdateService::_basename(const QString& path) {
  const qsizetype slash =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(slash + 1);
}

// The path follows from the display version and the address's extension alone. It is also the key
// for running downloads, so two releases that agree in both share one file, whatever their digests
// are.
QString UpdateService::artifactFile(const AppRelease& release) const {
  return QDir(_downloadDirectory())
      .filePath(config().filePrefix + QLatin1Char('-') + _safeName(release.displayVersion()) +
                _extensionFor(release.url));
}

std::optional<QString> UpdateService::_digestNow(const QString& file) {
  std::unique_ptr<HeldFile> held = HeldFile::open(file);
  if (!held) return std::nullopt;
  return sha256Hex(*held);
}

// Hashes on a pool thread so that the event loop keeps running. The job has its own copy of the
// path and calls a static method, so it does not touch the service.
QCoro::Task<std::optional<QString>> UpdateService::_digest(QString file) {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  QFuture<std::optional<QString>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, file] {
    promise->addResult(_digestNow(file));
    // As for every OpenSSL call on a pool thread: its per-thread state goes back now.
    OPENSSL_thread_stop();
    promise->finish();
  });
  co_await future;
  std::optional<QString> digest = future.result();
  co_return digest;
}

QCoro::Task<bool> UpdateService::verify(QString file, AppRelease release) {
  const QString expected = release.expectedDigest();
  if (expected.isEmpty() || !QFileInfo(file).isFile()) co_return false;
  auto hashing = _digest(file);
  const std::optional<QString> digest = co_await hashing;
  // The comparison is exact: the release's digest has to be in lower-case hex, as sha256Hex()
  // writes it. A file that could not be read has no digest and does not match.
  co_return digest&&* digest == expected;
}

// A quick look that compares the size, if the release names one, but does not hash. For the
// content, verify() has to be asked.
std::optional<QString> UpdateService::existingArtifact(const AppRelease& release) const {
  const QString file = artifactFile(release);
  const QFileInfo info(file);
  if (!info.isFile()) return std::nullopt;
  if (release.size > 0 && info.size() != release.size) return std::nullopt;
  return file;
}

QCoro::Task<QString> UpdateService::download(AppRelease release, Progress onProgress) {
  const QString file = artifactFile(release);
  QHash<QString, std::shared_ptr<InFlight>>& downloads = _inFlight();
  // No await lies between this lookup and the insert below, so a second call on the same thread
  // cannot slip in and become another owner.
  if (std::shared_ptr<InFlight> running = downloads.value(file)) {
    // A caller who joins late learns at once how far the transfer is.
    if (onProgress && running->last) onProgress(*running->last);
    running->listeners.push_back(std::move(onProgress));
    QFuture<void> future = running->future;
    co_await future;
    if (running->error) std::rethrow_exception(running->error);
    // The same file name under another digest (the feed changed meanwhile) is checked again.
    // Named first: g++ 12 mishandles a temporary in the condition of a block that awaits.
    const QString expected = release.expectedDigest();
    if (running->digest != expected) {
      auto verifying = verify(running->result, release);
      const bool verified = co_await verifying;
      if (!verified) throw UpdateException(kShaMismatch);
    }
    co_return QString(running->result);
  }
  auto running = std::make_shared<InFlight>();
  running->future = running->promise.future();
  running->promise.start();
  running->listeners.push_back(std::move(onProgress));
  running->digest = release.expectedDigest();
  downloads.insert(file, running);
  try {
    Progress report = [running](double value) { running->progress(value); };
    auto downloading = _downloadOwned(std::move(release), std::move(report));
    running->result = co_await downloading;
  } catch (...) {
    // Kept instead of thrown at once, since the entry must be removed and the promise finished on
    // failure too; otherwise the waiters would never resume.
    running->error = std::current_exception();
  }
  // Removed before the promise is finished, so a waiter that calls download() again on resuming
  // starts a new transfer and does not join the ended one.
  _inFlight().remove(file);
  running->promise.finish();
  if (running->error) std::rethrow_exception(running->error);
  co_return QString(running->result);
}

namespace {

// The free space is asked again after this much was written, and whenever the last answer
// leaves no margin for the next chunk.
constexpr qint64 kFreeSpaceRecheck = 8 * 1024 * 1024;

// Writes the answer into the part file as it arrives, never past a known size, the cap of an
// unsized release, or the free-space floor of the guarded disk.
struct PartWriter {
  QString path;
  qint64 offset = 0;
  qint64 size = 0;  // the release's announced size, 0 when unknown
  bool resuming = false;
  UpdateService::Progress onProgress;
  UpdateLimits limits;

  std::unique_ptr<QFile> file;
  qint64 received = 0;
  qint64 total = 0;
  bool overflow = false;
  bool lowSpace = false;
  bool writeFailed = false;
  bool asked = false;
  qint64 freeAtLastAsk = -1;  // below 0: the disk could not be asked, and holds nothing back
  qint64 writtenSinceAsk = 0;

  qint64 limit() const { return limits.limitFor(size); }

  // Counts what was written since the last answer, to avoid asking the disk for each chunk. With a
  // floor of 500 MiB, an answer of 505 and 4 written, one more MiB leaves exactly 500 and passes.
  // The next would leave 499, so the disk is asked again, and the chunk is refused only if the new
  // answer is too small as well.
  bool roomFor(qint64 bytes) {
    const auto enough = [&] {
      return freeAtLastAsk < 0 || freeAtLastAsk - writtenSinceAsk - bytes >= limits.freeSpaceFloor;
    };
    if (!asked || writtenSinceAsk >= kFreeSpaceRecheck || !enough()) {
      freeAtLastAsk = limits.freeSpace(limits.guardedFolder);
      asked = true;
      writtenSinceAsk = 0;
    }
    if (!enough()) return false;
    writtenSinceAsk += bytes;
    return true;
  }

  bool accept(QNetworkReply& reply, int status) {
    // The file is opened at the first bytes of a good answer, so an HTTP error or a failed
    // connection leaves an earlier part untouched.
    if (!file) {
      if (resuming && status != 206) {  // the range was ignored: start over
        resuming = false;
        offset = 0;
      }
      bool ok = false;
      const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
      // For a resumed transfer Content-Length covers just the rest: offset 300 and length 700 make
      // a total of 1000. The offset was set back above if the server sent the whole file. A total
      // of 0 means unknown, and no progress is reported.
      total = size > 0 ? size : offset + (ok && length > 0 ? length : 0);
      file = std::make_unique<QFile>(path);
      if (!file->open(resuming ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        writeFailed = true;
        return false;
      }
    }
    for (;;) {
      QByteArray chunk = reply.read(kReadBuffer);
      if (chunk.isEmpty()) break;
      // Tested before the write, so the part never grows past the limit. With a limit of 1000, an
      // offset of 300 and 600 received, a chunk of 101 bytes is refused.
      if (offset + received + chunk.size() > limit()) {
        overflow = true;
        return false;
      }
      if (!roomFor(chunk.size())) {
        lowSpace = true;
        return false;
      }
      if (file->write(chunk) != chunk.size()) {
        writeFailed = true;
        return false;
      }
      received += chunk.size();
      if (total >= 1 && onProgress) {
        onProgress(std::clamp(double(offset + received) / double(total), 0.0, 1.0));
      }
    }
    return true;
  }
};

QCoro::Task<> _downloadToPart(std::shared_ptr<UpdateService::Shared> shared, AppRelease release,
                              QString part, qint64 offset, UpdateService::Progress onProgress) {
  if (offset < 1) offset = 0;
  auto writer = std::make_shared<PartWriter>();
  writer->path = part;
  writer->offset = offset;
  writer->size = release.size;
  writer->resuming = offset > 0;
  writer->onProgress = std::move(onProgress);
  writer->limits = shared->limits;
  // Ranges count the bytes of the file itself, not of a compressed form.
  GetRequest get{QUrl(release.url), shared->timeouts.download, {{"Accept-Encoding", "identity"}}};
  // An offset of 300 sends "bytes=300-", which asks for everything from the 301st byte on.
  if (offset > 0) get.headers.append({"Range", "bytes=" + QByteArray::number(offset) + "-"});
  BodySink sink = [writer](QNetworkReply& reply, int status) {
    return writer->accept(reply, status);
  };
  try {
    auto getting = _get(shared, get, sink);
    co_await getting;
  } catch (const ApiRequestException& error) {
    if (writer->file) writer->file->close();
    // 416 means the server has nothing at that offset, so the same part would fail the same way
    // again. It is removed and the next attempt starts at zero. After other failures the part
    // stays and can be resumed.
    if (offset > 0 && error.failure() == Failure::status && error.status() == 416) {
      QFile::remove(part);
    }
    throw;
  }
  // Closed before the checks below, since Windows does not delete an open file and the part is
  // hashed and renamed afterwards.
  if (writer->file) {
    writer->file->flush();
    writer->file->close();
  }
  if (writer->overflow) {
    QFile::remove(part);
    throw UpdateException(
        release.size > 0
            ? QStringLiteral("Download larger than its announced size")
            : QStringLiteral("Download larger than %1 MiB").arg(writer->limit() / (1024 * 1024)));
  }
  if (writer->lowSpace) {
    // The disk that keeps the sales comes first: what arrived is given back to it.
    QFile::remove(part);
    throw UpdateException(kLowDiskSpace);
  }
  if (writer->writeFailed) {
    throw FileSystemException(QStringLiteral("cannot write ") + part);
  }
  // The sink opens the file when it is first called, so no file after a successful answer means
  // that no body came.
  if (!writer->file) throw UpdateException(kEmptyUpdateResponse);
}

}  // namespace

QCoro::Task<QString> UpdateService::_downloadOwned(AppRelease release, Progress onProgress) {
  const QString expected = release.expectedDigest();
  // Without a digest the result could never be accepted, so nothing is requested.
  if (expected.isEmpty()) throw UpdateException(kShaMismatch);
  if (!_isWebUrl(QUrl(release.url))) {
    throw ApiRequestException(Failure::connection, QStringLiteral("download address refused"), 0,
                              QStringLiteral("GET"), {});
  }
  const QString file = artifactFile(release);
  const QString part = file + QStringLiteral(".part");
  // An installer already in place is used again if its content still matches, with no transfer at
  // all. If it does not match, it is deleted and fetched anew.
  if (QFileInfo::exists(file)) {
    auto hashing = _digest(file);
    const std::optional<QString> digest = co_await hashing;
    if (digest && *digest == expected) {
      if (onProgress) onProgress(1.0);
      co_return QString(file);
    }
    _removeIfPresent(file);
  }
  qint64 offset = _lengthOf(part);
  // A part longer than the release, or than any unsized download may grow, starts over.
  const qint64 limit = _shared->limits.limitFor(release.size);
  if (offset > limit) {
    _removeIfPresent(part);
    offset = 0;
  }
  // For a size of 1000, a part of 400 bytes resumes at 400, while one of 1000 skips the transfer
  // and goes straight to the hash. With no known size the server is always asked.
  if (release.size <= 0 || offset < release.size) {
    auto fetching = _downloadToPart(_shared, release, part, offset, onProgress);
    co_await fetching;
  }
  // Hashes the whole part, including bytes from an earlier run, which may belong to another
  // release under the same file name. On a mismatch the part goes, or later attempts would build
  // on the wrong bytes.
  auto hashing = _digest(part);
  const std::optional<QString> digest = co_await hashing;
  if (!digest || *digest != expected) {
    QFile::remove(part);
    throw UpdateException(kShaMismatch);
  }
  // QFile::rename() does not overwrite, so the target has to be free. The rename comes after the
  // digest check, and a crash before the sidecar is written leaves an installer that
  // downloadedArtifacts() can still list by its name.
  _removeIfPresent(file);
  if (!QFile::rename(part, file)) throw FileSystemException(QStringLiteral("cannot move ") + part);
  _writeSidecar(file, release);
  if (onProgress) onProgress(1.0);
  co_return QString(file);
}

void UpdateService::_writeSidecar(const QString& file, const AppRelease& release) const {
  Json sidecar = objectWithRoom(3);
  sidecar["release"] = release.toJson();
  sidecar["downloaded_at"] =
      utf8(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  sidecar["size"] = _lengthOf(file);
  // Written aside and renamed, so a crash never leaves half a sidecar.
  QSaveFile out(_sidecarFor(file));
  if (!out.open(QIODevice::WriteOnly)) {
    throw FileSystemException(QStringLiteral("cannot write ") + _sidecarFor(file));
  }
  // The result of the write is not needed here: QSaveFile remembers a write error, and commit()
  // then fails and leaves the old sidecar as it was.
  out.write(QByteArray::fromStdString(sidecar.dump()));
  if (!out.commit()) throw FileSystemException(QStringLiteral("cannot write ") + out.fileName());
}

std::optional<DownloadedArtifact> UpdateService::_artifactFromSidecar(
    const QString& sidecar) const {
  QFile input(sidecar);
  // A sidecar is a few hundred bytes; a large file there is not one of ours.
  if (input.size() > kMaxFeedBytes || !input.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = input.readAll();
  const std::optional<Json> parsed = parseBoundedJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  const auto release = json.find("release");
  if (release == json.end() || !release->is_object()) return std::nullopt;
  // Takes off ".json", so "x.exe.json" describes "x.exe". A sidecar whose installer is gone is not
  // listed.
  const QString file = sidecar.chopped(5);
  if (!QFileInfo(file).isFile()) return std::nullopt;
  try {
    return DownloadedArtifact{AppRelease::fromJson(*release), file, _lengthOf(file)};
  } catch (const InvalidDataException&) {
    // One unusable sidecar is left out of the list and does not make the whole listing fail.
    return std::nullopt;
  }
}

std::optional<DownloadedArtifact> UpdateService::_inferredArtifact(const QString& file) const {
  const QString prefix = config().filePrefix + QLatin1Char('-');
  // Relies on the caller having checked that the name starts with the prefix.
  QString rest = _basename(file).mid(prefix.size());
  bool matched = false;
  for (const char* extension : {".tar.gz", ".apk", ".exe"}) {
    if (rest.endsWith(QLatin1String(extension))) {
      rest.chop(qsizetype(qstrlen(extension)));
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  // Both "lumivo-1.4.2.exe" and "lumivo-update-1.4.2.exe" give version 1.4.2. Such a release has
  // no digest or address, as the name does not tell them.
  if (rest.startsWith(QLatin1String("update-"))) rest.remove(0, 7);
  if (rest.isEmpty()) return std::nullopt;
  AppRelease release;
  release.application = config().appId;
  release.platform = QStringLiteral("windows");
  release.version = rest;
  return DownloadedArtifact{release, file, 0};
}

// Lists an installer once: through its sidecar if there is one, otherwise through its name.
// Unfinished ".part" files are left out, and a missing folder gives an empty list without being
// created.
QCoro::Task<QList<DownloadedArtifact>> UpdateService::downloadedArtifacts() {
  QList<DownloadedArtifact> artifacts;
  const QDir folder(_environment.downloadFolder);
  if (!folder.exists()) co_return artifacts;
  const QString prefix = config().filePrefix + QLatin1Char('-');
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString path = entry.filePath();
    const QString name = _basename(path);
    if (!name.startsWith(prefix)) continue;
    if (name.endsWith(QLatin1String(".json"))) {
      if (std::optional<DownloadedArtifact> artifact = _artifactFromSidecar(path)) {
        artifacts.append(std::move(*artifact));
      }
      continue;
    }
    if (name.endsWith(QLatin1String(".part"))) continue;
    if (QFileInfo::exists(_sidecarFor(path))) continue;
    if (std::optional<DownloadedArtifact> artifact = _inferredArtifact(path)) {
      artifacts.append(std::move(*artifact));
    }
  }
  // Newest version first. The sort is stable, so equal versions stay in the order of their file
  // names.
  std::stable_sort(artifacts.begin(), artifacts.end(),
                   [](const DownloadedArtifact& a, const DownloadedArtifact& b) {
                     return _compare(a.release.version, b.release.version) > 0;
                   });
  co_return artifacts;
}

// Leaves the sidecar where it is; without its installer, downloadedArtifacts() ignores it.
void UpdateService::deleteArtifactFile(const QString& file) { _removeIfPresent(file); }

// The installer goes first. If it cannot be deleted, the exception leaves the sidecar in place,
// and the installer is still listed with its full release data.
void UpdateService::deleteArtifact(const DownloadedArtifact& artifact) {
  _removeIfPresent(artifact.file);
  _removeIfPresent(_sidecarFor(artifact.file));
  _removeIfPresent(artifact.file + QStringLiteral(".part"));
}

}  // namespace corvanta
