/*
 * Shows the tables as a grid of cards coloured by status, with a room filter, a legend and a bar
 * of actions. Live queries for tables and open sales feed _board; each change then runs
 * _refreshCards, which fills the model and fits the cells to the longest sale line. The delegate
 * paints from the model through a cache of pictures. Taps start coroutines, and those that use the
 * screen after a wait first check that it is still there. The last refresh result and the pending
 * count come from different sources and meet in _refreshBadge.
 */
#include "ui/tables/tables_screen.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include "app/shell/connection_status.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "data/local/app_state_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "i18n/fixed_texts.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/sign_out.h"
#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"

namespace corvanta {

namespace {

// The key under which _openTable stores a value once the till has closed.
const QString kResumeScreen = QStringLiteral("resume_screen");
// Space between neighbouring cards. A cell gives up half of it on each side, so 5 from each of two
// cards make 10.
constexpr int kGap = 10;
// Inside a card's border, on either side of its texts.
constexpr int kCardPadding = 20;
// The least width asked for a cell, even when no sale line needs that much.
constexpr int kLeastCardWidth = 120;
// _relayout reserves this height per sale line and _paintCard steps by it; if the two differed,
// lines would be cut or room wasted.
constexpr int kLineHeight = 18;

QColor _colour(TableStatus status) { return QColor::fromRgba(tableStatusLook(status).argb); }

}  // namespace

// The cards.

void TableCardsModel::setCards(std::vector<BoardCard> cards) {
  // All cards are replaced at once, so an index taken before this no longer stands for its card.
  beginResetModel();
  _cards = std::move(cards);
  endResetModel();
}

int TableCardsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_cards.size());
}

QVariant TableCardsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_cards.size())) return {};
  const BoardCard& card = _cards[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return card.name;
    // The id is 64 bits wide, and the click handler reads it back with toLongLong.
    case TableIdRole:
      return QVariant::fromValue<qlonglong>(card.id);
    default:
      return {};
  }
}

// Points are shares of the width and height, so the icons scale with rect. The caller's pen, brush
// and render hints are put back at the end.
void paintTableIcon(QPainter* painter, const QRectF& rect, TableIcon icon, const QColor& colour) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Half of the 2 pixel pen falls outside the shape it draws, so the shape is moved in by 1.5 to
  // stay within rect.
  const QRectF r = rect.adjusted(1.5, 1.5, -1.5, -1.5);
  QPen pen(colour, 2.0);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  switch (icon) {
    case TableIcon::filledCircle:
      painter->setPen(Qt::NoPen);
      painter->setBrush(colour);
      painter->drawEllipse(r);
      break;
    case TableIcon::clock: {
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(r);
      const QPointF c = r.center();
      // In a rect of 18 the circle runs from 1.5 to 16.5, and this hand ends at 1.5 + 15 * 0.22 =
      // 4.8, clear of the outline.
      painter->drawLine(c, QPointF(c.x(), r.top() + r.height() * 0.22));
      painter->drawLine(c, QPointF(r.left() + r.width() * 0.74, c.y()));
      break;
    }
    case TableIcon::checkCircle: {
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(r);
      const QPointF points[] = {{r.left() + r.width() * 0.27, r.top() + r.height() * 0.52},
                                {r.left() + r.width() * 0.44, r.top() + r.height() * 0.68},
                                {r.left() + r.width() * 0.74, r.top() + r.height() * 0.34}};
      painter->drawPolyline(points, 3);
      break;
    }
  }
  painter->restore();
}

// The key has to hold what _paintCard reads from the card and the option, besides the size, which
// goes along in option.rect; anything left out could bring back an outdated picture. The three
// texts go in through one arg call, which replaces them in a single pass, so a name that contains
// %4 or %5 stays as it is.
void TableCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  if (!_model || index.row() >= int(_model->cards().size())) return;
  const BoardCard& card = _model->cards()[size_t(index.row())];
  // A sale changes one card: the others come from the cache of painted cards.
  const QString key = QStringLiteral("table|%1|%2|%3|%4|%5|")
                          .arg(int(card.status))
                          .arg(int(option.direction))
                          .arg(option.font.key(), card.name, card.sum) +
                      card.saleLines.join(QLatin1Char('\n'));
  // The card is drawn at the origin rather than at its place in the view, so its picture does not
  // depend on where scrolling has put it.
  QStyleOptionViewItem local = option;
  local.rect = QRect(QPoint(0, 0), option.rect.size());
  paintCachedCard(*painter, option.rect, key, [&](QPainter& on) { _paintCard(&on, local, card); });
}

// Reads only its arguments and constants, not the model, which is what allows the result to be
// kept under a key. The sum is held at the bottom and the sale lines get the room left between it
// and the name; right-to-left swaps the sides.
void TableCardDelegate::_paintCard(QPainter* painter, const QStyleOptionViewItem& option,
                                   const BoardCard& card) const {
  const bool rtl = option.direction == Qt::RightToLeft;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Half the gap goes on each side: a cell of 160 holds a card of 150.
  const QRectF box = QRectF(option.rect).adjusted(kGap / 2.0, kGap / 2.0, -kGap / 2.0, -kGap / 2.0);
  QColor border = _colour(card.status);
  border.setAlphaF(0.4);
  painter->setPen(QPen(border, 2));
  painter->setBrush(Qt::white);
  // The pen is 2 wide, so the outline is moved in by 1 to stay inside the box.
  painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 14, 14);

  const QRect inner = box.adjusted(8, 8, -8, -8).toRect();
  constexpr int kIcon = 18;
  // right() is the last pixel inside, so the 1 lets an icon of 18 end exactly on it.
  const QRect icon = rtl ? QRect(inner.left(), inner.top(), kIcon, kIcon)
                         : QRect(inner.right() - kIcon + 1, inner.top(), kIcon, kIcon);
  paintTableIcon(painter, icon, tableStatusLook(card.status).icon, _colour(card.status));

  QFont bold = option.font;
  bold.setBold(true);
  bold.setPixelSize(14);
  painter->setFont(bold);
  painter->setPen(theme::kInk);
  // The name stops 4 pixels short of the icon, on whichever side the icon stands.
  const QRect nameRect =
      rtl ? inner.adjusted(kIcon + 4, 0, 0, 0) : inner.adjusted(0, 0, -kIcon - 4, 0);
  const int textFlags = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine;
  painter->drawText(nameRect, textFlags,
                    QFontMetrics(bold).elidedText(card.name, Qt::ElideRight, nameRect.width()));

  QFont big = option.font;
  big.setBold(true);
  big.setPixelSize(18);
  // Measured at the full 18 pixels, before the sum may be shrunk, so the room for sale lines does
  // not depend on the amount.
  const int sumHeight = QFontMetrics(big).height();
  QFont small = option.font;
  small.setPixelSize(13);
  painter->setFont(small);
  painter->setPen(theme::kInk.lighter(140));
  const QFontMetrics sm(small);
  int y = inner.top() + kIcon + 6;
  const int lastLine = inner.bottom() - sumHeight - 2;
  for (const QString& line : card.saleLines) {
    // A line is drawn only if it fits whole above the sum. In a cell 112 high, inner runs from 13
    // to 98; with a sum 22 high the limit is 74, so lines start at 37 and 55, while one at 73
    // would end at 91 and is dropped.
    if (y + kLineHeight > lastLine) break;
    painter->drawText(QRect(inner.left(), y, inner.width(), kLineHeight),
                      (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                      sm.elidedText(line, Qt::ElideRight, inner.width()));
    y += kLineHeight;
  }
  // A large sum gets smaller type rather than losing digits.
  while (big.pixelSize() > 11 && QFontMetrics(big).horizontalAdvance(card.sum) > inner.width()) {
    // The shrinking ends at 11 pixels; a sum that is still too wide is drawn at that size.
    big.setPixelSize(big.pixelSize() - 1);
  }
  painter->setFont(big);
  painter->setPen(theme::kInk);
  painter->drawText(inner, (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignBottom, card.sum);
  painter->restore();
}

// One size for all cells, set by _relayout; the grid's uniform item sizes rely on that.
QSize TableCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return _size;
}

// The screen.

TablesScreen::TablesScreen(QWidget* parent) : TablesScreen(Options(), parent) {}

// Only builds the widgets; the data waits for joined, which brings the registry.
TablesScreen::TablesScreen(Options options, QWidget* parent)
    : Page(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("TablesScreen"));
  _build();
}

// Widgets come first and connections last. Page 0 of the stack is the empty text and page 1 the
// board, the indexes _refreshCards uses.
void TablesScreen::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  outer->addWidget(_bar);

  _roomFilter = new QComboBox(_bar);
  _roomFilter->setObjectName(QStringLiteral("roomFilter"));
  _roomFilter->setMinimumHeight(48);
  _roomFilter->setProperty("role", QStringLiteral("compact"));
  _roomFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Hidden until _refreshRooms finds that there are rooms to choose from.
  _roomFilter->hide();
  _bar->addWidget(_roomFilter);
  _badge = addConnectionChip(_bar, QStringLiteral("connectionChip"));
  _ordersButton = _bar->addAction(QStringLiteral("ordersButton"), QStringLiteral("▤"));
  _refreshButton = _bar->addAction(QStringLiteral("refreshButton"), QStringLiteral("⟳"));
  _languageButton = _bar->addAction(QStringLiteral("languageButton"), QStringLiteral("A⇄ع"));
  _logoutButton = _bar->addAction(QStringLiteral("logoutButton"), QStringLiteral("⏻"));
  const ScreenMenu menu = addScreenMenu(_bar, QStringLiteral("tablesMenu"));
  _menuButton = menu.button;
  _printQueueAction = menu.printQueue;
  _settingsAction = menu.settings;

  _stack = new QStackedWidget(this);
  _noTables = new QLabel(_stack);
  _noTables->setObjectName(QStringLiteral("noTables"));
  _noTables->setAlignment(Qt::AlignCenter);
  _stack->addWidget(_noTables);

  auto* board = new QWidget(_stack);
  board->setObjectName(QStringLiteral("tablesBoard"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(12, 8, 12, 0);
  column->setSpacing(6);
  auto* legendScroll = new QScrollArea(board);
  legendScroll->setObjectName(QStringLiteral("tablesLegend"));
  legendScroll->setFrameShape(QFrame::NoFrame);
  legendScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // On a narrow window the legend scrolls sideways instead of being cut.
  legendScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  legendScroll->setWidgetResizable(true);
  legendScroll->setFixedHeight(34);
  auto* legendRow = new QWidget(legendScroll);
  legendRow->setAutoFillBackground(false);
  auto* legendLayout = new QHBoxLayout(legendRow);
  legendLayout->setContentsMargins(0, 0, 0, 0);
  legendLayout->setSpacing(20);
  for (TableStatus status : {TableStatus::free, TableStatus::reserved, TableStatus::occupied}) {
    auto* entry = new QLabel(legendRow);
    entry->setTextFormat(Qt::RichText);
    // retranslate reads the status back from here to pick the text and colour of the entry.
    entry->setProperty("status", int(status));
    legendLayout->addWidget(entry);
    _legend << entry;
  }
  legendLayout->addStretch(1);
  legendScroll->setWidget(legendRow);
  legendScroll->setProperty("transparent", true);
  legendScroll->viewport()->setAutoFillBackground(false);
  legendRow->setProperty("transparent", true);
  column->addWidget(legendScroll);
  auto* divider = new QFrame(board);
  divider->setFrameShape(QFrame::HLine);
  divider->setProperty("role", QStringLiteral("divider"));
  column->addWidget(divider);

  _model = new TableCardsModel(this);
  _delegate = new TableCardDelegate(this);
  _delegate->setModel(_model);
  _grid = new QListView(board);
  _grid->setObjectName(QStringLiteral("tablesGrid"));
  _grid->setViewMode(QListView::IconMode);
  _grid->setMovement(QListView::Static);
  _grid->setResizeMode(QListView::Adjust);
  _grid->setFlow(QListView::LeftToRight);
  _grid->setWrapping(true);
  _grid->setUniformItemSizes(true);
  _grid->setSelectionMode(QAbstractItemView::NoSelection);
  _grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // As on the till's grid: the view wraps its cells as if an "as needed" bar were there.
  _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _grid->setFrameShape(QFrame::NoFrame);
  _grid->setItemDelegate(_delegate);
  _grid->setModel(_model);
  _grid->setProperty("transparent", true);
  _grid->verticalScrollBar()->setSingleStep(24);
  _grid->viewport()->installEventFilter(this);
  column->addWidget(_grid, 1);
  _stack->addWidget(board);
  outer->addWidget(_stack, 1);

  // activated comes only from a person's choice. When _refreshRooms or _refreshTables changes the
  // box from code, the chosen room is therefore not set again from a half-filled list.
  connect(_roomFilter, &QComboBox::activated, this, [this](int index) {
    const QVariant room = _roomFilter->itemData(index);
    // The entry for all rooms carries no data, so its invalid variant becomes nullopt.
    _board.chooseRoom(room.isValid() ? std::optional<QString>(room.toString()) : std::nullopt);
    _refreshCards();
  });
  connect(_ordersButton, &QToolButton::clicked, this, [this] {
    if (Navigator* nav = navigator()) nav->push(screenRoutes().orders());
  });
  connect(_refreshButton, &QToolButton::clicked, this,
          [this] { detach(_refresh(), QStringLiteral("actualisation des cabines")); });
  connect(_languageButton, &QToolButton::clicked, this, [this] {
    ServiceRegistry* r = registry();
    if (r) _act(showLanguageDialog(this, *r), QStringLiteral("langue"));
  });
  connect(_logoutButton, &QToolButton::clicked, this,
          [this] { _act(_logout(), QStringLiteral("déconnexion")); });
  connect(_printQueueAction, &QAction::triggered, this, [this] {
    if (!_gone) _act(screenRoutes().printQueue(this), QStringLiteral("file d'impression"));
  });
  connect(_settingsAction, &QAction::triggered, this,
          [this] { _act(_openSettings(), QStringLiteral("paramètres")); });
  connect(_grid, &QListView::clicked, this, [this](const QModelIndex& index) {
    // The id is taken out at once, since a model reset during the coroutine's waits would make the
    // index worthless.
    const int64_t id = index.data(TableCardsModel::TableIdRole).toLongLong();
    _act(_openTable(id), QStringLiteral("ouverture de la cabine"));
  });
}

// Each source updates its own part of the state and then has the cards or the badge rebuilt from
// the whole, so they may report in any order.
void TablesScreen::joined(ServiceRegistry& r) {
  _services = _options.services ? _options.services(r) : tillServicesOf(r);
  PosDatabase& db = r.databaseProvider.get();
  const PosTablesTable& t = db.posTables;
  _tablesQuery = db.watch(select(t).orderBy({t.name.asc()}), this);
  // Tables have a method of their own because they can change the list of rooms as well as the
  // cards.
  connect(_tablesQuery, &LiveQueryBase::changed, this, &TablesScreen::_refreshTables);
  _salesQuery = db.watch(openTableSalesQuery(db), this);
  connect(_salesQuery, &LiveQueryBase::changed, this, [this] {
    _board.setOpenSales(_salesQuery->rows());
    _refreshCards();
  });
  _pendingQuery = db.watch(pendingCountQuery(db), this);
  connect(_pendingQuery, &LiveQueryBase::changed, this, [this] {
    _pendingCount = pendingCountIn(_pendingQuery->rows());
    _refreshBadge();
  });
  TerminalConfigController& config = r.terminalConfigProvider();
  const auto readMode = [this, &config] {
    _board.setTicketNumberMode(ticketNumberModeOf(config.settings()));
    _refreshCards();
  };
  // config sends this signal, so the reference in readMode is alive whenever it runs; with this as
  // the context, the connection ends with the screen.
  connect(&config, &TerminalConfigController::changed, this, readMode);
  // Sets the mode without waiting for a change. The cards pick it up when they are next built.
  _board.setTicketNumberMode(ticketNumberModeOf(config.settings()));
}

void TablesScreen::retranslate(const AppStrings& strings) {
  _bar->setTitle(strings.tablesLabel());
  _ordersButton->setToolTip(strings.orders().toHtmlEscaped());
  _refreshButton->setToolTip(strings.refresh().toHtmlEscaped());
  _languageButton->setToolTip(strings.language().toHtmlEscaped());
  _logoutButton->setToolTip(strings.logout().toHtmlEscaped());
  retranslateScreenMenu({_menuButton, _printQueueAction, _settingsAction}, strings);
  _noTables->setText(strings.noTables());
  for (QLabel* entry : _legend) {
    const auto status = TableStatus(entry->property("status").toInt());
    const QString text = status == TableStatus::free       ? strings.tableFree()
                         : status == TableStatus::reserved ? strings.tableReserved()
                                                           : strings.tableOccupied();
    // The label is rich text, so the translated text is escaped and only the coloured dot is
    // markup.
    entry->setText(QStringLiteral("<span style=\"color:%1\">●</span>&nbsp;%2")
                       .arg(_colour(status).name(), text.toHtmlEscaped()));
  }
  // The filter's entries and the badge get their texts when they are filled, so a new language
  // means filling them again; the chosen room is kept.
  _refreshRooms();
  _refreshBadge();
  _grid->viewport()->update();
}

// _open is false from now on, so coroutines that check it after a wait stop there.
void TablesScreen::disposed() { _gone = true; }

// boardColumns also takes the screen's own width and height, so a change that leaves the grid's
// width alone can still call for a new layout.
void TablesScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  _relayout();
}

bool TablesScreen::eventFilter(QObject* watched, QEvent* event) {
  // The cells follow the grid's own width, known only once its layout has run.
  if (watched == _grid->viewport() && event->type() == QEvent::Resize) _relayout();
  // The event is passed on, so the grid still handles its own resize.
  return Page::eventFilter(watched, event);
}

// Works out the columns and then one cell size for the cards now in the model, so it has to run
// after the model is filled as well as after a resize.
void TablesScreen::_relayout() {
  const int viewWidth = _grid->viewport()->width();
  // Before the first layout there may be no width to share out.
  if (viewWidth <= 0) return;
  // Fewer columns rather than a card that cuts an open sale's number or amount.
  QFont small = _grid->font();
  small.setPixelSize(13);  // as the cards paint their sale lines
  const QFontMetrics sm(small);
  int widest = 0;
  for (const BoardCard& c : _model->cards()) {
    for (const QString& line : c.saleLines) widest = std::max(widest, sm.horizontalAdvance(line));
  }
  // A widest line of 150 asks for 150 + 10 + 20 = 180; one of 60 comes to 90 and is raised to 120.
  _columns = boardColumns(width(), height(), viewWidth - 1,
                          std::max(kLeastCardWidth, widest + kGap + kCardPadding));
  // One pixel is held back so that a full row stays narrower than the viewport and its last cell
  // does not wrap. A viewport of 1000 with 6 columns gives 999 / 6 = 166, or 996 in all. The
  // division needs at least one column.
  const int cell = std::max(1, (viewWidth - 1) / _columns);
  int lines = 1;
  for (const BoardCard& c : _model->cards()) lines = std::max(lines, int(c.saleLines.size()));
  // Room for every sale line up to five; more are cut.
  const int height = 80 + std::min(lines, 5) * kLineHeight;
  // One sale line gives 80 + 18 = 98, raised to 112; three give 134; eight count as five and give
  // 170. The fullest card sets the height for all.
  const QSize size(cell, std::max(112, height));
  // An unchanged size needs no new layout. Stopping here also ends the round trip when a layout
  // resizes the viewport and the event filter calls back.
  if (_grid->gridSize() == size) return;
  // The delegate gets the size first, because the layout asks for it through sizeHint.
  _delegate->setCardSize(size);
  _grid->setGridSize(size);
  _grid->doItemsLayout();
}

void TablesScreen::_refreshTables() {
  // After a failed read the tables of the last good one stay on show.
  if (!_tablesQuery->errorText().isEmpty()) return;
  if (_board.setTables(_tablesQuery->rows())) _refreshRooms();
  // A chosen room that vanished has been dropped: the filter shows all rooms again.
  if (!_board.room() && _roomFilter->currentIndex() > 0) _roomFilter->setCurrentIndex(0);
  _refreshCards();
}

void TablesScreen::_refreshRooms() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const QStringList& rooms = _board.rooms();
  // Clearing drops the selection as well, so the chosen room is looked up again below.
  _roomFilter->clear();
  _roomFilter->setPlaceholderText(FixedTexts::roomsHint());
  _roomFilter->addItem(FixedTexts::allRooms());
  for (const QString& room : rooms) _roomFilter->addItem(room, room);
  // With two rooms and the second one chosen, the entries are all rooms at 0, then the rooms at 1
  // and 2, and findData gives 2. A room that is not in the list gives -1, which the next line
  // turns into 0, all rooms.
  const int chosen = _board.room() ? _roomFilter->findData(*_board.room()) : 0;
  _roomFilter->setCurrentIndex(std::max(0, chosen));
  _roomFilter->setVisible(!rooms.isEmpty());
}

// The cards go into the model before _relayout, which measures their sale lines there. An empty
// board clears the model too, so no old card stays behind the empty text.
void TablesScreen::_refreshCards() {
  _stack->setCurrentIndex(_board.empty() ? 0 : 1);
  _model->setCards(_board.empty() ? std::vector<BoardCard>() : _board.cards());
  _relayout();
}

// Joins the result of the last refresh with the count of pending entries, so it runs when either
// changes and when the language does.
void TablesScreen::_refreshBadge() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const ConnectionStatus status = ConnectionStatus::of(_online);
  showConnectionChip(_badge, status, status.text(r->stringsProvider.get(), _pendingCount));
}

// Hands the task over with a name for the action, so the slots, which cannot wait, need not keep
// it.
void TablesScreen::_act(QCoro::Task<> task, const QString& what) {
  runPageAction(this, std::move(task), what);
}

// A run can start from the button or from _openSettings, so the flag guards against a second one
// where disabling the button alone would not.
QCoro::Task<> TablesScreen::_refresh() {
  if (_refreshing || !_open()) co_return;
  QPointer<TablesScreen> self(this);
  _refreshing = true;
  _refreshButton->setEnabled(false);
  beginActivity();
  auto refreshing = refreshBoard(_services);
  const bool online = co_await refreshing;
  // Members are written from here on, so a screen destroyed or disposed during the wait has to
  // stop first.
  if (!self || !_open()) co_return;
  endActivity();
  _online = online;
  _refreshing = false;
  _refreshButton->setEnabled(true);
  _refreshBadge();
}

// After the till closes this uses only its own locals and no member, so the value is still stored
// if this screen has gone in the meantime; only the registry has to be there.
QCoro::Task<> TablesScreen::_openTable(int64_t tableId) {
  QPointer<ServiceRegistry> r(registry());
  Navigator* nav = navigator();
  if (!r || !nav || _gone) co_return;
  // The table is selected before the till is pushed, so the till finds it already chosen.
  r->cartProvider().selectTable(tableId);
  auto showing = nav->pushForResult(screenRoutes().till());
  co_await showing;
  if (!r) co_return;
  // Shared ownership keeps the repository alive until the write is done, even if the registry goes
  // first.
  std::shared_ptr<AppStateRepository> state = r->appStateProvider.shared();
  auto storing = state->put(kResumeScreen, QStringLiteral("orders"));
  co_await storing;
}

// Nothing follows the wait, so the screen needs no check here.
QCoro::Task<> TablesScreen::_logout() {
  auto leaving = signOutFrom(this);
  co_await leaving;
}

// Waits for the settings to close and then reads the board again. If a refresh is already running,
// _refresh returns at once and that run's result stands.
QCoro::Task<> TablesScreen::_openSettings() {
  QPointer<TablesScreen> self(this);
  Navigator* nav = navigator();
  if (!nav || _gone) co_return;
  auto showing = nav->pushForResult(screenRoutes().settings());
  co_await showing;
  if (!self || !_open()) co_return;
  auto refreshing = _refresh();
  co_await refreshing;
}

}  // namespace corvanta
