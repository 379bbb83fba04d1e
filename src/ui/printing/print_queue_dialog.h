#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/printing/print_queue_view.h"
#include "data/local/tables.h"
#include "i18n/app_strings.h"
#include "ui/shell/overlay_dialog.h"

class QLabel;
class QListView;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace corvanta {

class PosApi;
class PrintService;
class ServiceRegistry;
class SettingsRepository;

// The rows of either tab, as the row delegate draws them.
class PrintQueueModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    titleRole = Qt::UserRole + 1,
    subtitleRole,
    errorRole,
    statusRole,
    toneRole,
    reportRole,
    idRole,
    printingRole
  };
  explicit PrintQueueModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  void setLocalRows(const std::vector<PrintOutboxData>& rows, const AppStrings& strings);
  void setServerJobs(const std::vector<ServerJob>& jobs, const AppStrings& strings);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    QString title;
    QString subtitle;
    QString error;
    QString status;
    QueueTone tone = QueueTone::waiting;
    bool report = false;
    int64_t id = 0;
    bool printing = false;
  };
  std::vector<Row> _rows;
};

// Draws a row: icon, title and status chip, subtitle, error (two lines at most; a tap on the
// row shows it whole); the local tab adds three buttons (preview, retry, delete) drawn in the
// row and pressed through it.
class PrintQueueRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum Action { preview, retry, remove };
  PrintQueueRowDelegate(bool withActions, QObject* parent);

  void setStrings(const AppStrings& strings) { _strings = strings; }
  void setBusy(bool busy) { _busy = busy; }
  bool actionEnabled(const QModelIndex& index, Action action) const;
  // Where `action`'s button is in a row drawn in `rect`.
  QRect actionRect(const QRect& rect, Action action, Qt::LayoutDirection direction) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  void actionPressed(int64_t id, int row, int action);
  // A tap on a row with an error, outside its buttons.
  void errorPressed(int row);

 private:
  QString _label(Action action) const;
  int _actionsWidth() const;

  bool _withActions;
  bool _busy = false;
  AppStrings _strings = AppStrings::of(QStringLiteral("fr"));
};

// The local print queue and the server's print jobs, with retry, preview, delete, clear and
// pause. Closing it stops nothing it started.
class PrintQueueDialog : public OverlayDialog {
  Q_OBJECT

 public:
  PrintQueueDialog(QWidget* host, ServiceRegistry& registry);
  ~PrintQueueDialog() override;

  // Reads the start values, then the server's jobs.
  QCoro::Task<> load();
  QCoro::Task<> loadServer();
  QCoro::Task<> retryAll();
  QCoro::Task<> retryJob(int64_t id);
  QCoro::Task<> previewJob(int row);
  QCoro::Task<> deleteJob(int64_t id);
  QCoro::Task<> clearQueue();
  QCoro::Task<> setPaused(bool paused);

  bool isBusy() const { return _busy; }
  bool isLoaded() const { return _loaded; }
  QListView* localList() const { return _localList; }
  QListView* serverList() const { return _serverList; }
  PrintQueueRowDelegate* localDelegate() const { return _localDelegate; }

 private:
  void _setBusy(bool busy);
  void _showLocal();
  void _showCounts();
  void _showServer();
  void _showLoaded();
  void _message(const QString& text);
  QCoro::Task<bool> _confirm(QString title, QString text);
  // The whole error text of a row, over the dialog.
  QCoro::Task<> _showError(QString title, QString error);
  QCoro::Task<> _confirmedEdit(QString title, QString text,
                               std::function<QCoro::Task<>(PrintService&)> edit);

  QPointer<QWidget> _host;
  std::shared_ptr<PrintService> _print;
  std::shared_ptr<SettingsRepository> _settings;
  std::shared_ptr<PosApi> _api;
  AppStrings _strings;

  bool _busy = false;
  bool _paused = false;
  bool _loaded = false;
  QString _printMode = QStringLiteral("direct");
  bool _receiptsEnabled = true;
  Json _printer = Json::object();
  std::optional<ServerQueue> _serverQueue;
  bool _serverLoading = false;
  std::optional<QString> _serverError;
  std::optional<QString> _version;
  std::vector<PrintOutboxData> _rows;

  QLabel* _titleVersion;
  QLabel* _diagnostics;
  QLabel* _agentNotice;
  QTabWidget* _tabs;
  QLabel* _pendingCount;
  QLabel* _failedCount;
  QPushButton* _pauseChip;
  QLabel* _pausedBanner;
  QListView* _localList;
  QLabel* _localEmpty;
  PrintQueueModel* _localModel;
  PrintQueueRowDelegate* _localDelegate;
  QToolButton* _refresh;
  QLabel* _serverCounts;
  QLabel* _serverState;
  QListView* _serverList;
  PrintQueueModel* _serverModel;
  QPushButton* _retryAll;
  QPushButton* _clear;
};

// Opens the print queue dialog over `context`'s page and completes when it closes. Nothing
// happens outside a page of a navigator (no registry to read from).
QCoro::Task<> showPrintQueueDialog(QWidget* context);
QCoro::Task<> showPrintQueueDialog(QWidget* context, ServiceRegistry& registry);

}  // namespace corvanta
