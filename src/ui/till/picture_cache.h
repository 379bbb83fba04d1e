#pragma once

#include <QCache>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace corvanta {

namespace detail {
class PictureInbox;
}

// The catalogue's pictures for the screens, decoded off the event loop at a reduced size into a
// bounded cache. A picture not in the cache is asked for once: its cached file when the
// catalogue refresh stored it, else it is downloaded into the image cache first. Only http and
// https addresses are ever read or fetched; anything else stays a placeholder.
class PictureCache : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxDownloads = 4;

  // `maxBytes` bounds the decoded pictures kept.
  explicit PictureCache(qint64 maxBytes = 96LL * 1024 * 1024, QObject* parent = nullptr);
  ~PictureCache() override;

  // The picture of `url` decoded at most `width` pixels wide, when ready; otherwise none, and
  // the work to get it starts (once per address and width). `ready` tells when it has come.
  std::optional<QImage> picture(const QString& url, int width);
  // Whether getting it failed for good (not a web address, download or decoding failed).
  bool hasFailed(const QString& url, int width) const;
  // The address the screens may use: trimmed, http or https only.
  static std::optional<QString> usableUrl(const QString& url);
  // Decodes the file at most `width` pixels wide (same ratio) when it is a PNG, JPEG, GIF or
  // WebP picture; a null image otherwise or on failure.
  static QImage decode(const QString& path, int width);

  int decodedCount() const { return _decoded.count(); }
  // How many pictures were decoded on the event loop's thread (none should be).
  static int decodesOnEventLoop();
  int pendingCount() const { return int(_pending.size()); }

 Q_SIGNALS:
  void ready(const QString& url);

 private:
  friend class detail::PictureInbox;
  struct Request {
    QString url;
    int width = 0;
    QString key;
  };
  static QString _key(const QString& url, int width);
  void _decodeFile(Request request, QString path);
  void _deliver(const QString& key, const QString& url, QImage image);
  void _startDownloads();
  QCoro::Task<> _download(Request request);

  static std::atomic<int> _eventLoopDecodes;
  QCache<QString, QImage> _decoded;
  QSet<QString> _asked;
  QSet<QString> _failed;
  std::deque<Request> _pending;
  int _downloading = 0;
  std::shared_ptr<detail::PictureInbox> _inbox;
  std::shared_ptr<QNetworkAccessManager> _network;
};

}  // namespace corvanta
