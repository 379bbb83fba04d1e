#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"
#include "i18n/update_labels.h"
#include "update/app_release.h"
#include "update/update_installer.h"
#include "update/update_service.h"

namespace corvanta {

// The text the banner and the updates screen show for an install attempt's outcome.
std::optional<QString> installOutcomeText(UpdateInstallOutcome outcome, const UpdateLabels& labels);

struct UpdateGateOptions {
  UpdateEnvironment environment = UpdateEnvironment::system();
  // The local clock of the update window.
  Clock clock = systemClock();
  std::chrono::milliseconds checkInterval = std::chrono::seconds(900);
  std::chrono::milliseconds tickInterval = std::chrono::seconds(1);
};

// What the update banner decides, without its widgets: it checks the feed at start, on a timer,
// when the application is active again and when its server or settings change; restores a
// verified download, fetches a newer release when the policy allows (an urgent one after a
// countdown in which the till was not busy) and installs only on request.
class UpdateGateController : public QObject {
  Q_OBJECT

 public:
  using Options = UpdateGateOptions;

  explicit UpdateGateController(Options options = Options(), QObject* parent = nullptr);
  ~UpdateGateController() override;

  // Checks now (on the next turn of the event loop) and then at every interval.
  void start();
  void applicationResumed();
  // A different URL or different settings (by value) start a check.
  void setServerUrl(const QString& url);
  void setSettings(Json settings);
  void setLabels(const UpdateLabels& labels);
  // While busy the urgent countdown waits; the banner's install is off.
  void setBusy(bool busy);

  const QString& serverUrl() const { return _serverUrl; }
  const Json& settings() const { return _settings; }
  const UpdateLabels& labels() const { return _labels; }
  bool busy() const { return _busy; }

  const std::optional<AppRelease>& release() const { return _release; }
  const std::optional<QString>& file() const { return _file; }
  double progress() const { return _progress; }
  bool downloading() const { return _downloading; }
  bool installing() const { return _installing; }
  bool checking() const { return _checking; }
  const std::optional<QString>& error() const { return _error; }
  int64_t countdown() const { return _countdown; }
  bool tickerRunning() const { return _ticker.isActive(); }
  bool isUrgent() const { return _release && _release->urgent; }

  QString _bannerMessage() const;
  static QString _messageFor(std::exception_ptr failure);

  QCoro::Task<> _check();
  QCoro::Task<> _download();
  QCoro::Task<> _install();
  void install();
  void retry();

 Q_SIGNALS:
  void changed();

 private:
  UpdateService _service() const;
  QCoro::Task<> _restorePending(UpdateService service, InstalledVersion installed);
  void _scheduleCheck();
  void _reset();
  void _startTicker();
  void _tick();
  void _stopTicker();
  static int64_t _countdownFor(const AppRelease& release);

  Options _options;
  QString _serverUrl;
  Json _settings = Json::object();
  UpdateLabels _labels = UpdateLabels::french();
  bool _busy = false;

  std::optional<AppRelease> _release;
  std::optional<QString> _file;
  double _progress = 0;
  bool _downloading = false;
  bool _installing = false;
  bool _checking = false;
  std::optional<QString> _error;
  int64_t _countdown = 0;
  QTimer _checkTimer;
  QTimer _ticker;
  bool _checkQueued = false;
};

}  // namespace corvanta
