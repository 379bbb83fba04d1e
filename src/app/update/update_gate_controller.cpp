/*
 * Keeps track of one newer release and takes it from discovery through download to installation,
 * emitting changed() for the banner. Checks come from a timer, a resume or a changed input; each
 * first restores installers already on disk, then asks the feed. An ordinary release downloads at
 * once if the settings allow it, an urgent one after a countdown, and installation waits for
 * install() or retry(). The release, file, error and busy flags are shared by all these steps, and
 * the flags keep checks, downloads and installs from starting twice. A coroutine that resumes must
 * test its `self` pointer before touching members, since the controller may have been destroyed
 * meanwhile.
 */
#include "app/update/update_gate_controller.h"

#include <QPointer>
#include <algorithm>

#include "app/shell/detach.h"
#include "update/update_policy.h"

namespace corvanta {

namespace {

// Settings compare by keys and values, whatever their order.
bool _sameSettings(const Json& a, const Json& b) {
  // Parsing into nlohmann::json sorts object keys, so {"a":1,"b":2} equals {"b":2,"a":1}. Array
  // order still counts.
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

}  // namespace

UpdateGateController::UpdateGateController(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
  _checkTimer.setInterval(_options.checkInterval);
  connect(&_checkTimer, &QTimer::timeout, this, &UpdateGateController::_scheduleCheck);
  _ticker.setInterval(_options.tickInterval);
  connect(&_ticker, &QTimer::timeout, this, &UpdateGateController::_tick);
}

UpdateGateController::~UpdateGateController() = default;

void UpdateGateController::start() {
  // The first check does not wait for the timer, which fires only after a full interval.
  _scheduleCheck();
  _checkTimer.start();
}

void UpdateGateController::applicationResumed() { _scheduleCheck(); }

void UpdateGateController::setServerUrl(const QString& url) {
  if (url == _serverUrl) return;
  _serverUrl = url;
  // An active timer means start() has run. Before that the address is only stored, and the check
  // made by start() uses it.
  if (_checkTimer.isActive()) _scheduleCheck();
}

void UpdateGateController::setSettings(Json settings) {
  // Anything but an object is taken as empty settings.
  if (!settings.is_object()) settings = Json::object();
  if (_sameSettings(settings, _settings)) return;
  _settings = std::move(settings);
  if (_checkTimer.isActive()) _scheduleCheck();
}

void UpdateGateController::setLabels(const UpdateLabels& labels) {
  _labels = labels;
  Q_EMIT changed();
}

void UpdateGateController::setBusy(bool busy) {
  if (busy == _busy) return;
  // While busy, _tick leaves the countdown where it stands; it goes on from there afterwards.
  _busy = busy;
  Q_EMIT changed();
}

// Several changes in one turn (the root sets its inputs one by one) make one check.
void UpdateGateController::_scheduleCheck() {
  if (_checkQueued) return;
  _checkQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the check starts, so an input changed from here on can queue another. The
    // timer is bound to this object and does not fire after its destruction.
    _checkQueued = false;
    detach(_check(), QStringLiteral("vérification des mises à jour"));
  });
}

UpdateService UpdateGateController::_service() const {
  // Built afresh from the current address; a check or download already running keeps the service
  // it began with.
  return UpdateService(_serverUrl, _options.environment);
}

int64_t UpdateGateController::_countdownFor(const AppRelease& release) {
  // An urgent release waits between 10 and 600 ticks: 5 becomes 10 and 3600 becomes 600. Others
  // have no countdown.
  return release.urgent ? std::clamp<int64_t>(release.urgentCountdownSeconds, 10, 600) : 0;
}

QString UpdateGateController::_messageFor(std::exception_ptr failure) {
  try {
    // Rethrowing lets the handlers sort the failure by type. The pointer must hold an exception.
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QCoro::Task<> UpdateGateController::_check() {
  // A check during a download or an install could replace the release they are working on, so it
  // is dropped; a later trigger checks again.
  if (_checking || _downloading || _installing) co_return;
  _checking = true;
  QPointer self(this);
  const auto done = [&self] {
    if (self) self->_checking = false;
  };
  UpdateService service = _service();
  const InstalledVersion installed = service.currentVersion();
  try {
    auto restoring = _restorePending(service, installed);
    co_await restoring;
  } catch (...) {
    // A failed restore ends the check before the feed is asked. The flag must be cleared on this
    // path too, or no later check would run.
    done();
    co_return;
  }
  if (!self) co_return;
  std::optional<AppRelease> feed;
  try {
    auto checking = service.check();
    feed = co_await checking;
  } catch (...) {
    done();
    co_return;
  }
  if (!self) co_return;
  // Nothing below suspends this coroutine, so the decisions are made in one go on the current
  // state.
  done();

  if (!feed || !UpdateService::isNewer(*feed, installed)) {
    // With nothing newer in the feed a known release is forgotten, unless its installer is already
    // here to be offered.
    if (!_file && !_installing) _reset();
    co_return;
  }
  // A release already known, by version and build number, is not set up again, so repeated checks
  // do not restart an urgent countdown.
  if (_release && _release->version == feed->version &&
      _release->buildNumber == feed->buildNumber) {
    // A failed download is tried again at each check that finds its release.
    if (!_file && !_downloading && _error) {
      _error.reset();
      detach(_download(), QStringLiteral("téléchargement de la mise à jour"));
    }
    co_return;
  }
  // The feed may offer something older than the release in hand, which is then kept.
  if (_release && UpdateService::isNewer(*_release, {feed->version, feed->buildNumber})) {
    co_return;
  }
  if (_release && _file) {
    try {
      service.deleteArtifact(DownloadedArtifact{*_release, *_file, 0});
    } catch (const FileSystemException&) {
      // What cannot be deleted now goes at the next restore.
    }
    // The superseded release goes before the policy is asked, so outside the update window neither
    // is offered until a later check.
    _reset();
  }
  if (!feed->urgent) {
    std::optional<UpdatePolicy> policy;
    try {
      policy = UpdatePolicy::fromSettings(_settings, _options.clock);
    } catch (const InvalidDataException&) {
      // Settings that cannot be read hold back ordinary updates; urgent ones never consult them.
      co_return;
    }
    if (!policy->autoUpdateEnabled() || !policy->isWithinWindow()) co_return;
  }
  _release = feed;
  _file.reset();
  _progress = 0;
  _error.reset();
  _countdown = _countdownFor(*feed);
  Q_EMIT changed();
  if (feed->urgent) {
    _startTicker();
  } else {
    detach(_download(), QStringLiteral("téléchargement de la mise à jour"));
  }
}

QCoro::Task<> UpdateGateController::_restorePending(UpdateService service,
                                                    InstalledVersion installed) {
  QPointer self(this);
  auto listing = service.downloadedArtifacts();
  const QList<DownloadedArtifact> artifacts = co_await listing;
  std::optional<DownloadedArtifact> chosen;
  for (const DownloadedArtifact& artifact : artifacts) {
    // An installer for the running version or an older one has served its purpose and is deleted.
    if (!UpdateService::isNewer(artifact.release, installed)) {
      service.deleteArtifact(artifact);
      continue;
    }
    auto verifying = service.verify(artifact.file, artifact.release);
    const bool verified = co_await verifying;
    if (!verified) {
      service.deleteArtifact(artifact);
    } else if (!chosen) {
      // The first installer that verifies wins, in the order the service lists them; later valid
      // ones stay on disk.
      chosen = artifact;
    }
  }
  // The loop above uses only locals and parameters, so the controller is first needed here.
  if (!self) co_return;
  // When the same file is found again nothing changes, so an error on display survives and no
  // signal is sent.
  if (chosen && _file != chosen->file) {
    _release = chosen->release;
    _file = chosen->file;
    _error.reset();
    _countdown = _countdownFor(chosen->release);
    Q_EMIT changed();
  } else if (!chosen && _release && _file) {
    // The installer held in memory is no longer among the valid ones on disk, so the offer is
    // withdrawn.
    _reset();
  }
}

QCoro::Task<> UpdateGateController::_download() {
  // The tick, a check and retry() all lead here; a call made when there is nothing to fetch or
  // work is under way returns at once.
  if (!_release || _file || _downloading || _installing) co_return;
  _downloading = true;
  _progress = 0;
  _error.reset();
  Q_EMIT changed();
  QPointer self(this);
  UpdateService service = _service();
  UpdateService::Progress onProgress = [self](double value) {
    // Progress may be reported after the controller has gone, so the callback holds the guarded
    // pointer and not `this`.
    if (!self) return;
    self->_progress = value;
    Q_EMIT self->changed();
  };
  std::optional<QString> file;
  std::exception_ptr failure;
  try {
    auto downloading = service.download(*_release, onProgress);
    file = co_await downloading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _downloading = false;
  if (file) {
    _file = file;
  } else {
    _error = _messageFor(failure);
  }
  // Stopped after success and failure alike: a failed urgent download waits for retry() or the
  // next check instead of counting down again.
  _stopTicker();
  Q_EMIT changed();
}

QCoro::Task<> UpdateGateController::_install() {
  if (!_file || _installing || !_release) co_return;
  _installing = true;
  _error.reset();
  Q_EMIT changed();
  QPointer self(this);
  const QString file = *_file;
  auto installing = UpdateInstaller::install(file, _release->sha256);
  const UpdateInstallOutcome outcome = co_await installing;
  if (!self) co_return;
  _installing = false;
  // A started installer gives no text and so clears the error. Other outcomes are shown through
  // the same field, even those that are only a hint.
  _error = installOutcomeText(outcome, _labels);
  if (outcome == UpdateInstallOutcome::corrupt) {
    // The installer was deleted; retry fetches it again.
    try {
      _service().deleteArtifact(DownloadedArtifact{*_release, file, 0});
    } catch (const FileSystemException&) {
    }
    // With the file gone and the error set, both retry() and the next check that finds this
    // release download it again.
    _file.reset();
  }
  Q_EMIT changed();
}

void UpdateGateController::install() {
  detach(_install(), QStringLiteral("installation de la mise à jour"));
}

void UpdateGateController::retry() {
  _error.reset();
  Q_EMIT changed();
  // Without a file the download is what failed; with one, the install is repeated on the same
  // file.
  if (!_file) {
    detach(_download(), QStringLiteral("téléchargement de la mise à jour"));
  } else {
    install();
  }
}

void UpdateGateController::_reset() {
  _release.reset();
  _file.reset();
  _progress = 0;
  _downloading = false;
  _installing = false;
  _error.reset();
  _countdown = 0;
  _stopTicker();
  // Emits changed() itself, so callers need not.
  Q_EMIT changed();
}

void UpdateGateController::_startTicker() {
  // Starting an active QTimer would restart its interval and delay the next tick.
  if (!_ticker.isActive()) _ticker.start();
}

void UpdateGateController::_stopTicker() { _ticker.stop(); }

void UpdateGateController::_tick() {
  // The countdown matters only for an urgent release still waiting to be fetched; any other state
  // ends the ticking.
  if (!_release || _file || _downloading || _installing || _error || !_release->urgent) {
    _stopTicker();
    return;
  }
  if (_busy) return;
  // From 10, nine ticks bring the count to 1 and the tenth starts the download, so 0 is never
  // shown as a waiting state.
  if (_countdown > 1) {
    --_countdown;
    Q_EMIT changed();
    return;
  }
  _stopTicker();
  _countdown = 0;
  detach(_download(), QStringLiteral("téléchargement de la mise à jour"));
}

std::optional<QString> installOutcomeText(UpdateInstallOutcome outcome,
                                          const UpdateLabels& labels) {
  switch (outcome) {
    case UpdateInstallOutcome::started:
      return std::nullopt;
    case UpdateInstallOutcome::permissionRequired:
      return labels.allowInstallsHint;
    case UpdateInstallOutcome::manualInstall:
      return labels.downloadedOpenFile;
    case UpdateInstallOutcome::unsupported:
      return labels.autoInstallUnavailable;
    case UpdateInstallOutcome::corrupt:
      return labels.corruptDownload;
  }
  // Reached only by a value outside the enumeration, since each named case returns.
  return std::nullopt;
}

QString UpdateGateController::_bannerMessage() const {
  if (!_release) return {};
  // The order is the priority. The error comes before the file because an install that needs
  // permission keeps its file, and the hint must show instead of the offer to install.
  if (_error) return *_error;
  if (_downloading) return _labels.downloading;
  if (_installing) return _labels.openingInstaller;
  if (_file) {
    return _labels.version + QLatin1Char(' ') + _labels.embedded(_release->displayVersion()) +
           QStringLiteral(" — ") + _labels.installNow;
  }
  if (_release->urgent) return _labels.urgentBody(_countdown);
  return _labels.updateAvailable;
}

}  // namespace corvanta
