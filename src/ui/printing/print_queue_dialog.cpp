/*
 * Shows the print queue in a dialog with two tabs: the locally stored jobs, which can be
 * previewed, retried, deleted, cleared or paused, and a list of the server's jobs without row
 * buttons. Both tabs use the same model and delegate classes. The local list refills when its live
 * query changes, so actions go through PrintService and leave the rows alone; the server list is
 * fetched on opening and on refresh. The work runs in coroutines that may outlast the dialog, so
 * those that go on to use it first check that it still exists and is open.
 */
#include "ui/printing/print_queue_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/settings_repository.h"
#include "net/pos_api.h"
#include "platform/app_version.h"
#include "print/print_service.h"
#include "print/ticket_preview.h"
#include "ui/printing/ticket_preview_dialog.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/page.h"
#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"

namespace corvanta {

namespace {

// Used by sizeHint, paint and actionRect alike, so that the height, the drawing and the tap areas
// stay in step.
constexpr int kRowPadding = 10;
constexpr int kButtonGap = 6;
constexpr auto kMessageTime = std::chrono::seconds(4);

// The waiting colour is also the fallback: paint casts a stored int back to QueueTone, and a value
// outside the enum ends up here too.
QColor _toneColour(QueueTone tone) {
  switch (tone) {
    case QueueTone::failed:
      return QColor(QLatin1String(kErrorColor));
    case QueueTone::printing:
      return theme::kPrimary;
    case QueueTone::done:
      return QColor(0x2E, 0x7D, 0x32);
    case QueueTone::waiting:
      break;
  }
  return QColor(0xE0, 0x7B, 0x00);
}

// Plain text matters because some of these labels show job titles and error messages, where angle
// brackets must appear as typed and not be read as markup.
QLabel* _plain(QWidget* parent, const char* name, bool small = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (small) label->setProperty("role", QStringLiteral("small"));
  return label;
}

}  // namespace

// ---- model

void PrintQueueModel::setLocalRows(const std::vector<PrintOutboxData>& rows,
                                   const AppStrings& strings) {
  // The whole list is replaced inside a model reset, so views drop their old indexes. Row numbers
  // taken before a refill may mean another job afterwards.
  beginResetModel();
  _rows.clear();
  _rows.reserve(rows.size());
  for (const PrintOutboxData& r : rows) {
    // Row is filled by position, so the order here must match its fields. The error is trimmed,
    // which makes a blank one count as none: the row then stays at its lower height and a tap on
    // it opens nothing.
    _rows.push_back(Row{localRowTitle(r, strings), localRowSubtitle(r, strings),
                        r.lastError.value_or(QString()).trimmed(),
                        queueStatusLabel(r.status, strings), localTone(r.status),
                        isReportType(r.type), r.id, r.status == QLatin1String("printing")});
  }
  endResetModel();
}

void PrintQueueModel::setServerJobs(const std::vector<ServerJob>& jobs, const AppStrings& strings) {
  beginResetModel();
  _rows.clear();
  for (const ServerJob& j : jobs) {
    // Server rows get id 0 and printing false, since their delegate draws no buttons that would
    // use either.
    _rows.push_back(Row{serverJobTitle(j, strings), serverJobSubtitle(j, strings), j.error,
                        queueStatusLabel(j.status, strings), serverTone(j.status),
                        isReportType(j.type), 0, false});
  }
  endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int PrintQueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant PrintQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = _rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case titleRole:
      return r.title;
    case subtitleRole:
      return r.subtitle;
    case errorRole:
      return r.error;
    case statusRole:
      return r.status;
    case toneRole:
      // Passed as a plain int, which paint casts back to QueueTone.
      return static_cast<int>(r.tone);
    case reportRole:
      return r.report;
    case idRole:
      return QVariant::fromValue<qlonglong>(r.id);
    case printingRole:
      return r.printing;
    default:
      return {};
  }
}

// ---- delegate

PrintQueueRowDelegate::PrintQueueRowDelegate(bool withActions, QObject* parent)
    : QStyledItemDelegate(parent), _withActions(withActions) {}

QString PrintQueueRowDelegate::_label(Action action) const {
  switch (action) {
    case preview:
      return _strings.printQueuePreview();
    case retry:
      return _strings.printQueueRetry();
    case remove:
      break;
  }
  return _strings.printQueueDelete();
}

// Width of the three buttons with their gaps, or 0 without actions. Each label gets 24 extra
// pixels: labels of 50, 60 and 70 give 74 + 84 + 94, plus two gaps of 6, so 264. The labels must
// be set through setStrings before this is meaningful.
int PrintQueueRowDelegate::_actionsWidth() const {
  if (!_withActions) return 0;
  const QFontMetrics metrics(QApplication::font());
  int width = 0;
  for (Action a : {preview, retry, remove}) width += metrics.horizontalAdvance(_label(a)) + 24;
  return width + 2 * kButtonGap;
}

// The one source of button geometry: paint draws in this rectangle and editorEvent tests taps
// against it. It is worked out left to right and mirrored at the end for right-to-left layouts.
QRect PrintQueueRowDelegate::actionRect(const QRect& rect, Action action,
                                        Qt::LayoutDirection direction) const {
  const QFontMetrics metrics(QApplication::font());
  // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 699 with 264 pixels
  // of buttons, x is 699 - 10 - 264 + 1 = 426; the last button ends at 689 and leaves 10 pixels
  // free.
  int x = rect.right() - kRowPadding - _actionsWidth() + 1;
  for (Action a : {preview, retry, remove}) {
    const int width = metrics.horizontalAdvance(_label(a)) + 24;
    if (a == action) {
      const QRect logical(x, rect.center().y() - theme::kControlHeight / 2 + 1, width,
                          theme::kControlHeight);
      return QStyle::visualRect(direction, rect, logical);
    }
    x += width + kButtonGap;
  }
  return {};
}

// Decides both the grey drawing and whether a tap is acted on. While busy all three are off;
// otherwise only retry can be, for a job that is being printed at the moment.
bool PrintQueueRowDelegate::actionEnabled(const QModelIndex& index, Action action) const {
  if (!_withActions || _busy) return false;
  if (action == retry) return !index.data(PrintQueueModel::printingRole).toBool();
  return true;
}

QSize PrintQueueRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  const QFontMetrics metrics(option.font);
  // Padding, a title line, a gap of 4 and a subtitle line: 20 + 32 + 4 = 56 with a font 16 pixels
  // high, and 88 with an error. The lines reserved here must cover what paint draws, or the text
  // runs into the next row.
  int height = 2 * kRowPadding + 2 * metrics.height() + 4;
  // The error takes two lines; a tap on the row shows the rest.
  if (!index.data(PrintQueueModel::errorRole).toString().isEmpty()) height += 2 * metrics.height();
  // The width follows the view's; only the height is the row's own.
  return {1, std::max(height, theme::kControlHeight + 2 * kRowPadding)};
}

void PrintQueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // The painter is shared with the other rows, so the pen, brush, font and antialiasing set below
  // are put back by the restore at the end.
  painter->save();
  const QRect r = option.rect;
  const Qt::LayoutDirection dir = option.direction;
  const QFontMetrics metrics(option.font);
  const QColor tone =
      _toneColour(static_cast<QueueTone>(index.data(PrintQueueModel::toneRole).toInt()));
  painter->setPen(theme::kBorder);
  painter->drawLine(r.bottomLeft(), r.bottomRight());

  // Icon, then the texts, then the buttons; mirrored right to left.
  const QRect iconLogical(r.left() + kRowPadding, r.top() + kRowPadding, 28, metrics.height() * 2);
  painter->setPen(tone);
  QFont iconFont = option.font;
  iconFont.setPixelSize(20);
  painter->setFont(iconFont);
  painter->drawText(
      QStyle::visualRect(dir, r, iconLogical), Qt::AlignCenter,
      index.data(PrintQueueModel::reportRole).toBool() ? QStringLiteral("▤") : QStringLiteral("☰"));
  painter->setFont(option.font);

  // Texts run from the icon to 8 pixels before the buttons. All positions are computed left to
  // right, and each rectangle goes through visualRect just before drawing.
  const int textLeft = iconLogical.right() + 10;
  const int textRight = r.right() - kRowPadding - _actionsWidth() - 8;
  const QString status = index.data(PrintQueueModel::statusRole).toString();
  const int chipWidth = metrics.horizontalAdvance(status) + 16;
  // The title gives way so that the chip fits beside it. In a 700 pixel row without buttons the
  // text runs from 47 to 681; a chip 76 wide leaves 681 - 47 - 76 - 8 = 550. The floor of 40 keeps
  // the start of the title visible in a narrow row, even if the chip then goes past textRight.
  const int titleWidth = std::max(40, textRight - textLeft - chipWidth - 8);
  const Qt::Alignment lead =
      (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;

  int y = r.top() + kRowPadding;
  const QString title = metrics.elidedText(index.data(PrintQueueModel::titleRole).toString(),
                                           Qt::ElideRight, titleWidth);
  // Measured after eliding, so the chip sits against the text really drawn and not at the end of
  // the space allowed for it.
  const int shownTitle = metrics.horizontalAdvance(title);
  painter->setPen(theme::kInk);
  painter->drawText(QStyle::visualRect(dir, r, QRect(textLeft, y, titleWidth, metrics.height())),
                    lead, title);
  // The status chip just after the title.
  const QRect chipLogical(textLeft + shownTitle + 8, y - 1, chipWidth, metrics.height() + 2);
  const QRect chip = QStyle::visualRect(dir, r, chipLogical);
  painter->setRenderHint(QPainter::Antialiasing);
  // The chip uses one tone twice: nearly transparent as the fill (36 of 255) and solid for the
  // text.
  QColor chipFill = tone;
  chipFill.setAlpha(36);
  painter->setPen(Qt::NoPen);
  painter->setBrush(chipFill);
  painter->drawRoundedRect(chip, 8, 8);
  painter->setPen(tone);
  painter->drawText(chip, Qt::AlignCenter, status);

  y += metrics.height() + 4;
  painter->setPen(theme::kOutlineText);
  const QString subtitle = index.data(PrintQueueModel::subtitleRole).toString();
  if (!subtitle.isEmpty()) {
    painter->drawText(
        QStyle::visualRect(dir, r, QRect(textLeft, y, textRight - textLeft, metrics.height())),
        lead, metrics.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
    // Moves down only when there was a subtitle; without one the error takes its line.
    y += metrics.height();
  }
  const QString error = index.data(PrintQueueModel::errorRole).toString();
  if (!error.isEmpty()) {
    painter->setPen(QColor(QLatin1String(kErrorColor)));
    // At most two lines, long words broken too; the second holds the rest, cut with "…".
    for (const QString& line : wrappedLines(error, option.font, textRight - textLeft, 2,
                                            QTextOption::WrapAtWordBoundaryOrAnywhere)) {
      painter->drawText(
          QStyle::visualRect(dir, r, QRect(textLeft, y, textRight - textLeft, metrics.height())),
          lead, line);
      y += metrics.height();
    }
  }

  if (_withActions) {
    for (Action a : {preview, retry, remove}) {
      const QRect button = actionRect(r, a, dir);
      const bool enabled = actionEnabled(index, a);
      // Delete keeps the error colour to stand out, but the disabled grey overrides it.
      QColor ink = a == remove ? QColor(QLatin1String(kErrorColor)) : theme::kOutlineText;
      if (!enabled) ink = QColor(0xB0, 0xA8, 0xAA);
      painter->setBrush(Qt::NoBrush);
      painter->setPen(ink);
      painter->drawRoundedRect(button.adjusted(0, 4, 0, -4), 14, 14);
      painter->drawText(button, Qt::AlignCenter, _label(a));
    }
  }
  painter->restore();
}

// Handles taps on release, since the buttons are only painted and have no widgets behind them. A
// release on a button emits actionPressed, and one elsewhere on a row with an error emits
// errorPressed.
bool PrintQueueRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) {
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  for (Action a : {preview, retry, remove}) {
    if (!_withActions || !actionRect(option.rect, a, option.direction).contains(at)) continue;
    if (actionEnabled(index, a)) {
      Q_EMIT actionPressed(index.data(PrintQueueModel::idRole).toLongLong(), index.row(), a);
    }
    // A tap on a disabled button is consumed as well; otherwise it would fall through and open the
    // error text.
    return true;
  }
  // Elsewhere on a row with an error: the whole text.
  if (!index.data(PrintQueueModel::errorRole).toString().isEmpty()) {
    Q_EMIT errorPressed(index.row());
    return true;
  }
  return false;
}

// ---- dialog

PrintQueueDialog::PrintQueueDialog(QWidget* host, ServiceRegistry& registry)
    : OverlayDialog(host, true),
      _host(host),
      _print(registry.printServiceProvider.shared()),
      _settings(registry.settingsProvider.shared()),
      _api(registry.apiProvider.shared()),
      _strings(registry.stringsProvider.get()) {
  setObjectName(QStringLiteral("printQueueDialog"));
  setTitle(QStringLiteral("🖨  ") + _strings.printQueue());
  card()->setMaximumWidth(760);
  const int windowHeight = host && host->window() ? host->window()->height() : 600;
  // Leaves 190 pixels of the window's height for what surrounds the content, within limits: a
  // window of 768 gives 578, cut to 560; one of 600 gives 410; one of 400 gives 210, raised to
  // 260.
  const int contentHeight = std::clamp(windowHeight - 190, 260, 560);
  auto* content = new QWidget(card());
  content->setObjectName(QStringLiteral("printQueueContent"));
  content->setFixedSize(700, contentHeight);
  body()->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  _titleVersion = _plain(content, "printQueueVersion", true);
  _titleVersion->hide();
  column->addWidget(_titleVersion);
  _diagnostics = _plain(content, "printQueueDiagnostics", true);
  _diagnostics->hide();
  column->addWidget(_diagnostics);
  _agentNotice = _plain(content, "printQueueAgentNotice");
  _agentNotice->setText(QStringLiteral("ⓘ  ") + _strings.printQueueAgentNotice());
  _agentNotice->hide();
  column->addWidget(_agentNotice);

  _tabs = new QTabWidget(content);
  _tabs->setObjectName(QStringLiteral("printQueueTabs"));
  column->addWidget(_tabs, 1);

  // Local tab.
  auto* local = new QWidget(_tabs);
  auto* localColumn = new QVBoxLayout(local);
  auto* countsRow = new QHBoxLayout;
  _pendingCount = _plain(local, "localPendingCount");
  _failedCount = _plain(local, "localFailedCount");
  countsRow->addWidget(_pendingCount);
  countsRow->addWidget(_failedCount);
  countsRow->addStretch();
  _pauseChip = new QPushButton(local);
  _pauseChip->setObjectName(QStringLiteral("pauseChip"));
  _pauseChip->setProperty("variant", QStringLiteral("chip"));
  _pauseChip->setCheckable(true);
  _pauseChip->setMinimumHeight(theme::kControlHeight);
  // Stays hidden until load has read the stored flag, so it cannot offer to pause or resume on a
  // guess.
  _pauseChip->hide();
  countsRow->addWidget(_pauseChip);
  localColumn->addLayout(countsRow);
  _pausedBanner = _plain(local, "pausedBanner");
  _pausedBanner->setText(QStringLiteral("⏸  ") + _strings.printQueuePaused() +
                         QStringLiteral(" · ") + _strings.printQueuePausedHint());
  _pausedBanner->hide();
  localColumn->addWidget(_pausedBanner);
  _localModel = new PrintQueueModel(this);
  _localDelegate = new PrintQueueRowDelegate(true, this);
  _localDelegate->setStrings(_strings);
  _localList = new QListView(local);
  _localList->setObjectName(QStringLiteral("localQueueList"));
  _localList->setModel(_localModel);
  _localList->setItemDelegate(_localDelegate);
  // Rows with an error are taller, so each one's own sizeHint has to be asked for.
  _localList->setUniformItemSizes(false);
  _localList->setSelectionMode(QAbstractItemView::NoSelection);
  _localList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _localList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  localColumn->addWidget(_localList, 1);
  _localEmpty = _plain(local, "localQueueEmpty");
  _localEmpty->setAlignment(Qt::AlignCenter);
  _localEmpty->setText(_strings.printQueueEmpty());
  localColumn->addWidget(_localEmpty, 1);
  _tabs->addTab(local, _strings.printQueueLocalTab());

  // Server tab.
  auto* server = new QWidget(_tabs);
  auto* serverColumn = new QVBoxLayout(server);
  auto* hintRow = new QHBoxLayout;
  auto* hint = _plain(server, "serverHint");
  hint->setText(_strings.printQueueServerHint());
  hintRow->addWidget(hint, 1);
  _refresh = new QToolButton(server);
  _refresh->setObjectName(QStringLiteral("serverRefresh"));
  _refresh->setToolTip(_strings.printQueueRefresh());
  _refresh->setText(QStringLiteral("⟳"));
  _refresh->setMinimumSize(theme::kControlHeight, theme::kControlHeight);
  hintRow->addWidget(_refresh);
  serverColumn->addLayout(hintRow);
  _serverCounts = _plain(server, "serverCounts");
  _serverCounts->hide();
  serverColumn->addWidget(_serverCounts);
  _serverModel = new PrintQueueModel(this);
  // Without actions the texts may use the full row width, and taps on a row can only open its
  // error.
  auto* serverDelegate = new PrintQueueRowDelegate(false, this);
  serverDelegate->setStrings(_strings);
  _serverList = new QListView(server);
  _serverList->setObjectName(QStringLiteral("serverQueueList"));
  _serverList->setModel(_serverModel);
  _serverList->setItemDelegate(serverDelegate);
  _serverList->setSelectionMode(QAbstractItemView::NoSelection);
  _serverList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  serverColumn->addWidget(_serverList, 1);
  _serverState = _plain(server, "serverState");
  _serverState->setAlignment(Qt::AlignCenter);
  serverColumn->addWidget(_serverState, 1);
  _tabs->addTab(server, _strings.printQueueServerTab());

  _retryAll = addAction(QStringLiteral("⟳ ") + _strings.printQueueRetryAll(), {}, false);
  _retryAll->setObjectName(QStringLiteral("retryAllButton"));
  _clear = addAction(_strings.printQueueClear(), {}, false);
  _clear->setObjectName(QStringLiteral("clearQueueButton"));
  _clear->setProperty("variant", QStringLiteral("dangerOutlined"));
  addAction(_strings.close(), {}, true)->setObjectName(QStringLiteral("closeButton"));
  // The two actions stay open: take them off the closing path the dialog gave them.
  _retryAll->disconnect(this);
  // Has to come before the connects below: it drops every connection from the button to this
  // dialog, and would take the new handlers with it.
  _clear->disconnect(this);

  connect(_retryAll, &QPushButton::clicked, this,
          [this] { detach(retryAll(), QStringLiteral("relance de la file")); });
  connect(_clear, &QPushButton::clicked, this,
          [this] { detach(clearQueue(), QStringLiteral("vidage de la file")); });
  // A checkable button has already toggled when clicked arrives, so `on` is the wanted new state.
  // It goes to setPaused, and the chip moves only once that value has been stored.
  connect(_pauseChip, &QPushButton::clicked, this, [this](bool on) {
    _pauseChip->setChecked(_paused);  // follows the stored flag, not the click
    detach(setPaused(on), QStringLiteral("pause de la file"));
  });
  connect(_refresh, &QToolButton::clicked, this,
          [this] { detach(loadServer(), QStringLiteral("file serveur")); });
  // Both lists open errors in the same way; the captured delegate tells which model the row
  // belongs to. The texts are read at once and handed over as strings, so a later refill does not
  // change the open message.
  for (auto* delegate : {_localDelegate, serverDelegate}) {
    connect(delegate, &PrintQueueRowDelegate::errorPressed, this, [this, delegate](int row) {
      const QAbstractItemModel* model =
          delegate == _localDelegate ? _localList->model() : _serverList->model();
      const QModelIndex index = model->index(row, 0);
      detach(_showError(index.data(PrintQueueModel::titleRole).toString(),
                        index.data(PrintQueueModel::errorRole).toString()),
             QStringLiteral("erreur d’impression"));
    });
  }
  // Preview goes by row because it needs the payload kept in _rows. Retry and delete go by id,
  // which still names the same job if the list has moved while a question was open.
  connect(_localDelegate, &PrintQueueRowDelegate::actionPressed, this,
          [this](int64_t id, int row, int action) {
            switch (action) {
              case PrintQueueRowDelegate::preview:
                detach(previewJob(row), QStringLiteral("aperçu du ticket"));
                break;
              case PrintQueueRowDelegate::retry:
                detach(retryJob(id), QStringLiteral("relance du ticket"));
                break;
              default:
                detach(deleteJob(id), QStringLiteral("suppression du ticket"));
            }
          });

  // The local tab follows the queue and the counts over the whole table.
  auto* rows = _print->watchQueue(this);
  connect(rows, &LiveQueryBase::changed, this, [this, rows] {
    _rows = rows->rows();
    _showLocal();
  });
  auto* counts = _print->watchQueueCounts(this);
  connect(counts, &LiveQueryBase::changed, this, [this, counts] {
    // A job being printed still counts as pending for the user: 2 waiting and 1 printing show as
    // 3.
    const PrintQueueCounts c = PrintService::countsOf(counts->rows());
    _pendingCount->setText(_strings.printQueuePending() + QStringLiteral(" : ") +
                           QString::number(c.pending + c.printing));
    _failedCount->setText(_strings.printQueueFailed() + QStringLiteral(" : ") +
                          QString::number(c.failed));
  });
  _pendingCount->setText(_strings.printQueuePending() + QStringLiteral(" : 0"));
  _failedCount->setText(_strings.printQueueFailed() + QStringLiteral(" : 0"));
  // Gives both tabs a defined first state, the empty texts, before any query or request has
  // answered.
  _showLocal();
  _showServer();
}

PrintQueueDialog::~PrintQueueDialog() = default;

// Refills the model from _rows in the same order, which lets previewJob use a model row as an
// index into _rows.
void PrintQueueDialog::_showLocal() {
  _localModel->setLocalRows(_rows, _strings);
  _localList->setVisible(!_rows.empty());
  _localEmpty->setVisible(_rows.empty());
}

// Derives the whole server tab from _serverQueue, _serverLoading and _serverError, so it is called
// again after each change to them. Jobs already fetched stay on show during a refresh and after a
// failed one; the text in their place appears only when there are none.
void PrintQueueDialog::_showServer() {
  const bool hasJobs = _serverQueue && !_serverQueue->jobs.empty();
  _serverModel->setServerJobs(_serverQueue ? _serverQueue->jobs : std::vector<ServerJob>{},
                              _strings);
  _serverList->setVisible(hasJobs);
  _serverState->setVisible(!hasJobs);
  if (!hasJobs) {
    // Loading comes before an error, and an error before the empty text, so an unanswered or
    // failed request is not shown as an empty queue.
    _serverState->setText(_serverLoading ? QStringLiteral("…")
                          : _serverError ? *_serverError
                                         : _strings.printQueueServerEmpty());
  }
  const bool counts = _serverQueue && _serverQueue->hasCounts();
  _serverCounts->setVisible(counts);
  if (counts) {
    // One of the two counts may be missing from the answer; it is then shown as 0.
    _serverCounts->setText(_strings.printQueuePending() + QStringLiteral(" : ") +
                           QString::number(_serverQueue->pending.value_or(0)) +
                           QStringLiteral("    ") + _strings.printQueueFailed() +
                           QStringLiteral(" : ") +
                           QString::number(_serverQueue->failed.value_or(0)));
  }
  _refresh->setEnabled(!_serverLoading);
  _refresh->setText(_serverLoading ? QStringLiteral("◌") : QStringLiteral("⟳"));
}

// Puts the values read by load on screen, and runs again after setPaused to bring the chip and the
// banner in line with _paused.
void PrintQueueDialog::_showLoaded() {
  if (_version) {
    _titleVersion->setText(QStringLiteral("v") + *_version);
    _titleVersion->show();
  }
  _diagnostics->setText(queueDiagnostics(_printMode, _receiptsEnabled, _printer, _strings));
  _diagnostics->show();
  _agentNotice->setVisible(_printMode == QLatin1String("agent"));
  _pauseChip->show();
  _pauseChip->setChecked(_paused);
  // The sign of what a tap does: resume a paused queue, pause a running one.
  _pauseChip->setText(_paused ? QStringLiteral("▶ ") + _strings.printQueueResume()
                              : QStringLiteral("⏸ ") + _strings.printQueueSuspend());
  _pausedBanner->setVisible(_paused);
}

// Locks what could start a second job run. The row buttons are painted, so the delegate is told
// and the viewport redrawn: the rows themselves have not changed and would otherwise keep their
// old look.
void PrintQueueDialog::_setBusy(bool busy) {
  _busy = busy;
  _retryAll->setEnabled(!busy);
  _clear->setEnabled(!busy);
  _pauseChip->setEnabled(!busy);
  _localDelegate->setBusy(busy);
  _localList->viewport()->update();
}

void PrintQueueDialog::_message(const QString& text) {
  showDismissibleSnackBar(MessageBarHost::of(this), _strings.close(), text, std::nullopt,
                          kMessageTime);
}

// Reads the stored settings one after the other into locals and takes them over together at the
// end, so the dialog does not show a half-read state. The server request comes last, so a slow
// server does not hold back the local values.
QCoro::Task<> PrintQueueDialog::load() {
  QPointer<PrintQueueDialog> self(this);
  // Local copies of the shared pointers keep the services alive over the awaits, even if the
  // dialog is deleted meanwhile.
  auto print = _print;
  auto settings = _settings;
  // Checks self first, as isFinished may only be called on a dialog that still exists. A closed
  // one may linger until it is deleted, hence the second test.
  const auto gone = [&self] { return !self || self->isFinished(); };
  auto readingPaused = print->printPaused();
  const bool paused = co_await readingPaused;
  if (gone()) co_return;
  auto readingMode = settings->receiptPrintMode();
  const QString mode = co_await readingMode;
  if (gone()) co_return;
  auto readingEnabled = settings->receiptPrintingEnabled();
  const bool enabled = co_await readingEnabled;
  if (gone()) co_return;
  Json printer = Json::object();
  try {
    auto readingPrinter = print->effectivePrinter();
    printer = co_await readingPrinter;
  } catch (const InvalidDataException&) {
    // A stored printer value of the wrong kind: the target label falls back.
  }
  std::optional<QString> version;
  const std::string current = AppVersion::current().version;
  if (!current.empty()) version = QString::fromStdString(current);
  if (!self || isFinished()) co_return;
  _paused = paused;
  _printMode = mode;
  _receiptsEnabled = enabled;
  _printer = printer;
  _version = version;
  _loaded = true;
  _showLoaded();
  auto loading = loadServer();
  co_await loading;
}

// Fetches the server's jobs for both load and the refresh button. The loading flag turns away a
// second request while one is under way, so two answers cannot overtake each other.
QCoro::Task<> PrintQueueDialog::loadServer() {
  QPointer<PrintQueueDialog> self(this);
  if (isFinished() || _serverLoading) co_return;
  _serverLoading = true;
  _serverError.reset();
  _showServer();
  auto api = _api;
  std::optional<ServerQueue> queue;
  try {
    auto fetching = api->printJobs();
    const Json answer = co_await fetching;
    // Reading the answer is inside the try, so a reply in an unexpected form is treated like a
    // failed request.
    queue = readServerQueue(answer);
  } catch (...) {
    queue.reset();
  }
  if (!self || isFinished()) co_return;
  _serverLoading = false;
  if (queue) {
    // Only a good answer replaces _serverQueue; a failure sets the error and leaves the earlier
    // jobs in place.
    _serverQueue = std::move(queue);
  } else {
    _serverError = _strings.printQueueServerError();
  }
  _showServer();
}

QCoro::Task<> PrintQueueDialog::retryAll() {
  QPointer<PrintQueueDialog> self(this);
  // Buttons are disabled while busy, but this test also covers calls that do not come from a
  // button.
  if (_busy) co_return;
  _setBusy(true);
  auto print = _print;
  auto retrying = print->retryAll();
  const int printed = co_await retrying;
  if (!self || isFinished()) co_return;
  _setBusy(false);
  _message(QString::number(printed) + QLatin1Char(' ') + _strings.printQueuePrinted());
}

// Reached from the row's retry button and from a confirmed preview. The flag is shared with
// retryAll, so one runs at a time and a call in between returns without a message.
QCoro::Task<> PrintQueueDialog::retryJob(int64_t id) {
  QPointer<PrintQueueDialog> self(this);
  if (_busy) co_return;
  _setBusy(true);
  auto print = _print;
  auto retrying = print->retryJob(id);
  const bool printed = co_await retrying;
  if (!self || isFinished()) co_return;
  _setBusy(false);
  _message(printed ? _strings.printSent() : _strings.printFailed());
}

QCoro::Task<> PrintQueueDialog::previewJob(int row) {
  QPointer<PrintQueueDialog> self(this);
  // The row comes from the view, so it is checked against the current _rows before use.
  if (row < 0 || row >= static_cast<int>(_rows.size())) co_return;
  // A copy, because the live query may replace _rows while the preview is open; the id used
  // afterwards must be that of the ticket shown.
  const PrintOutboxData job = _rows[static_cast<size_t>(row)];
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // object test like a number or a list would.
  const Json ticket = Json::parse(utf8(job.payloadJson), nullptr, false);
  if (!ticket.is_object()) {
    _message(_strings.actionFailed());
    co_return;
  }
  QString html;
  try {
    html = ticketPreviewHtml(ticket, _strings);
  } catch (...) {
    _message(actionFailedMessage(_strings, std::current_exception()));
    co_return;
  }
  auto showing = showTicketPreviewDialog(_host, html, _strings);
  const bool print = co_await showing;
  // Closing the preview without asking to print ends here; otherwise the job takes the same path
  // as the retry button, with the same messages.
  if (!self || isFinished() || !print) co_return;
  auto retrying = retryJob(job.id);
  co_await retrying;
}

// Title and error are taken by value, as the coroutine goes on after the row they came from may be
// gone. No member is used after the await, so no guard is needed.
QCoro::Task<> PrintQueueDialog::_showError(QString title, QString error) {
  auto* sheet = new OverlayDialog(_host, true);
  sheet->setObjectName(QStringLiteral("printQueueError"));
  sheet->setTitle(title);
  auto* label = _plain(sheet->card(), "printQueueErrorText");
  label->setText(error);
  label->setProperty("role", QStringLiteral("error"));
  sheet->body()->addWidget(label);
  sheet->addAction(_strings.close(), {}, true)->setObjectName(QStringLiteral("errorCloseButton"));
  auto opening = sheet->open();
  co_await opening;
}

// Asks a yes or no question, with the title doubling as the label of the yes button so that it
// names the action.
QCoro::Task<bool> PrintQueueDialog::_confirm(QString title, QString text) {
  auto* confirm = new OverlayDialog(_host, true);
  confirm->setObjectName(QStringLiteral("printQueueConfirm"));
  confirm->setTitle(title);
  auto* label = _plain(confirm->card(), "confirmText");
  label->setText(text);
  confirm->body()->addWidget(label);
  confirm->addAction(_strings.cancel(), QVariant(false), false)
      ->setObjectName(QStringLiteral("confirmCancel"));
  auto* yes = confirm->addAction(title, QVariant(true), true);
  yes->setObjectName(QStringLiteral("confirmYes"));
  yes->setProperty("variant", QStringLiteral("danger"));
  auto opening = confirm->open();
  const std::optional<QVariant> answer = co_await opening;
  // Only the yes button gives true. Cancel returns a stored false, and Esc or a click on the scrim
  // returns no value, which counts as no.
  co_return answer && answer->toBool();
}

// Shared path of the edits that need a confirmation: ask, run the edit, report a failure. The edit
// is held by value because it runs only after the answer, long after the caller has returned.
QCoro::Task<> PrintQueueDialog::_confirmedEdit(QString title, QString text,
                                               std::function<QCoro::Task<>(PrintService&)> edit) {
  QPointer<PrintQueueDialog> self(this);
  auto asking = _confirm(title, text);
  const bool yes = co_await asking;
  if (!self || isFinished() || !yes) co_return;
  // The live list shows the outcome; only a failure has a message.
  auto print = _print;
  try {
    auto editing = edit(*print);
    co_await editing;
  } catch (...) {
    // The edit may fail after the dialog was closed; there is then no place left for the message.
    if (self && !isFinished()) _message(actionFailedMessage(_strings, std::current_exception()));
  }
}

QCoro::Task<> PrintQueueDialog::deleteJob(int64_t id) {
  return _confirmedEdit(_strings.printQueueDelete(), _strings.printQueueDeleteConfirm(),
                        [id](PrintService& print) { return print.deleteJob(id); });
}

QCoro::Task<> PrintQueueDialog::clearQueue() {
  return _confirmedEdit(_strings.printQueueClear(), _strings.printQueueClearConfirm(),
                        [](PrintService& print) { return print.clearQueue(); });
}

// Stores the flag first and shows it afterwards. If storing fails, _paused, the chip and the
// banner keep their earlier state and a message says so.
QCoro::Task<> PrintQueueDialog::setPaused(bool paused) {
  QPointer<PrintQueueDialog> self(this);
  auto print = _print;
  try {
    auto storing = print->setPrintPaused(paused);
    co_await storing;
  } catch (...) {
    if (self && !isFinished()) _message(actionFailedMessage(_strings, std::current_exception()));
    co_return;
  }
  if (!self || isFinished()) co_return;
  _paused = paused;
  _showLoaded();
}

QCoro::Task<> showPrintQueueDialog(QWidget* context, ServiceRegistry& registry) {
  auto* dialog = new PrintQueueDialog(context, registry);
  QPointer<PrintQueueDialog> guard(dialog);
  // Opened here but awaited only after the timer is queued: awaiting at once would suspend this
  // function until the dialog closes, and load would not start in time.
  auto opening = dialog->open();
  // The start values after the first frame.
  QTimer::singleShot(0, dialog, [guard] {
    if (guard) detach(guard->load(), QStringLiteral("file d’impression"));
  });
  co_await opening;
}

// For callers that have only a widget: the registry comes from the page around it. Without a page,
// or with one that has left the navigator, no dialog opens.
QCoro::Task<> showPrintQueueDialog(QWidget* context) {
  Page* page = pageOf(context);
  ServiceRegistry* registry = page ? page->registry() : nullptr;
  if (!registry) co_return;
  auto showing = showPrintQueueDialog(context, *registry);
  co_await showing;
}

}  // namespace corvanta
