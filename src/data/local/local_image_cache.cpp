#include "data/local/local_image_cache.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/errors.h"
#include "data/local/data_directory.h"

namespace corvanta {

namespace {

using Result = std::optional<QString>;

const QLatin1String kNoExtension(".img");
constexpr qsizetype kMaxExtensionLetters = 10;

// Resolved URL -> the pending result of its download, while it runs.
QHash<QString, QFuture<Result>>& _inFlight() {
  static QHash<QString, QFuture<Result>> inFlight;
  return inFlight;
}

// Only a plain extension may reach a file name: the URL comes from the server.
bool _isSafeExtension(const QString& extension) {
  if (extension.size() < 2 || extension.size() > 1 + kMaxExtensionLetters) return false;
  if (extension[0] != u'.') return false;
  for (qsizetype i = 1; i < extension.size(); ++i) {
    const char16_t c = extension[i].unicode();
    const bool alnum =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!alnum) return false;
  }
  return true;
}

// Replaces an existing target on every platform, unlike QFile::rename.
bool _replaceFile(const QString& from, const QString& to) {
  std::error_code error;
  std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                          std::filesystem::path(to.toStdU16String()), error);
  return !error;
}

struct DeleteLater {
  void operator()(QNetworkReply* reply) const {
    reply->disconnect();
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
};

// Ends the in-flight entry and hands the result to every waiter, however the download ended.
class InFlightEntry {
 public:
  explicit InFlightEntry(QString url) : _url(std::move(url)) {
    _promise.start();
    _inFlight().insert(_url, _promise.future());
  }
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;
  ~InFlightEntry() { finish(std::nullopt); }

  void finish(const Result& result) {
    if (_finished) return;
    _finished = true;
    _inFlight().remove(_url);
    _promise.addResult(result);
    _promise.finish();
  }

 private:
  QString _url;
  QPromise<Result> _promise;
  bool _finished = false;
};

// A file used again is marked so at most this often: marking is a write.
constexpr qint64 kUsedMarkSeconds = 3600;

// The folder's size as last counted plus what was stored since, so that a folder under its
// cap is not listed after every download.
struct FolderSize {
  std::mutex lock;
  QString folder;
  qint64 bytes = -1;  // unknown
  bool trimming = false;
  bool again = false;  // a file was stored while the trim ran
};

FolderSize& _folderSize() {
  static FolderSize size;
  return size;
}

// Counts a stored file and trims the folder on a pool thread once it may be over its cap.
void _stored(const QString& target, qint64 size, qint64 maxBytes) {
  const QString folder = QFileInfo(target).absolutePath();
  FolderSize& known = _folderSize();
  {
    const std::lock_guard<std::mutex> hold(known.lock);
    if (known.folder != folder) {
      known.folder = folder;
      known.bytes = -1;
    }
    if (known.bytes >= 0) {
      known.bytes += size;
      if (known.bytes <= maxBytes) return;
    }
    if (known.trimming) {
      known.again = true;
      return;
    }
    known.trimming = true;
  }
  QThreadPool::globalInstance()->start([folder, target, maxBytes] {
    FolderSize& known = _folderSize();
    for (;;) {
      const qint64 left = LocalImageCache::trimFolder(folder, maxBytes, target);
      const std::lock_guard<std::mutex> hold(known.lock);
      if (known.again) {
        known.again = false;
        continue;
      }
      known.trimming = false;
      if (known.folder == folder) known.bytes = left;
      return;
    }
  });
}

bool _servedAsImage(const QNetworkReply& reply) {
  const QString type = reply.header(QNetworkRequest::ContentTypeHeader).toString().trimmed();
  return type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

}  // namespace

std::optional<QByteArray> LocalImageCache::imageFormatOf(const QByteArray& head) {
  if (head.startsWith("\x89PNG\r\n\x1a\n")) return QByteArray("png");
  if (head.startsWith("\xff\xd8\xff")) return QByteArray("jpeg");
  if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return QByteArray("gif");
  if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
    return QByteArray("webp");
  }
  return std::nullopt;
}

qint64 LocalImageCache::trimFolder(const QString& folder, qint64 maxBytes, const QString& keep) {
  QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Time);
  qint64 total = 0;
  for (const QFileInfo& file : files) total += file.size();
  const QString kept = QFileInfo(keep).absoluteFilePath();
  // Sorted newest first: the oldest go from the back.
  for (auto file = files.crbegin(); file != files.crend() && total > maxBytes; ++file) {
    // A download under way finishes into its own file.
    if (file->absoluteFilePath() == kept || file->fileName().endsWith(QLatin1String(".tmp"))) {
      continue;
    }
    if (QFile::remove(file->absoluteFilePath())) total -= file->size();
  }
  return total;
}

QString LocalImageCache::directory() {
  const QString folder = dataDirectory() + QStringLiteral("/images");
  if (!QDir().mkpath(folder)) {
    throw FileSystemException(QStringLiteral("Cannot create the image folder \"%1\"").arg(folder));
  }
  return folder;
}

std::optional<QString> LocalImageCache::localPath(const QString& url) {
  const std::optional<QString> file = _file(url);
  if (!file) return std::nullopt;
  const QFileInfo info(*file);
  if (!info.exists()) return std::nullopt;
  // Its time tells the folder's trim which pictures are still shown.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (info.lastModified().secsTo(now) > kUsedMarkSeconds) {
    QFile used(*file);
    if (used.open(QIODevice::ReadOnly)) used.setFileTime(now, QFileDevice::FileModificationTime);
  }
  return file;
}

QCoro::Task<std::optional<QString>> LocalImageCache::ensureCached(QNetworkAccessManager* network,
                                                                  QString url,
                                                                  std::optional<QString> baseUrl,
                                                                  Limits limits) {
  const std::optional<QString> resolved = _resolve(url, baseUrl);
  if (!resolved) co_return std::nullopt;
  if (std::optional<QString> cached = localPath(*resolved)) co_return cached;

  const auto running = _inFlight().constFind(*resolved);
  if (running != _inFlight().cend()) {
    const QFuture<Result> pending = *running;
    const Result shared = co_await pending;
    co_return shared;
  }

  const std::optional<QString> target = _file(*resolved);
  if (!target) co_return std::nullopt;
  // Entered before the first suspension, so that a second caller finds it.
  InFlightEntry entry(*resolved);
  auto download = _download(network, *resolved, *target, limits);
  const bool downloaded = co_await download;
  const Result result = downloaded && QFileInfo::exists(*target) ? target : std::nullopt;
  entry.finish(result);
  co_return result;
}

std::optional<QString> LocalImageCache::_resolve(const QString& url,
                                                 const std::optional<QString>& baseUrl) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(QLatin1String("http://")) ||
      trimmed.startsWith(QLatin1String("https://"))) {
    return trimmed;
  }
  if (!baseUrl || baseUrl->isEmpty() || !trimmed.startsWith(u'/')) return std::nullopt;
  const QUrl base(*baseUrl, QUrl::StrictMode);
  // The address itself stays out of the text: it may carry a user name and password.
  if (!base.isValid())
    throw InvalidDataException(QStringLiteral("The server address cannot be read"));
  return base.resolved(QUrl(trimmed)).toString();
}

QString LocalImageCache::_name(const QString& url) {
  const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
  const QString extension = _extension(url);
  return QString::fromLatin1(digest.toHex()) +
         (_isSafeExtension(extension) ? extension : QString(kNoExtension));
}

QString LocalImageCache::_extension(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString path = parsed.isValid() ? parsed.path(QUrl::FullyDecoded) : url;
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  const QStringList segments = path.split(separators, Qt::SkipEmptyParts);
  if (segments.isEmpty()) return {};
  const QString& segment = segments.last();
  if (segment == QLatin1String("..")) return {};
  const qsizetype dot = segment.lastIndexOf(u'.');
  if (dot <= 0) return {};  // no dot, or only a leading one
  return segment.mid(dot);
}

std::optional<QString> LocalImageCache::_file(const QString& url) {
  const QString folder = directory();
  const QString path = folder + u'/' + _name(url);
  // The name is built from hex digits and a checked extension; the check guards against a
  // future change of either.
  if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath()) return std::nullopt;
  return path;
}

QCoro::Task<bool> LocalImageCache::_download(QNetworkAccessManager* network, QString url,
                                             QString target, Limits limits) {
  const QUrl address(url);
  if (!network || !address.isValid() ||
      (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
    co_return false;
  }
  const QString temporary = target + QStringLiteral(".tmp");
  QFile::remove(temporary);  // left by an interrupted run
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) co_return false;

  QNetworkRequest request(address);
  request.setTransferTimeout(int(limits.inactivity.count()));
  std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
  QNetworkReply* r = reply.get();
  auto statusOk = [r] {
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
  };

  bool failed = false;
  qint64 received = 0;
  QByteArray head;  // the first bytes, which tell the picture's format
  const auto take = [&](const QByteArray& chunk) {
    received += chunk.size();
    if (head.size() < kFormatHeadBytes) head += chunk.left(kFormatHeadBytes - head.size());
    return received <= limits.maxBytes && file.write(chunk) == chunk.size() &&
           (head.size() < kFormatHeadBytes || imageFormatOf(head));
  };
  // After abort() the coroutine may already have moved on: touch nothing of it afterwards.
  QObject::connect(r, &QNetworkReply::readyRead, r, [&, r] {
    if (failed) return;
    const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
    // A page or anything else that is not a picture is never stored.
    const bool wanted = statusOk() && _servedAsImage(*r) &&
                        !(length.isValid() && length.toLongLong() > limits.maxBytes);
    if (!wanted || !take(r->readAll())) {
      failed = true;
      r->abort();
    }
  });
  co_await r;

  bool ok = !failed && r->error() == QNetworkReply::NoError && statusOk() && _servedAsImage(*r);
  if (ok) ok = take(r->readAll()) && imageFormatOf(head) && file.flush();
  file.close();
  if (ok) ok = _replaceFile(temporary, target);
  if (!ok) QFile::remove(temporary);
  if (ok) _stored(target, received, limits.maxFolderBytes);
  co_return ok;
}

}  // namespace corvanta
