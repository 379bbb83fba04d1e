/*
 * Supplies decoded, width-limited pictures without blocking the event loop. A request tries the
 * memory cache, then the file the image cache already holds, then a queued download; the resulting
 * file is decoded on a small thread pool and posted back through a shared inbox to _deliver. A key
 * made of width and address sits in _asked while the work runs, then moves to _decoded or _failed.
 * Pool jobs touch none of these sets, nor the queue or the download counter, which is why they
 * carry no lock.
 */
#include "ui/till/picture_cache.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include "app/shell/detach.h"
#include "data/local/local_image_cache.h"
#include "net/http_client_factory.h"

namespace corvanta {

namespace detail {

// Where the pool's decoded pictures arrive, on the event loop. Shared with the decoding jobs,
// so a cache closed meanwhile is never reached.
class PictureInbox : public QObject {
 public:
  QPointer<PictureCache> owner;
};

}  // namespace detail

namespace {

// Two low-priority threads decode for every screen: a scroll that asks for many pictures never
// takes the processor from the frames.
QThreadPool& _decoders() {
  // Created on first use and never destroyed, so process exit runs no pool destructor that would
  // wait for decodes still running.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    p->setThreadPriority(QThread::LowPriority);
    return p;
  }();
  return *pool;
}

template <class T>
std::shared_ptr<T> _sharedLater(T* object) {
  // The last reference can be dropped on a pool thread; deleteLater leaves the deletion to the
  // thread the object lives in.
  return std::shared_ptr<T>(object, [](T* o) { o->deleteLater(); });
}

}  // namespace

// Costs in _decoded are counted in KiB: 96 MiB gives a limit of 98304, and a limit below 1024
// bytes still becomes 1.
PictureCache::PictureCache(qint64 maxBytes, QObject* parent)
    : QObject(parent),
      _decoded(int(std::max<qint64>(1, maxBytes / 1024))),
      _inbox(_sharedLater(new detail::PictureInbox)),
      _network(_sharedLater(createHttpClient().release())) {
  _inbox->owner = this;
}

PictureCache::~PictureCache() = default;

QString PictureCache::_key(const QString& url, int width) {
  return QString::number(width) + QLatin1Char('|') + url;
}

std::optional<QString> PictureCache::usableUrl(const QString& url) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl parsed(trimmed);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return trimmed;
}

std::atomic<int> PictureCache::_eventLoopDecodes{0};

int PictureCache::decodesOnEventLoop() { return _eventLoopDecodes.load(); }

QImage PictureCache::decode(const QString& path, int width) {
  if (QCoreApplication::instance() &&
      QThread::currentThread() == QCoreApplication::instance()->thread()) {
    ++_eventLoopDecodes;
  }
  // Only the formats the cache keeps: no other decoder of the machine ever reads these files.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // peek leaves the file position at the start, so the reader below still sees the whole picture.
  const std::optional<QByteArray> format =
      LocalImageCache::imageFormatOf(file.peek(LocalImageCache::kFormatHeadBytes));
  if (!format) return {};
  QImageReader reader(&file, *format);
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && size.width() > width) {
    // A 4000x3000 picture asked at width 200 is read as 200x150; the floor of 1 keeps a very flat
    // one, such as 10000x20, from getting height 0.
    reader.setScaledSize(QSize(width, std::max(1, size.height() * width / size.width())));
  }
  QImage image = reader.read();
  // Catches what the header check missed: an unknown size, or a rotation that swapped the sides. A
  // stored 150x4000 turned by its orientation tag comes out 4000 wide.
  if (!image.isNull() && image.width() > width) {
    image = image.scaledToWidth(width, Qt::SmoothTransformation);
  }
  return image;
}

std::optional<QImage> PictureCache::picture(const QString& url, int width) {
  const std::optional<QString> usable = usableUrl(url);
  if (!usable) return std::nullopt;
  const QString key = _key(*usable, width);
  if (const QImage* image = _decoded.object(key)) return *image;
  // A key in either set starts nothing new. One evicted from _decoded is in neither, so asking
  // again restarts the work.
  if (_failed.contains(key) || _asked.contains(key)) return std::nullopt;
  _asked.insert(key);
  Request request{*usable, width, key};
  if (const std::optional<QString> path = LocalImageCache::localPath(*usable)) {
    _decodeFile(std::move(request), *path);
  } else {
    _pending.push_back(std::move(request));
    _startDownloads();
  }
  return std::nullopt;
}

bool PictureCache::hasFailed(const QString& url, int width) const {
  const std::optional<QString> usable = usableUrl(url);
  return !usable || _failed.contains(_key(*usable, width));
}

void PictureCache::_decodeFile(Request request, QString path) {
  std::shared_ptr<detail::PictureInbox> inbox = _inbox;
  _decoders().start([inbox, request, path] {
    QImage image = decode(path, request.width);
    QMetaObject::invokeMethod(
        inbox.get(),
        [inbox, request, image = std::move(image)]() mutable {
          // The owner is tested on the event loop in the same step as the call, so the cache
          // cannot go in between.
          if (inbox->owner) inbox->owner->_deliver(request.key, request.url, std::move(image));
        },
        Qt::QueuedConnection);
  });
}

void PictureCache::_deliver(const QString& key, const QString& url, QImage image) {
  // The key leaves _asked and its result is stored before ready is emitted, because a listener may
  // call picture() straight away.
  _asked.remove(key);
  if (image.isNull()) {
    _failed.insert(key);
  } else {
    const int cost = std::max<int>(1, int(image.sizeInBytes() / 1024));
    _decoded.insert(key, new QImage(std::move(image)), cost);
  }
  Q_EMIT ready(url);
}

void PictureCache::_startDownloads() {
  while (_downloading < kMaxDownloads && !_pending.empty()) {
    Request request = std::move(_pending.front());
    _pending.pop_front();
    // Counted before the task starts: a coroutine runs at once up to its first suspension, and one
    // that ends there re-enters this loop.
    ++_downloading;
    detach(_download(std::move(request)), QStringLiteral("image du catalogue"));
  }
}

QCoro::Task<> PictureCache::_download(Request request) {
  QPointer self(this);
  // The client is kept by the download: it must outlive the reply even when the cache goes.
  const std::shared_ptr<QNetworkAccessManager> network = _network;
  std::optional<QString> path;
  try {
    auto fetching = LocalImageCache::ensureCached(network.get(), request.url);
    path = co_await fetching;
  } catch (...) {
    path.reset();
  }
  if (!self) co_return;
  --_downloading;
  if (path) {
    _decodeFile(request, *path);
  } else {
    _deliver(request.key, request.url, QImage());
  }
  _startDownloads();
}

}  // namespace corvanta
