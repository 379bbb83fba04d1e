#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"
#include "i18n/update_labels.h"
#include "update/app_release.h"
#include "update/update_policy.h"
#include "update/update_service.h"

namespace corvanta {

// What the updates screen decides: the installed and latest versions, the downloads on disk
// and the published releases; downloads and installs by hand, older releases included.
class UpdatesController : public QObject {
  Q_OBJECT

 public:
  UpdatesController(QString serverUrl, UpdateLabels labels, Json settings,
                    UpdateEnvironment environment = UpdateEnvironment::system(),
                    QObject* parent = nullptr);

  const std::optional<InstalledVersion>& installed() const { return _installed; }
  const std::optional<AppRelease>& latest() const { return _latest; }
  const QList<AppRelease>& history() const { return _history; }
  const QList<DownloadedArtifact>& artifacts() const { return _artifacts; }
  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  const std::optional<QString>& downloadingVersion() const { return _downloadingVersion; }
  double progress() const { return _progress; }
  const std::optional<QString>& message() const { return _message; }
  const UpdateLabels& labels() const { return _labels; }

  bool _hasUpdate() const;
  std::optional<DownloadedArtifact> _artifactFor(const QString& version) const;
  // None when the settings' switch cannot be read: the screen then shows no window.
  std::optional<UpdatePolicy> _policy() const;

  QCoro::Task<> _load();
  QCoro::Task<> _install(AppRelease release);
  QCoro::Task<> _installArtifact(DownloadedArtifact artifact);
  QCoro::Task<> _installFile(QString file, AppRelease release);
  // After the person confirmed: the download goes, then everything is read again.
  QCoro::Task<> _deleteArtifact(DownloadedArtifact artifact);

 Q_SIGNALS:
  void changed();

 private:
  UpdateService _service() const;

  QString _serverUrl;
  UpdateLabels _labels;
  Json _settings;
  UpdateEnvironment _environment;

  std::optional<InstalledVersion> _installed;
  std::optional<AppRelease> _latest;
  QList<AppRelease> _history;
  QList<DownloadedArtifact> _artifacts;
  bool _loading = true;
  bool _busy = false;
  std::optional<QString> _downloadingVersion;
  double _progress = 0;
  std::optional<QString> _message;
};

}  // namespace corvanta
