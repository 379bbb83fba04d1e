#pragma once

#include <QCoro/QCoroTask>

#include "i18n/app_strings.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_parts.h"

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace corvanta {

class AppBar;

// How sale tickets are numbered, by the server or by this terminal. A choice is stored at once
// and sent to the server; while the server has not confirmed it, the notice says it waits.
class TicketSettingsScreen : public Page {
  Q_OBJECT

 public:
  explicit TicketSettingsScreen(QWidget* parent = nullptr);

  bool isLoaded() const { return _loaded; }
  bool isSaving() const { return _saving; }
  const QString& mode() const { return _mode; }
  bool isPending() const { return _pending; }

 protected:
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _choose(QString mode);
  void _show();

  AppStrings _strings = AppStrings::of(QStringLiteral("fr"));
  QString _mode = QStringLiteral("server");
  bool _loaded = false;
  bool _saving = false;
  bool _pending = false;

  AppBar* _bar;
  LoadingColumn _column;
  std::exception_ptr _loadFailure;
  QButtonGroup* _choices;
  QPushButton* _server;
  QPushButton* _local;
  QLabel* _hint;
  QLabel* _notice;
  QProgressBar* _progress;
};

}  // namespace corvanta
