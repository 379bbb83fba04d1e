#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "update/app_release.h"
#include "update/update_app_config.h"

namespace corvanta {

// The limits of the feed's and the downloads' requests.
struct UpdateTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  std::chrono::milliseconds feed = std::chrono::seconds(30);
  // Of silence during a download.
  std::chrono::milliseconds download = std::chrono::seconds(300);
};

// How much a download may write. A release that gives no size stops at the cap; every download
// stops while the free space of the guarded folder's disk would fall below the floor, so the
// sales database always keeps room.
struct UpdateLimits {
  static constexpr qint64 kUnsizedDownloadCap = 512LL * 1024 * 1024;
  static constexpr qint64 kFreeSpaceFloor = 1024LL * 1024 * 1024;

  qint64 unsizedDownloadCap = kUnsizedDownloadCap;
  qint64 freeSpaceFloor = kFreeSpaceFloor;
  // The data folder; empty: the download folder.
  QString guardedFolder;
  // The free bytes of a folder's disk, below 0 when unknown; the real disk when empty.
  std::function<qint64(const QString& folder)> freeSpace;

  // The most a download may grow to: the announced size, else the cap.
  qint64 limitFor(qint64 announcedSize) const {
    return announcedSize > 0 ? announcedSize : unsizedDownloadCap;
  }
};

// Where the updater finds the running version and keeps its downloads.
struct UpdateEnvironment {
  // "0.1.9+10": the version, then the build after "+".
  QString versionText;
  QString buildText;
  // The per-user folder of the downloads; made when missing.
  QString downloadFolder;
  // In place of the process-wide trust store (tests).
  std::optional<QList<QSslCertificate>> trustStore;
  UpdateTimeouts timeouts;
  UpdateLimits limits;

  // The running program's version and the till's per-user folder.
  static UpdateEnvironment system();
};

// The release feed of the salon server and the store of downloaded installers. Made afresh
// for each use; work in flight keeps what it needs alive.
class UpdateService {
 public:
  using Progress = std::function<void(double)>;

  explicit UpdateService(QString serverUrl,
                         UpdateEnvironment environment = UpdateEnvironment::system());
  ~UpdateService();

  const QString& serverUrl() const { return _serverUrl; }
  const UpdateAppConfig& config() const { return updateAppConfig(); }

  // The feed's current release; none when nothing is published.
  QCoro::Task<std::optional<AppRelease>> check();
  // The published releases in the server's order.
  QCoro::Task<QList<AppRelease>> history();
  InstalledVersion currentVersion() const;

  static bool isNewer(const AppRelease& release, const InstalledVersion& installed);
  static int _compare(const QString& first, const QString& second);
  static QList<int64_t> _parts(const QString& version);
  QString _base() const;

  // The installer's path (the folder is made; the file need not exist).
  QString artifactFile(const AppRelease& release) const;
  // A verified installer of `release`, downloaded or resumed as needed. Two callers asking for
  // the same file share one transfer.
  QCoro::Task<QString> download(AppRelease release, Progress onProgress = {});
  QCoro::Task<bool> verify(QString file, AppRelease release);
  // The installer when it is on disk with the expected size; not verified.
  std::optional<QString> existingArtifact(const AppRelease& release) const;
  // Newest version first.
  QCoro::Task<QList<DownloadedArtifact>> downloadedArtifacts();
  // The installer, its sidecar and its partial download. Throws FileSystemException.
  void deleteArtifact(const DownloadedArtifact& artifact);
  void deleteArtifactFile(const QString& file);

  static QString _safeName(const QString& text);
  static QString _extensionFor(const QString& url);
  static QString _basename(const QString& path);
  // The SHA-256 of the file as 64 lower-case hex digits, read off the event loop; none when
  // the file cannot be read.
  static QCoro::Task<std::optional<QString>> _digest(QString file);
  // The same, synchronously (the worker's step, and the benchmark's).
  static std::optional<QString> _digestNow(const QString& file);

  QString _downloadDirectory() const;
  std::optional<DownloadedArtifact> _artifactFromSidecar(const QString& sidecar) const;
  std::optional<DownloadedArtifact> _inferredArtifact(const QString& file) const;
  void _writeSidecar(const QString& file, const AppRelease& release) const;
  static QString _sidecarFor(const QString& file) { return file + QStringLiteral(".json"); }

  struct Shared;

 private:
  QCoro::Task<QString> _downloadOwned(AppRelease release, Progress onProgress);

  QString _serverUrl;
  UpdateEnvironment _environment;
  std::shared_ptr<Shared> _shared;
};

}  // namespace corvanta
