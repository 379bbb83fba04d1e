#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace corvanta {

struct ImageDownloadLimits {
  // A download that receives nothing for this long is dropped.
  std::chrono::milliseconds inactivity = std::chrono::seconds(30);
  qint64 maxBytes = 10 * 1024 * 1024;
  // The folder is brought back under this after each download, the least recently used first.
  qint64 maxFolderBytes = 200LL * 1024 * 1024;
};

// The catalogue's pictures as files in "images" under the data folder, one per URL, named by
// the SHA-256 of the URL. Process-wide: one download per URL at a time for every caller. Only an
// answer served as an image whose first bytes are a PNG, JPEG, GIF or WebP picture is kept.
class LocalImageCache {
 public:
  using Limits = ImageDownloadLimits;

  LocalImageCache() = delete;

  // The cache folder, created with its parents when missing (FileSystemException otherwise).
  static QString directory();

  // The cached file of exactly this URL text, when it exists; marked as used.
  static std::optional<QString> localPath(const QString& url);

  // The picture format of these first bytes: "png", "jpeg", "gif" or "webp"; nothing for
  // anything else. Pictures are kept and decoded in these formats only.
  static std::optional<QByteArray> imageFormatOf(const QByteArray& head);
  // Bytes enough for imageFormatOf.
  static constexpr qsizetype kFormatHeadBytes = 12;

  // Removes files of the folder, the least recently used first, until it holds at most
  // `maxBytes`; `keep` is never removed. Gives the bytes left. Never fails.
  static qint64 trimFolder(const QString& folder, qint64 maxBytes, const QString& keep = {});

  // The cached file of the URL, downloaded first when needed through `network` (the caller's
  // client, with the process's proxy and trust store; it must outlive the download). An
  // absolute http(s) URL is used as it is, a path beginning with "/" is resolved against
  // `baseUrl`. Download and file failures give nothing; a base URL that cannot be parsed
  // throws InvalidDataException.
  static QCoro::Task<std::optional<QString>> ensureCached(QNetworkAccessManager* network,
                                                          QString url,
                                                          std::optional<QString> baseUrl = {},
                                                          Limits limits = {});

 private:
  friend struct LocalImageCacheSteps;

  static std::optional<QString> _resolve(const QString& url, const std::optional<QString>& baseUrl);
  static QString _name(const QString& url);
  static QString _extension(const QString& url);
  static std::optional<QString> _file(const QString& url);
  static QCoro::Task<bool> _download(QNetworkAccessManager* network, QString url, QString target,
                                     Limits limits);
};

}  // namespace corvanta
