#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/update/updates_controller.h"
#include "ui/shell/page.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace corvanta {

class AppBar;

// The updates by hand: installed and latest version, the update window, the latest release
// with its download or its downloaded installer, the installers on disk and the published
// releases, each installable.
class UpdatesScreen : public Page {
  Q_OBJECT

 public:
  // Its inputs read from the registry when first shown (as the settings entry would give them).
  explicit UpdatesScreen(QWidget* parent = nullptr);
  UpdatesScreen(QString serverUrl, UpdateLabels labels, Json settings,
                UpdateEnvironment environment = UpdateEnvironment::system(),
                QWidget* parent = nullptr);

  UpdatesController* controller() const { return _controller; }

  // "—" below 1 byte, then o, Ko (no decimals) and Mo (one decimal).
  static QString _formatSize(int64_t bytes);
  // The publication day in local time and the size, joined by " · ".
  static QString _subtitle(const AppRelease& release);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _start(QString serverUrl, UpdateLabels labels, Json settings, UpdateEnvironment environment);
  void _refresh();
  void _rebuild();
  void _run(QCoro::Task<> task, const char* what);
  QCoro::Task<> _confirmDelete(DownloadedArtifact artifact);

  UpdatesController* _controller = nullptr;
  AppBar* _bar;
  QToolButton* _refreshButton;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
  QProgressBar* _progressBar = nullptr;
  QLabel* _percent = nullptr;
  QString _shape;
};

}  // namespace corvanta
