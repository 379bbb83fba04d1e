/*
 * Shows recent calls in a list that loads page by page, and returns the entry that is clicked. The
 * pager holds the entries and the loading state; the model reads them straight from it and turns
 * its signals into resets and row inserts. The delegate paints a row from one packed string list
 * supplied by the model. open() builds the overlay, switches between the loading, failed, empty
 * and list pages as the pager's state changes, and asks for further pages as the list nears its
 * end.
 */
#include "ui/customers/phone_directory_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "app/customers/phone_directory_pager.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"

namespace corvanta {

namespace {

// How close to the end of the list the next page is asked for.
constexpr int kLoadAhead = 160;

// The shared pointer is taken by value, so the coroutine's frame keeps the API alive until the
// answer arrives, even if the dialog has closed by then.
QCoro::Task<Json> _recent(std::shared_ptr<PosApi> api, int offset) {
  auto asking = api->recentPhoneNumbers(offset);
  Json answer = co_await asking;
  co_return answer;
}

// Incoming calls leave the switch and take the primary colour, as would a number that matches no
// call type; paint() casts the type from a plain integer.
QColor _typeColor(CallType type) {
  switch (type) {
    case CallType::missed:
      return QColor(0xE5, 0x39, 0x35);
    case CallType::outgoing:
      return QColor(0x38, 0x8E, 0x3C);
    case CallType::incoming:
      break;
  }
  return theme::kPrimary;
}

QString _typeGlyph(CallType type) {
  switch (type) {
    case CallType::missed:
      return QStringLiteral("✆̸");
    case CallType::outgoing:
      return QStringLiteral("↗");
    case CallType::incoming:
      break;
  }
  return QStringLiteral("↙");
}

}  // namespace

// No entry gives an empty string, which the caller takes as nothing picked.
QString pickedNumber(const std::optional<Json>& entry) {
  return entry ? entryNumber(*entry) : QString();
}

// The pager is neither owned nor copied: rowCount() and data() read it directly, so it must be
// alive whenever the view asks for rows.
PhoneDirectoryModel::PhoneDirectoryModel(PhoneDirectoryPager* pager, QString typedPhone,
                                         QObject* parent)
    : QAbstractListModel(parent),
      _pager(pager),
      _typed(std::move(typedPhone)),
      _now(QDateTime::currentDateTime()) {
  connect(pager, &PhoneDirectoryPager::entriesReset, this, [this] {
    // The model has no rows of its own to replace. The reset only makes the view drop what it
    // knows and ask the pager's entries again.
    beginResetModel();
    endResetModel();
  });
  connect(pager, &PhoneDirectoryPager::entriesAppended, this, [this](int first, int count) {
    _now = QDateTime::currentDateTime();
    // Qt takes the last row as inclusive: five entries appended at row 5 are announced as rows 5
    // to 9.
    beginInsertRows({}, first, first + count - 1);
    endInsertRows();
  });
}

int PhoneDirectoryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows, and a valid parent has none.
  return parent.isValid() ? 0 : static_cast<int>(_pager->entries().size());
}

QVariant PhoneDirectoryModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the pager's present size, since an index may be older than the last
  // change of the entries.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Json& entry = _pager->entries()[static_cast<size_t>(index.row())];
  if (role == entryRole) return QString::fromStdString(entry.dump());
  if (role == tileRole || role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    const DirectoryTile tile = directoryTile(entry, _typed, _now);
    if (role != tileRole) return tile.title;
    // The delegate's contract is six strings in this order: title, line, address row, order row,
    // call type as a number, and "1" or empty for the highlight. paint() and sizeHint() read them
    // by position and test for a size of 6, so a change here must be made there too.
    return QVariant::fromValue(QStringList{tile.title, tile.line, tile.addressRow, tile.orderRow,
                                           QString::number(static_cast<int>(tile.type)),
                                           tile.highlighted ? QStringLiteral("1") : QString()});
  }
  return {};
}

// The height must match what paint() draws: text starts 8 down, takes 24 and 20 for the first two
// lines and 18 for each optional one. Without those it ends at 52 of 64; with both it ends at 88
// of 88.
QSize PhoneDirectoryTileDelegate::sizeHint(const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
  const QStringList t = index.data(PhoneDirectoryModel::tileRole).toStringList();
  const bool tall = t.size() == 6 && (!t[2].isEmpty() || !t[3].isEmpty());
  return QSize(option.rect.width(), tall ? 88 : 64);
}

void PhoneDirectoryTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  const QStringList t = index.data(PhoneDirectoryModel::tileRole).toStringList();
  // Leaves before save(), so that save and restore stay paired. The view uses the same painter for
  // its other rows, and restore() keeps this row's pens and fonts from reaching them.
  if (t.size() != 6) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The last pixel row is left out of the tile and takes the separator line drawn below.
  const QRect r = option.rect.adjusted(0, 0, 0, -1);
  const bool rtl = option.direction == Qt::RightToLeft;
  const bool highlighted = !t[5].isEmpty();
  if (highlighted) painter->fillRect(r, QColor(theme::kChip));
  painter->setPen(theme::kBorder);
  painter->drawLine(r.bottomLeft() + QPoint(0, 1), r.bottomRight() + QPoint(0, 1));

  const int avatar = 40;
  // Right-to-left layouts mirror the tile: the call's circle stands at the reading start and the
  // choose button at the far end.
  QRect circle(rtl ? r.right() - 12 - avatar : r.left() + 12, r.top() + 12, avatar, avatar);
  painter->setPen(Qt::NoPen);
  painter->setBrush(highlighted ? theme::kPrimary.lighter(150) : QColor(theme::kSurface));
  painter->drawEllipse(circle);
  const CallType type = static_cast<CallType>(t[4].toInt());
  painter->setPen(_typeColor(type));
  QFont glyph = option.font;
  glyph.setPixelSize(18);
  painter->setFont(glyph);
  painter->drawText(circle, Qt::AlignCenter, _typeGlyph(type));

  const int button = 96;
  // The button is only painted and takes no clicks of its own; open() picks on a click anywhere in
  // the row.
  QRect choose(rtl ? r.left() + 8 : r.right() - 8 - button, r.top() + (r.height() - 40) / 2, button,
               40);
  painter->setPen(Qt::NoPen);
  painter->setBrush(theme::kChip);
  painter->drawRoundedRect(choose, 14, 14);
  painter->setPen(theme::kInk);
  QFont small = option.font;
  small.setPixelSize(14);
  painter->setFont(small);
  painter->drawText(choose, Qt::AlignCenter, FixedTexts::choose());

  // Text gets what the circle and button leave: 64 on the circle's side and 112 on the button's,
  // so a row 600 wide has 424 for text. Right-to-left swaps the two margins.
  QRect text = r.adjusted(12 + avatar + 12, 8, -(button + 16), -6);
  if (rtl) text = r.adjusted(button + 16, 8, -(12 + avatar + 12), -6);
  const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  QFont title = option.font;
  title.setPixelSize(16);
  title.setWeight(QFont::DemiBold);
  QFont detail = option.font;
  detail.setPixelSize(12);
  int y = text.top();
  // Draws one elided line at y and then moves y down by its height, so the order of the calls
  // below is the layout.
  const auto line = [&](const QString& s, const QFont& f, const QColor& c, int h) {
    painter->setFont(f);
    painter->setPen(c);
    const QString elided = QFontMetrics(f).elidedText(s, Qt::ElideRight, text.width());
    painter->drawText(QRect(text.left(), y, text.width(), h), align, elided);
    y += h;
  };
  line(t[0], title, theme::kInk, 24);
  line(t[1], small, QColor(0x61, 0x61, 0x61), 20);
  // An empty optional row is skipped without taking space, and the order row moves up when there
  // is no address.
  if (!t[2].isEmpty()) line(QStringLiteral("⌖ ") + t[2], detail, QColor(0x61, 0x61, 0x61), 18);
  if (!t[3].isEmpty()) line(QStringLiteral("≡ ") + t[3], detail, QColor(0x61, 0x61, 0x61), 18);
  painter->restore();
}

QCoro::Task<std::optional<Json>> PhoneDirectoryDialog::open(QWidget* host,
                                                            std::shared_ptr<PosApi> api,
                                                            QString typedPhone) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("phoneDirectoryDialog"));
  dialog->card()->setMaximumWidth(700);
  // Shared by the click handler and this coroutine, so the handler can write the entry whatever
  // has become of the coroutine's frame.
  auto picked = std::make_shared<std::optional<Json>>();

  auto* content = new QWidget(dialog->card());
  content->setObjectName(QStringLiteral("phoneDirectoryContent"));
  const int windowHeight = dialog->height();
  // Within 360 to 680, and never taller than the window leaves room for.
  const int height = std::clamp(static_cast<int>(windowHeight * 0.78), 360, 680);
  // A window of 800 gives 624, below its cap of 630. A window of 480 gives 374, which the cap of
  // 480 - 170 cuts to 310.
  content->setFixedSize(640, std::min(height, std::max(240, windowHeight - 170)));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("☎  ") + FixedTexts::recentNumbers(), content);
  title->setTextFormat(Qt::PlainText);
  title->setProperty("role", QStringLiteral("appBarTitle"));
  header->addWidget(title, 1);
  auto* refresh = new QToolButton(content);
  refresh->setObjectName(QStringLiteral("refreshButton"));
  refresh->setText(QStringLiteral("⟳"));
  refresh->setToolTip(FixedTexts::refresh().toHtmlEscaped());
  refresh->setProperty("variant", QStringLiteral("icon"));
  refresh->setFixedSize(48, 48);
  header->addWidget(refresh);
  column->addLayout(header);
  auto* hint = new QLabel(FixedTexts::directoryHint(), content);
  hint->setTextFormat(Qt::PlainText);
  hint->setProperty("role", QStringLiteral("caption"));
  column->addWidget(hint);

  auto* pager =
      new PhoneDirectoryPager([api](int offset) { return _recent(api, offset); }, content);
  auto* stack = new QStackedWidget(content);
  auto* loading = new QLabel(QStringLiteral("⏳"), stack);
  loading->setObjectName(QStringLiteral("directoryLoading"));
  loading->setAlignment(Qt::AlignCenter);
  auto* failed = new QWidget(stack);
  failed->setObjectName(QStringLiteral("directoryFailed"));
  auto* failedColumn = new QVBoxLayout(failed);
  failedColumn->addStretch();
  auto* cloud = new QLabel(QStringLiteral("☁̸"), failed);
  cloud->setAlignment(Qt::AlignCenter);
  cloud->setProperty("role", QStringLiteral("glyphLarge"));
  failedColumn->addWidget(cloud);
  auto* failedText = new QLabel(failed);
  failedText->setObjectName(QStringLiteral("directoryError"));
  failedText->setTextFormat(Qt::PlainText);
  failedText->setAlignment(Qt::AlignCenter);
  failedColumn->addWidget(failedText);
  auto* retry = new QPushButton(FixedTexts::retry(), failed);
  retry->setObjectName(QStringLiteral("retryButton"));
  failedColumn->addWidget(retry, 0, Qt::AlignCenter);
  failedColumn->addStretch();
  auto* empty = new QLabel(FixedTexts::noNumbers(), stack);
  empty->setObjectName(QStringLiteral("directoryEmpty"));
  empty->setTextFormat(Qt::PlainText);
  empty->setAlignment(Qt::AlignCenter);
  auto* list = new QListView(stack);
  list->setObjectName(QStringLiteral("directoryList"));
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows are 64 or 88 high; with uniform sizes the view would apply one row's height to all of
  // them.
  list->setUniformItemSizes(false);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  auto* model = new PhoneDirectoryModel(pager, typedPhone, list);
  list->setModel(model);
  list->setItemDelegate(new PhoneDirectoryTileDelegate(list));
  for (QWidget* w : {static_cast<QWidget*>(loading), failed, static_cast<QWidget*>(empty),
                     static_cast<QWidget*>(list)}) {
    stack->addWidget(w);
  }
  column->addWidget(stack, 1);
  auto* more = new QProgressBar(content);
  more->setObjectName(QStringLiteral("loadingMore"));
  // An empty range turns the bar into a busy indicator without a percentage.
  more->setRange(0, 0);
  more->setTextVisible(false);
  more->setFixedSize(20, 20);
  more->hide();
  column->addWidget(more, 0, Qt::AlignHCenter);
  dialog->body()->addWidget(content);
  dialog->addAction(FixedTexts::close(), QVariant(), false)
      ->setObjectName(QStringLiteral("closeButton"));

  // Next page when the list reaches its end, or cannot scroll yet while more is available.
  const auto wantMore = [list, pager] {
    // While another page of the stack is shown, the hidden list's scroll bar says nothing about
    // what the user has reached.
    if (!list->isVisible()) return;
    QScrollBar* bar = list->verticalScrollBar();
    // A maximum of 0 means the entries do not fill the view, so no scrolling could ever ask for
    // more. Otherwise the limit is 160 pixels before the end: with a maximum of 1000, from 840 on.
    if (bar->maximum() <= 0 || bar->value() >= bar->maximum() - kLoadAhead) pager->loadMore();
  };
  // Maps the pager's state to one page of the stack. Loading comes first, and an error takes the
  // page only while there are no entries, so a failed later page leaves the list in place.
  const auto show = [=] {
    more->setVisible(pager->isLoadingMore());
    failedText->setText(pager->errorText().value_or(QString()));
    if (pager->isLoading()) {
      stack->setCurrentWidget(loading);
    } else if (pager->errorText() && pager->entries().empty()) {
      stack->setCurrentWidget(failed);
    } else if (pager->entries().empty()) {
      stack->setCurrentWidget(empty);
    } else {
      stack->setCurrentWidget(list);
      // Deferred to the event loop so that the list has been shown and laid out before its scroll
      // range is read. The list as context drops the call if it is destroyed.
      QTimer::singleShot(0, list, wantMore);
    }
  };
  QObject::connect(pager, &PhoneDirectoryPager::stateChanged, content, show);
  QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, list, wantMore);
  // New rows change the range without moving the position, so this is what goes on asking while
  // the pages so far do not fill the view.
  QObject::connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, list, wantMore);
  QObject::connect(refresh, &QToolButton::clicked, pager, [pager] { pager->load(true); });
  QObject::connect(retry, &QPushButton::clicked, pager, [pager] { pager->load(true); });
  QObject::connect(list, &QListView::clicked, dialog,
                   [dialog, picked, pager](const QModelIndex& index) {
                     const size_t row = static_cast<size_t>(index.row());
                     // The entries may have been reloaded since the row was laid out. A row that
                     // still exists is copied, so a later reload cannot change the pick.
                     if (row >= pager->entries().size()) return;
                     *picked = pager->entries()[row];
                     dialog->finish(1);
                   });
  // Called once by hand to set the first page, since the connection above only covers later
  // changes. Loading then starts before the overlay opens and continues while the coroutine waits.
  show();
  pager->load(true);
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // The overlay's answer only tells a pick from a close; the entry itself comes from picked, and
  // the value 1 is not used.
  if (!answer) co_return std::nullopt;
  std::optional<Json> entry = *picked;
  co_return entry;
}

}  // namespace corvanta
