/*
 * Reads what an updates screen shows and runs its installs by hand, as coroutines that write their
 * results to members and announce them through changed(). A load gathers the installed version,
 * the feed, the history and the downloads on disk. An install starts from a release or from a file
 * already on disk; both paths verify a file found there and end in _installFile, and a bad file is
 * deleted and fetched again when it can be. The shared _busy flag keeps a second install from
 * starting. Since the controller may be destroyed during a wait, members are touched after one
 * only once a QPointer shows it still exists.
 */
#include "app/update/updates_controller.h"

#include <QHash>
#include <QPointer>

#include "app/update/update_gate_controller.h"
#include "update/update_installer.h"

namespace corvanta {

UpdatesController::UpdatesController(QString serverUrl, UpdateLabels labels, Json settings,
                                     UpdateEnvironment environment, QObject* parent)
    : QObject(parent),
      _serverUrl(std::move(serverUrl)),
      _labels(std::move(labels)),
      _settings(std::move(settings)),
      _environment(std::move(environment)) {}

namespace {

// Deletes a download that failed its check (a failing deletion shows in the list) and gives
// what is left on disk.
QCoro::Task<QList<DownloadedArtifact>> _withoutArtifact(UpdateService service,
                                                        DownloadedArtifact artifact) {
  try {
    service.deleteArtifact(artifact);
  } catch (const FileSystemException&) {
  }
  QList<DownloadedArtifact> artifacts;
  // A listing that fails leaves the list empty, and the callers then show no downloads rather than
  // an outdated list.
  try {
    auto listing = service.downloadedArtifacts();
    artifacts = co_await listing;
  } catch (...) {
  }
  co_return artifacts;
}

}  // namespace

UpdateService UpdatesController::_service() const {
  return UpdateService(_serverUrl, _environment);
}

// False until a load has found both versions, so a failed feed check offers no update.
bool UpdatesController::_hasUpdate() const {
  return _installed && _latest && UpdateService::isNewer(*_latest, *_installed);
}

// Gives a copy, which stays valid when a reload replaces the list.
std::optional<DownloadedArtifact> UpdatesController::_artifactFor(const QString& version) const {
  for (const DownloadedArtifact& artifact : _artifacts) {
    if (artifact.release.version == version) return artifact;
  }
  return std::nullopt;
}

std::optional<UpdatePolicy> UpdatesController::_policy() const {
  try {
    return UpdatePolicy::fromSettings(_settings);
  } catch (const InvalidDataException&) {
    return std::nullopt;
  }
}

// Each source has its own try, so one that fails does not hide what the others gave. Results stay
// in locals until the last wait is over and are then published together. A failed listing only
// empties the downloads; the other failures also set the message.
QCoro::Task<> UpdatesController::_load() {
  QPointer self(this);
  _loading = true;
  _message.reset();
  Q_EMIT changed();
  UpdateService service = _service();
  bool failed = false;
  std::optional<InstalledVersion> installed;
  std::optional<AppRelease> latest;
  QList<AppRelease> history;
  QList<DownloadedArtifact> artifacts;
  try {
    installed = service.currentVersion();
  } catch (...) {
    failed = true;
  }
  try {
    auto checking = service.check();
    latest = co_await checking;
  } catch (...) {
    failed = true;
  }
  try {
    auto reading = service.history();
    history = co_await reading;
  } catch (...) {
    failed = true;
  }
  try {
    auto listing = service.downloadedArtifacts();
    artifacts = co_await listing;
  } catch (...) {
    artifacts.clear();
  }
  if (!self) co_return;
  // A download known only by its file name gets the feed's digest, notes, size and date.
  QHash<QString, AppRelease> byVersion;
  // The latest release goes in last, so it replaces a history entry of the same version.
  for (const AppRelease& release : history) byVersion.insert(release.version, release);
  if (latest) byVersion.insert(latest->version, *latest);
  for (DownloadedArtifact& artifact : artifacts) {
    if (const auto it = byVersion.constFind(artifact.release.version); it != byVersion.constEnd()) {
      // The digest set here is the one _installArtifact later verifies the file against. A version
      // absent from the feed keeps what the listing gave.
      artifact.release = *it;
    }
  }
  _installed = installed;
  _latest = latest;
  _history = history;
  _artifacts = artifacts;
  _loading = false;
  if (failed) {
    _message = _labels.checkFailed;
  } else {
    _message.reset();
  }
  Q_EMIT changed();
}

QCoro::Task<> UpdatesController::_install(AppRelease release) {
  if (_busy) co_return;
  QPointer self(this);
  UpdateService service = _service();
  std::optional<QString> file = service.existingArtifact(release);
  if (file) {
    // Held busy while it is checked, so a second tap does nothing.
    _busy = true;
    auto verifying = service.verify(*file, release);
    const bool verified = co_await verifying;
    if (!self) co_return;
    _busy = false;
    if (!verified) {
      try {
        service.deleteArtifactFile(*file);
      } catch (const FileSystemException&) {
      }
      // Without a file the download below runs, as if none had been on disk.
      file.reset();
    }
  }
  if (!file) {
    _busy = true;
    _downloadingVersion = release.version;
    _progress = 0;
    _message.reset();
    Q_EMIT changed();
    // Captures the guarded pointer rather than this, as progress may be reported after the
    // controller is gone.
    UpdateService::Progress onProgress = [self](double value) {
      if (!self) return;
      self->_progress = value;
      Q_EMIT self->changed();
    };
    // Kept aside so that the controller's existence is checked before the failure is written to
    // its members.
    std::exception_ptr failure;
    try {
      auto downloading = service.download(release, onProgress);
      file = co_await downloading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
      _busy = false;
      _downloadingVersion.reset();
      _message = UpdateGateController::_messageFor(failure);
      Q_EMIT changed();
      co_return;
    }
    // Still busy while the disk is listed, so the new file and the end of the download show in a
    // single change.
    QList<DownloadedArtifact> artifacts;
    try {
      auto listing = service.downloadedArtifacts();
      artifacts = co_await listing;
    } catch (...) {
    }
    if (!self) co_return;
    _busy = false;
    _downloadingVersion.reset();
    _artifacts = artifacts;
    Q_EMIT changed();
  }
  auto installing = _installFile(*file, release);
  co_await installing;
}

QCoro::Task<> UpdatesController::_installArtifact(DownloadedArtifact artifact) {
  if (_busy) co_return;
  QPointer self(this);
  UpdateService service = _service();
  _busy = true;
  auto verifying = service.verify(artifact.file, artifact.release);
  const bool verified = co_await verifying;
  if (!self) co_return;
  // Released before going on: _install returns at once while _busy is set, so the new download
  // below would never start.
  _busy = false;
  if (verified) {
    auto installing = _installFile(artifact.file, artifact.release);
    co_await installing;
    co_return;
  }
  auto deleting = _withoutArtifact(service, artifact);
  const QList<DownloadedArtifact> artifacts = co_await deleting;
  if (!self) co_return;
  _artifacts = artifacts;
  _message = _labels.corruptDownload;
  Q_EMIT changed();
  // With a URL, the new download clears the corrupt message as it starts; without one the message
  // stays and nothing more happens.
  if (!artifact.release.url.isEmpty()) {
    auto again = _install(artifact.release);
    co_await again;
  }
}

// Does not test _busy but sets it itself, so callers release their own hold first.
QCoro::Task<> UpdatesController::_installFile(QString file, AppRelease release) {
  QPointer self(this);
  _busy = true;
  _message.reset();
  Q_EMIT changed();
  auto installing = UpdateInstaller::install(file, release.sha256);
  const UpdateInstallOutcome outcome = co_await installing;
  if (!self) co_return;
  _busy = false;
  _message = installOutcomeText(outcome, _labels);
  // The installer can find the file corrupt even after an earlier verification. It is then
  // removed, and changed() waits for the new listing so that message and list agree.
  if (outcome == UpdateInstallOutcome::corrupt) {
    auto deleting = _withoutArtifact(_service(), DownloadedArtifact{release, file, 0});
    const QList<DownloadedArtifact> artifacts = co_await deleting;
    if (!self) co_return;
    _artifacts = artifacts;
  }
  Q_EMIT changed();
}

QCoro::Task<> UpdatesController::_deleteArtifact(DownloadedArtifact artifact) {
  try {
    _service().deleteArtifact(artifact);
  } catch (const FileSystemException&) {
    // Not shown: the reload tells what is still there.
  }
  // Nothing here uses a member after this wait, so no QPointer is needed; _load guards its own.
  auto loading = _load();
  co_await loading;
}

}  // namespace corvanta
