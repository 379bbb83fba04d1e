/*
 * Runs the till page: bar, category rail, item grid and cart panel, kept in step with the cart,
 * staff, terminal settings and live database queries. Taps go the other way: they change the cart
 * controller directly or through coroutines, and its stateChanged signal redraws the page. The
 * constructor builds the widgets, joined connects them to the services, firstShown launches
 * _start, and disposed stops the timer, the scale and the peers. The page can close during a
 * co_await, so coroutines that use it afterwards hold a QPointer and test _open() before touching
 * members or registry().
 */
#include "ui/till/sales_screen.h"

#include "ui/shell/screen_routes.h"
#include "ui/shell/sign_out.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "app/customers/customer_maps.h"
#include "app/shell/connection_status.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/destination.h"
#include "app/till/scale_bridge.h"
#include "core/json_read.h"
#include "data/local/app_state_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "i18n/bidi.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"
#include "ui/till/cart_lines.h"
#include "ui/till/category_rail.h"
#include "ui/till/item_grid.h"
#include "ui/till/payment_screen.h"
#include "ui/till/picture_cache.h"
#include "ui/till/selling_dialogs.h"
#include "ui/widgets/flow_layout.h"

namespace corvanta {

namespace {

// Key of the stored start screen: joined writes "sales" under it, and leaving the till by a pop
// writes "orders".
const QString kResumeScreen = QStringLiteral("resume_screen");

QFrame* _divider(QWidget* parent, bool vertical) {
  auto* line = new QFrame(parent);
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setProperty("role", QStringLiteral("divider"));
  return line;
}

QLabel* _plainLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  // Labels show names that come from data; without this, QLabel would interpret text that looks
  // like markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A button's text in the largest size up to 15 pixels that fits its width; the style sheet has
// one rule per size, so a tap that changes nothing repolishes nothing.
void _fitText(QPushButton* button, const QString& text) {
  button->setText(text);
  const int room = std::max(40, button->width() - 24);
  int size = 15;
  // A 200 pixel button leaves 176 for the text. Sizes 15, 14, 13 and 12 are measured in turn; if
  // none fits, the loop ends at 11, which is used without being measured.
  for (; size > 11; --size) {
    QFont f = button->font();
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(text) <= room) break;
  }
  theme::setState(button, "fit", size);
}

}  // namespace

SalesScreen::SalesScreen(QWidget* parent) : SalesScreen(Options(), parent) {}

SalesScreen::SalesScreen(Options options, QWidget* parent)
    : Page(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("SalesScreen"));
  _syncTimer = new QTimer(this);
  // Only the interval is set here. The timer starts at the very end of _start, after the first
  // synchronisation has run.
  _syncTimer->setInterval(_options.syncInterval);
  connect(_syncTimer, &QTimer::timeout, this,
          [this] { detach(_syncQuietly(), QStringLiteral("synchronisation périodique")); });
  // Must exist before _build, which hands this cache to both the rail's and the grid's delegates.
  _pictures = new PictureCache(96LL * 1024 * 1024, this);
  _build();
}

SalesScreen::~SalesScreen() = default;

// _scale stays null until _start finds a bridge to poll, so the weight reads 0 and the label a
// dash until then.
double SalesScreen::scaleWeight() const { return _scale ? _scale->weight() : 0; }

QString SalesScreen::scaleLabel() const { return _scale ? _scale->label() : QStringLiteral("—"); }

// Creates each widget once, mostly without text: retranslate and the refresh methods fill them in,
// and _applyLayout rearranges the same widgets for wide and narrow windows instead of building a
// second set.
void SalesScreen::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  outer->addWidget(_bar);

  _chip = addConnectionChip(_bar, QStringLiteral("connectionChip"));
  _syncButton = _bar->addAction(QStringLiteral("syncButton"), QStringLiteral("⟳"));
  _drawerButton = _bar->addAction(QStringLiteral("drawerButton"), QStringLiteral("💰"));
  _customerButton = _bar->addAction(QStringLiteral("customerButton"), QString());
  _customerButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  _customerButton->setProperty("variant", QStringLiteral("label"));
  _customerButton->setMaximumWidth(220);
  _destinationButton = _bar->addAction(QStringLiteral("destinationButton"), QString());
  _destinationButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  _destinationButton->setProperty("variant", QStringLiteral("label"));
  _languageButton = _bar->addAction(QStringLiteral("languageButton"), QStringLiteral("A⇄ع"));
  _logoutButton = _bar->addAction(QStringLiteral("logoutButton"), QStringLiteral("⏻"));
  const ScreenMenu menu = addScreenMenu(_bar, QStringLiteral("tillMenu"));
  _menuButton = menu.button;
  _printQueueAction = menu.printQueue;
  _settingsAction = menu.settings;

  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("tillBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(8, 6, 8, 8);
  column->setSpacing(6);
  outer->addWidget(body, 1);

  _contextBar = new QWidget(body);
  _contextBar->setObjectName(QStringLiteral("contextBar"));
  auto* flow = new FlowLayout(_contextBar, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  // The chips are made once and reused. _refreshChips fills them from the front and hides the
  // rest, so a sixth context chip would need a higher count here.
  for (int i = 0; i < 5; ++i) {
    QLabel* chip = _plainLabel(_contextBar, "contextChip");
    chip->setProperty("role", QStringLiteral("chip"));
    flow->addWidget(chip);
    _chipLabels.append(chip);
  }
  column->addWidget(_contextBar);
  _weightBar = _plainLabel(body, "weightBar");
  _weightBar->setProperty("role", QStringLiteral("weight"));
  column->addWidget(_weightBar);
  column->addWidget(_divider(body, false));

  _main = new QWidget(body);
  // The order of insertion matters: item 0 is the upper part, 1 and 2 are the two dividers, 3 is
  // the cart panel. _applyLayout sets stretches by those indexes, so a widget inserted before the
  // cart would shift them.
  _mainLayout = new QBoxLayout(QBoxLayout::LeftToRight, _main);
  _mainLayout->setContentsMargins(0, 0, 0, 0);
  _mainLayout->setSpacing(6);
  column->addWidget(_main, 1);

  _upper = new QWidget(_main);
  auto* upper = new QHBoxLayout(_upper);
  upper->setContentsMargins(0, 0, 0, 0);
  upper->setSpacing(6);
  _rail = new QListView(_upper);
  _rail->setObjectName(QStringLiteral("categoryRail"));
  _railModel = new CategoryRailModel(_rail);
  _rail->setModel(_railModel);
  _rail->setItemDelegate(new CategoryRailDelegate(*_pictures, _rail));
  _rail->setFrameShape(QFrame::NoFrame);
  _rail->setSelectionMode(QAbstractItemView::NoSelection);
  _rail->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _rail->setProperty("transparent", true);
  upper->addWidget(_rail);
  _upperDivider = _divider(_upper, true);
  upper->addWidget(_upperDivider);
  _gridStack = new QStackedWidget(_upper);
  _gridStack->setObjectName(QStringLiteral("gridStack"));
  _gridModel = new ItemGridModel(_gridStack);
  auto* tiles = new ItemTileDelegate(*_pictures, _gridStack);
  _grid = new ItemGridView(tiles, _gridStack);
  _grid->setModel(_gridModel);
  _catalogEmpty = _plainLabel(_gridStack, "catalogEmpty");
  _catalogEmpty->setAlignment(Qt::AlignCenter);
  _catalogEmpty->setWordWrap(true);
  _gridStack->addWidget(_grid);
  _gridStack->addWidget(_catalogEmpty);
  // With Ignored, the height hints of the grid and the rail do not count: they take the height
  // that is left and scroll, instead of pushing the cart out in the stacked layout.
  _gridStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  _rail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
  upper->addWidget(_gridStack, 1);
  _mainLayout->addWidget(_upper, 1);
  _sideDivider = _divider(_main, true);
  _mainLayout->addWidget(_sideDivider);
  _stackDivider = _divider(_main, false);
  _mainLayout->addWidget(_stackDivider);

  _cartPanel = new QFrame(_main);
  _cartPanel->setObjectName(QStringLiteral("cartPanel"));
  _cartPanel->setProperty("card", true);
  auto* cart = new QVBoxLayout(_cartPanel);
  cart->setContentsMargins(10, 8, 10, 10);
  cart->setSpacing(6);
  auto* heading = new QHBoxLayout;
  _cartHeading = _plainLabel(_cartPanel, "cartHeading");
  _cartHeading->setProperty("role", QStringLiteral("heading"));
  // The heading's own length must not widen the panel. It takes the room left beside the delivery
  // method, and _refreshCart elides the text to that width.
  _cartHeading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _cartMethod = _plainLabel(_cartPanel, "cartMethod");
  _cartMethod->setProperty("role", QStringLiteral("small"));
  _cartMethod->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  heading->addWidget(_cartHeading, 1);
  heading->addWidget(_cartMethod);
  cart->addLayout(heading);
  _linesStack = new QStackedWidget(_cartPanel);
  _linesStack->setProperty("transparent", true);
  _noItems = _plainLabel(_linesStack, "noItems");
  _noItems->setAlignment(Qt::AlignCenter);
  _noItems->setWordWrap(true);
  _cartList = new QListView(_linesStack);
  _cartList->setObjectName(QStringLiteral("cartLines"));
  _cartModel = new CartLinesModel(_cartList);
  _cartDelegate = new CartLineDelegate(_cartList);
  _cartList->setModel(_cartModel);
  _cartList->setItemDelegate(_cartDelegate);
  _cartList->setFrameShape(QFrame::NoFrame);
  _cartList->setSelectionMode(QAbstractItemView::NoSelection);
  _cartList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _cartList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The lines' layout follows the width: laid out again when it changes.
  _cartList->setResizeMode(QListView::Adjust);
  _cartList->setProperty("transparent", true);
  _linesStack->addWidget(_noItems);
  _linesStack->addWidget(_cartList);
  // The lines give way first: they scroll.
  _linesStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  _cartList->setMinimumHeight(0);
  // Lines and fulfilment, then the summary: one column beside the grid, side by side under it.
  _cartBody = new QBoxLayout(QBoxLayout::TopToBottom);
  _cartBody->setSpacing(6);
  cart->addLayout(_cartBody, 1);
  auto* linesColumn = new QVBoxLayout;
  linesColumn->setSpacing(6);
  linesColumn->addWidget(_linesStack, 1);
  _cartBody->addLayout(linesColumn, 1);

  _fulfilment = new QWidget(_cartPanel);
  _fulfilment->setObjectName(QStringLiteral("fulfilment"));
  auto* fulfilment = new QHBoxLayout(_fulfilment);
  fulfilment->setContentsMargins(0, 0, 0, 0);
  _fulfilmentIcon = _plainLabel(_fulfilment, "fulfilmentIcon");
  _fulfilmentIcon->setProperty("role", QStringLiteral("glyph"));
  _fulfilmentText = _plainLabel(_fulfilment, "fulfilmentText");
  _fulfilmentText->setWordWrap(true);
  _fulfilmentText->setProperty("role", QStringLiteral("small"));
  _fulfilmentText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fulfilment->addWidget(_fulfilmentIcon, 0, Qt::AlignTop);
  fulfilment->addWidget(_fulfilmentText, 1);
  linesColumn->addWidget(_fulfilment);
  _cartSummary = new QWidget(_cartPanel);
  _cartSummary->setObjectName(QStringLiteral("cartSummary"));
  auto* summary = new QVBoxLayout(_cartSummary);
  summary->setContentsMargins(0, 0, 0, 0);
  summary->setSpacing(6);
  // In the narrow layout the summary stands beside the lines and can be taller than its content;
  // the stretch keeps the total and the buttons at the bottom.
  summary->addStretch();
  summary->addWidget(_divider(_cartSummary, false));
  auto* total = new QHBoxLayout;
  _totalLabel = _plainLabel(_cartPanel, "totalLabel");
  _totalLabel->setProperty("role", QStringLiteral("semibold"));
  _totalValue = _plainLabel(_cartPanel, "totalValue");
  _totalValue->setProperty("role", QStringLiteral("total"));
  _totalValue->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  total->addWidget(_totalLabel);
  total->addWidget(_totalValue, 1);
  summary->addLayout(total);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  _holdButton = new QPushButton(_cartPanel);
  _holdButton->setObjectName(QStringLiteral("holdButton"));
  _holdButton->setProperty("variant", QStringLiteral("outlined"));
  _clearButton = new QPushButton(_cartPanel);
  _clearButton->setObjectName(QStringLiteral("clearButton"));
  _clearButton->setProperty("variant", QStringLiteral("outlined"));
  for (QPushButton* b : {_holdButton, _clearButton}) {
    // Ignored width with equal stretch gives both buttons the same share whatever the length of
    // their translated text.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setProperty("compact", true);
    buttons->addWidget(b, 1);
  }
  summary->addLayout(buttons);
  _checkoutButton = new QPushButton(_cartPanel);
  _checkoutButton->setObjectName(QStringLiteral("checkoutButton"));
  _checkoutButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  summary->addWidget(_checkoutButton);
  _cartBody->addWidget(_cartSummary);
  _mainLayout->addWidget(_cartPanel);

  connect(_syncButton, &QToolButton::clicked, this,
          [this] { detach(_manualSync(), QStringLiteral("synchronisation")); });
  connect(_drawerButton, &QToolButton::clicked, this,
          [this] { _act(_openDrawer(), QStringLiteral("tiroir-caisse")); });
  connect(_destinationButton, &QToolButton::clicked, this,
          [this] { _act(_openDestination(), QStringLiteral("destination")); });
  connect(_customerButton, &QToolButton::clicked, this,
          [this] { _act(_openCustomer(), QStringLiteral("client")); });
  connect(_languageButton, &QToolButton::clicked, this,
          [this] { _act(_changeLanguage(), QStringLiteral("langue")); });
  connect(_logoutButton, &QToolButton::clicked, this,
          [this] { _act(_logout(), QStringLiteral("déconnexion")); });
  connect(_printQueueAction, &QAction::triggered, this,
          [this] { _act(screenRoutes().printQueue(this), QStringLiteral("file d'impression")); });
  connect(_settingsAction, &QAction::triggered, this,
          [this] { _act(_openSettings(), QStringLiteral("paramètres")); });
  // Selecting a category only changes the cart state. The resulting stateChanged rebuilds the
  // items query and moves the selection mark, so nothing is redrawn here.
  connect(_rail, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (ServiceRegistry* r = registry()) {
      r->cartProvider().selectCategory(_railModel->categoryAt(index.row()));
    }
  });
  connect(_grid, &QListView::clicked, this, [this](const QModelIndex& index) {
    // tileAt is tested for null before use, so a tap on a row that has no tile adds nothing.
    if (const ItemTile* tile = _gridModel->tileAt(index.row())) _addItem(tile->item);
  });
  connect(_cartDelegate, &CartLineDelegate::incrementRequested, this, [this](int row) {
    if (ServiceRegistry* r = registry()) {
      CartController& c = r->cartProvider();
      // The row comes from the painted list, so it is compared with the current state before use.
      // Weighed lines ignore the plus button, while the minus handler below accepts them.
      if (row < c.state()->lines.size() && !c.state()->lines[row].isWeighed()) c.increment(row);
    }
  });
  connect(_cartDelegate, &CartLineDelegate::decrementRequested, this, [this](int row) {
    if (ServiceRegistry* r = registry()) {
      CartController& c = r->cartProvider();
      if (row < c.state()->lines.size()) c.decrement(row);
    }
  });
  connect(_cartDelegate, &CartLineDelegate::unitPriceRequested, this,
          [this](int row) { _act(_changeUnitPrice(row), QStringLiteral("prix unitaire")); });
  connect(_holdButton, &QPushButton::clicked, this,
          [this] { _act(_hold(), QStringLiteral("mise en attente")); });
  connect(_checkoutButton, &QPushButton::clicked, this,
          [this] { _act(_checkout(), QStringLiteral("encaissement")); });
  connect(_clearButton, &QPushButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry()) r->cartProvider().clear();
  });
  connect(_pictures, &PictureCache::ready, this, [this](const QString& url) {
    // One cache serves both views and the signal carries only the address, so each model is told
    // and has to find its own rows.
    _gridModel->pictureReady(url);
    _railModel->pictureReady(url);
  });
  _menuCheck = new MenuCheckScheduler(
      [this]() -> QCoro::Task<> {
        ServiceRegistry* r = registry();
        // This lambda is a plain function that returns a task. With nothing to check it returns
        // one that finishes at once, so the scheduler always has something to await.
        if (!r || _gone) return []() -> QCoro::Task<> { co_return; }();
        QPointer<SalesScreen> self(this);
        // The check can outlast the page, so its "still shown" test goes through a QPointer rather
        // than this.
        return Destination::checkMenu(destinationServicesOf(*r),
                                      [self] { return self && self->_open(); });
      },
      this);
  // Gives the layout a valid starting state; resizeEvent repeats it for each new width.
  _applyLayout();
}

void SalesScreen::joined(ServiceRegistry& r) {
  // _start and the synchronisation methods all read _services, so it is set first. A factory given
  // in the options replaces the standard services.
  _services = _options.services ? _options.services(r) : tillServicesOf(r);
  // The next start reopens the till.
  std::shared_ptr<AppStateRepository> appState = r.appStateProvider.shared();
  detach(appState->put(kResumeScreen, QStringLiteral("sales")), QStringLiteral("écran repris"));

  // Queries come before drawing: they are keyed by the cart's table, menu and category, and
  // _refresh must not read rows that belong to the previous choice.
  connect(&r.cartProvider(), &CartController::stateChanged, this, [this] {
    _refreshQueries();
    _refresh();
  });
  connect(&r.staffProvider(), &StaffController::changed, this, [this] {
    _refreshQueries();
    _refresh();
  });
  // No query depends on the terminal configuration, but the price texts in the tiles do, so the
  // tiles are rebuilt along with the rest.
  connect(&r.terminalConfigProvider(), &TerminalConfigController::changed, this, [this] {
    _refreshItems();
    _refresh();
  });
  // A pop (back, Esc, another screen taking its place) lets the next start open the orders.
  // Not when the window closes with the till open: the next start reopens it then.
  if (Navigator* nav = navigator()) {
    connect(nav, &Navigator::routesChanged, this, [this, reg = QPointer<ServiceRegistry>(&r)] {
      // This runs on every route change. Only one that finds _gone set, after disposed(), means
      // that the till was left, and _resumeWritten limits it to a single write. _logout sets that
      // flag early to suppress it.
      if (!_gone || _resumeWritten || !reg) return;
      _resumeWritten = true;
      std::shared_ptr<AppStateRepository> state = reg->appStateProvider.shared();
      detach(state->put(kResumeScreen, QStringLiteral("orders")), QStringLiteral("écran repris"));
    });
  }

  PosDatabase& db = r.databaseProvider.get();
  _pendingQuery = db.watch(pendingCountQuery(db), this);
  // Every commit to the outbox moves the count: only the chip follows it.
  connect(_pendingQuery, &LiveQueryBase::changed, this, [this] {
    _pendingCount = pendingCountIn(_pendingQuery->rows());
    _refreshConnection();
  });
  const BusinessDaysTable& d = db.businessDays;
  // The day with the highest id among the open ones: with days 12 and 14 open, 14 is shown. Like
  // the pending count, it does not depend on the cart, so it is watched once for the life of the
  // page.
  _dayQuery = db.watch(
      select(d).where(d.status == QStringLiteral("open")).orderBy({d.id.desc()}).limit(1), this);
  connect(_dayQuery, &LiveQueryBase::changed, this, &SalesScreen::_refreshChips);
  connect(_dayQuery, &LiveQueryBase::failed, this, &SalesScreen::_refreshChips);
  // Creates the queries that depend on the cart or the staff member for the first time; until now
  // only the two fixed ones exist.
  _refreshQueries();
}

void SalesScreen::retranslate(const AppStrings& strings) {
  _bar->setTitle(strings.appTitle());
  // Qt treats tooltip text that looks like markup as rich text, so translated strings and, later,
  // names are escaped to appear literally.
  _syncButton->setToolTip(strings.sync().toHtmlEscaped());
  _drawerButton->setToolTip(strings.openDrawer().toHtmlEscaped());
  _languageButton->setToolTip(strings.language().toHtmlEscaped());
  _logoutButton->setToolTip(strings.logout().toHtmlEscaped());
  retranslateScreenMenu({_menuButton, _printQueueAction, _settingsAction}, strings);
  _catalogEmpty->setText(strings.catalogEmpty());
  _noItems->setText(strings.noItems());
  _totalLabel->setText(strings.total());
  _holdButton->setText(QStringLiteral("⏸ ") + strings.holdShort());
  _clearButton->setText(QStringLiteral("🗑 ") + strings.clear());
  // Changing language also changes the rail's "all" entry and the money format in the tiles,
  // neither of which _refresh rebuilds.
  _refreshCategories();
  _refreshItems();
  _refresh();
}

void SalesScreen::firstShown() {
  // The sale's own buttons stay where the hand expects them: the bars make way.
  MessageBarHost* bars = MessageBarHost::of(this);
  for (QWidget* button : {_checkoutButton, _holdButton, _clearButton}) bars->keepClear(button);
  detach(_start(), QStringLiteral("ouverture de la caisse"));
}

void SalesScreen::disposed() {
  // Set first, so that handlers and pending coroutines that test _gone stop from here on.
  _gone = true;
  _syncTimer->stop();
  if (_scale) _scale->stop();
  // Peers are stopped only if this page began starting them, and the flag is cleared so that a
  // second call does not stop them again.
  if (_peersStarted && _services.stopPeers) _services.stopPeers();
  _peersStarted = false;
}

void SalesScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  _applyLayout();
  // The heading is elided and the checkout text is sized from the current widget widths, so both
  // are redone after a resize.
  _refreshCart();
}

void SalesScreen::_applyLayout() {
  _layout = TillLayout::forWidth(width());
  _rail->setFixedWidth(_layout.railWidth);
  if (_layout.wide) {
    _mainLayout->setDirection(QBoxLayout::LeftToRight);
    // Index 0 is the upper part and 3 the cart panel, as inserted in _build. Beside the grid the
    // cart has a fixed width and the grid takes all the rest; stacked, the two share the height by
    // kUpperShare and kLowerShare.
    _mainLayout->setStretch(0, 1);
    _mainLayout->setStretch(3, 0);
    _cartPanel->setFixedWidth(_layout.cartWidth);
    _cartBody->setDirection(QBoxLayout::TopToBottom);
    _cartSummary->setMinimumWidth(0);
    _cartSummary->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    _mainLayout->setDirection(QBoxLayout::TopToBottom);
    _mainLayout->setStretch(0, TillLayout::kUpperShare);
    _mainLayout->setStretch(3, TillLayout::kLowerShare);
    // setFixedWidth in the wide branch sets both the minimum and the maximum, so both must be
    // released here or the panel would keep its old width when stacked.
    _cartPanel->setMinimumWidth(0);
    _cartPanel->setMaximumWidth(QWIDGETSIZE_MAX);
    _cartBody->setDirection(QBoxLayout::LeftToRight);
    _cartSummary->setFixedWidth(TillLayout::kCartWidth + 40);
  }
  _sideDivider->setVisible(_layout.wide);
  _stackDivider->setVisible(!_layout.wide);
}

// Brings the live queries in line with the cart and the signed-in staff member. Each keeps the key
// it was built for and is replaced only when that key changes, so it can be called on every cart
// change without reading everything again. Deleting a query also drops its connections.
void SalesScreen::_refreshQueries() {
  ServiceRegistry* r = registry();
  if (!r || _gone) return;
  PosDatabase& db = r->databaseProvider.get();
  const CartState& cart = *r->cartProvider().state();
  const std::optional<int64_t> staffId = r->staffProvider().staffId();

  if (!_tableQuery || _tableQueryId != cart.tableId) {
    delete _tableQuery;
    // Cleared because no new query follows when the cart has no table, and _refreshChips tests the
    // pointer before reading rows.
    _tableQuery = nullptr;
    _tableQueryId = cart.tableId;
    if (cart.tableId) {
      const PosTablesTable& t = db.posTables;
      _tableQuery = db.watch(select(t).where(t.id == *cart.tableId).limit(1), this);
      connect(_tableQuery, &LiveQueryBase::changed, this, &SalesScreen::_refreshChips);
      connect(_tableQuery, &LiveQueryBase::failed, this, &SalesScreen::_refreshChips);
    }
  }
  // Follows the staff member, not the cart: the highest-numbered open session of whoever is signed
  // in. With nobody signed in the pointer stays null and the session chip gets no number.
  if (!_sessionQuery || _sessionQueryStaff != staffId) {
    delete _sessionQuery;
    _sessionQuery = nullptr;
    _sessionQueryStaff = staffId;
    if (staffId) {
      const SessionsTable& s = db.sessions;
      _sessionQuery =
          db.watch(select(s)
                       .where(s.status == QStringLiteral("open") && s.waiterId == *staffId)
                       .orderBy({s.number.desc()})
                       .limit(1),
                   this);
      connect(_sessionQuery, &LiveQueryBase::changed, this, &SalesScreen::_refreshChips);
      connect(_sessionQuery, &LiveQueryBase::failed, this, &SalesScreen::_refreshChips);
    }
  }
  if (!_categoriesQueryMenu || *_categoriesQueryMenu != cart.menuId) {
    delete _categoriesQuery;
    _categoriesQueryMenu = cart.menuId;
    const CategoriesTable& c = db.categories;
    Select<CategoriesTable> query = select(c);
    // Without a menu in the cart, the categories of every menu are listed.
    if (cart.menuId) query.where(c.menuId == *cart.menuId);
    query.orderBy({c.sortOrder.asc(), c.id.asc()});
    _categoriesQuery = db.watch(std::move(query), this);
    connect(_categoriesQuery, &LiveQueryBase::changed, this, &SalesScreen::_refreshCategories);
    connect(_categoriesQuery, &LiveQueryBase::failed, this, &SalesScreen::_refreshCategories);
  }
  // Items depend on two filters, so the key is the pair. A pair with neither menu nor category is
  // still a valid key and means all active items; an empty _itemsQueryKey means that no query has
  // been built yet.
  const std::pair<std::optional<int64_t>, std::optional<int64_t>> itemsKey{cart.menuId,
                                                                           cart.categoryId};
  if (!_itemsQueryKey || *_itemsQueryKey != itemsKey) {
    delete _itemsQuery;
    _itemsQueryKey = itemsKey;
    const ItemsTable& i = db.items;
    const CategoriesTable& c = db.categories;
    // The category is joined only for its sort order. A left join keeps items whose category row
    // is missing, which an inner join would drop from the grid.
    JoinSelect query =
        selectJoin(i).leftJoin(c, Expr{c.id.qualified() + " = " + i.categoryId.qualified(), {}});
    query.where(i.isActive == true);
    if (cart.categoryId) query.where(i.categoryId == *cart.categoryId);
    if (cart.menuId) query.where(i.menuId == *cart.menuId);
    query.orderBy({c.sortOrder.asc(), i.sortOrder.asc(), i.id.asc()});
    _itemsQuery = db.watch(std::move(query), this);
    connect(_itemsQuery, &LiveQueryBase::changed, this, &SalesScreen::_refreshItems);
    connect(_itemsQuery, &LiveQueryBase::failed, this, &SalesScreen::_refreshItems);
  }
}

// Rebuilds every tile from the current rows, with its price already formatted. Anything that
// changes the rows, the currency settings, the language or the picture options has to call this,
// since _refresh leaves the tiles alone.
void SalesScreen::_refreshItems() {
  ServiceRegistry* r = registry();
  if (!r || !_itemsQuery) return;
  const Json& config = r->terminalConfigProvider().state();
  const QString language = r->localeProvider.value();
  std::vector<ItemTile> tiles;
  // A failed query shows nothing rather than stale rows.
  if (_itemsQuery->errorText().isEmpty()) {
    PosDatabase& db = r->databaseProvider.get();
    const std::vector<JoinedRow>& rows = _itemsQuery->rows();
    tiles.reserve(rows.size());
    for (const JoinedRow& row : rows) {
      Item item = row.readTable(db.items);
      QString url = item.imageUrl.value_or(QString()).trimmed();
      if (!_showProductsWithoutImage && url.isEmpty()) continue;
      // An item without a price is shown with an amount of zero.
      QString price = tillMoney(item.priceCents.value_or(0), config, language);
      tiles.push_back({std::move(item), std::move(price), std::move(url)});
    }
  }
  _grid->setPictures(_showProductImages);
  // Read before the move below, after which the vector's content can no longer be relied on.
  const bool empty = tiles.empty();
  _gridModel->setTiles(std::move(tiles));
  _gridStack->setCurrentWidget(empty ? static_cast<QWidget*>(_catalogEmpty) : _grid);
}

void SalesScreen::_refreshCategories() {
  ServiceRegistry* r = registry();
  if (!r) return;
  // Stands in for the rows when the query is absent or has failed, so the rail drops old
  // categories but still receives its "all" text.
  static const std::vector<Category> kNone;
  const bool usable = _categoriesQuery && _categoriesQuery->errorText().isEmpty();
  _railModel->setRows(r->stringsProvider.get().all(), usable ? _categoriesQuery->rows() : kNone);
  _railModel->setSelected(r->cartProvider().state()->categoryId);
}

void SalesScreen::_refreshChips() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const CartState& cart = *r->cartProvider().state();
  // A fact stays empty unless its query exists, has no error and holds a row. That covers a cart
  // without a table, a query still waiting for its first result and a failed one, and it makes
  // front() valid.
  ContextFacts facts;
  if (_tableQuery && _tableQuery->errorText().isEmpty() && !_tableQuery->rows().empty()) {
    facts.cartTableName = _tableQuery->rows().front().name;
  }
  if (_sessionQuery && _sessionQuery->errorText().isEmpty() && !_sessionQuery->rows().empty()) {
    facts.sessionNumber = _sessionQuery->rows().front().number;
  }
  if (_dayQuery && _dayQuery->errorText().isEmpty() && !_dayQuery->rows().empty()) {
    facts.dayDate = _dayQuery->rows().front().date;
  }
  const QList<ContextChip> chips =
      contextChips(cart, r->staffProvider().state(), facts, r->stringsProvider.get());
  for (int i = 0; i < _chipLabels.size(); ++i) {
    QLabel* label = _chipLabels[i];
    // With three chips, labels 0 to 2 are shown and 3 and 4 are hidden; hidden ones keep their old
    // text, which is replaced before they appear again.
    label->setVisible(i < chips.size());
    if (i < chips.size())
      label->setText(tillGlyph(chips[i].icon) + QStringLiteral("  ") + chips[i].text());
  }
  // Other chips can wrap into a different number of rows, so the parent layout is told to ask for
  // the bar's height again.
  _contextBar->updateGeometry();
}

// Redraws what depends on the cart, the staff member, the busy flag and the connection. The tiles
// and the list of categories are left out because they are costlier and have their own refresh
// methods.
void SalesScreen::_refresh() {
  ServiceRegistry* r = registry();
  if (!r) return;
  // Each redraw also requests a menu check, so cart, staff and configuration changes all lead to
  // one without their own call.
  _menuCheck->request();
  const AppStrings& strings = r->stringsProvider.get();
  const CartState& cart = *r->cartProvider().state();
  // Every enabled state on the page comes from this one computation over cart, busy flag and
  // staff; a new rule belongs there and not at the single buttons.
  const TillControls controls = TillControls::of(cart, _busy, r->staffProvider().state());

  _refreshConnection();
  _syncButton->setEnabled(controls.sync);
  _drawerButton->setEnabled(controls.drawer);
  _customerButton->setEnabled(controls.customer);
  {
    const QString label = customerButtonLabel(cart);
    const QString glyph = customerButtonIcon(cart) == CustomerButtonIcon::person
                              ? tillGlyph(TillIcon::person) + QStringLiteral("  ")
                              : tillGlyph(TillIcon::person) + QStringLiteral("+  ");
    _customerButton->setProperty("customerIcon",
                                 customerButtonIcon(cart) == CustomerButtonIcon::person
                                     ? QStringLiteral("person")
                                     : QStringLiteral("personAdd"));
    // Cut to 190 pixels so that it fits inside the 220 pixel maximum set in _build; the tooltip
    // keeps the full name.
    _customerButton->setText(
        _customerButton->fontMetrics().elidedText(glyph + label, Qt::ElideRight, 190));
    _customerButton->setToolTip(label.toHtmlEscaped());
  }
  _destinationButton->setEnabled(controls.destination);
  _destinationButton->setText(tillGlyph(destinationIcon(cart)) + QStringLiteral("  ") +
                              destinationLabel(cart, strings));

  _weightBar->setVisible(_scaleEnabled);
  _weightBar->setText(strings.weightLabel() + QStringLiteral(" : ") + scaleLabel());
  _railModel->setSelected(cart.categoryId);
  _refreshChips();
  _refreshCart();
}

// Separate from _refresh so that a change in the outbox count updates the chip alone. A count that
// has not been read yet is shown as 0.
void SalesScreen::_refreshConnection() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const ConnectionStatus status = ConnectionStatus::of(_online);
  showConnectionChip(_chip, status,
                     status.text(r->stringsProvider.get(), _pendingCount.value_or(0)));
}

void SalesScreen::_refreshCart() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const AppStrings& strings = r->stringsProvider.get();
  const CartState& cart = *r->cartProvider().state();
  const Json& config = r->terminalConfigProvider().state();
  const QString language = r->localeProvider.value();
  const TillControls controls = TillControls::of(cart, _busy, r->staffProvider().state());

  const QString heading = strings.cartHeading(cart.itemCount());
  // The floor of 40 pixels keeps the elision meaningful while the label has little or no width, as
  // before the first layout.
  _cartHeading->setText(_cartHeading->fontMetrics().elidedText(
      heading, Qt::ElideRight, std::max(40, _cartHeading->width())));
  _cartHeading->setToolTip(heading.toHtmlEscaped());
  _cartMethod->setVisible(cart.deliveryMethodId.has_value());
  // A delivery method whose name is missing or empty falls back to the general word for delivery.
  _cartMethod->setText(cart.deliveryMethodName && !cart.deliveryMethodName->isEmpty()
                           ? *cart.deliveryMethodName
                           : strings.delivery());

  // Prices run parallel to cart.lines: entry i belongs to line i, so no line may be skipped in
  // this loop.
  QStringList prices;
  for (const CartLineModel& line : cart.lines) {
    prices.append(tillMoney(line.unitPriceCents.value_or(0), config, language));
  }
  _cartModel->setLines(cart.lines, prices, manualPriceOn(r->terminalConfigProvider().settings()));
  _linesStack->setCurrentWidget(cart.isEmpty() ? static_cast<QWidget*>(_noItems) : _cartList);

  const QStringList lines = fulfilmentLines(cart, config, strings);
  _fulfilment->setVisible(!lines.isEmpty());
  _fulfilmentIcon->setText(tillGlyph(fulfilmentIcon(cart, config)));
  _fulfilmentText->setText(lines.join(QStringLiteral(" · ")));

  // Sums the line totals in cents: lines of 1250 and 300 show 1550. The checkout button takes its
  // amount from cart.totalCents() instead.
  int64_t total = 0;
  for (const CartLineModel& line : cart.lines) total += line.lineTotalCents();
  _totalValue->setText(amountInLine(tillMoney(total, config, language), strings.isRtl()));
  _holdButton->setEnabled(controls.hold);
  _clearButton->setEnabled(controls.clear);
  _checkoutButton->setEnabled(controls.checkout);
  // The amount in this text grows with the sale, so its size is fitted again on each refresh.
  _fitText(_checkoutButton, QStringLiteral("✓ ") + strings.checkoutButton(tillMoney(
                                                       cart.totalCents(), config, language)));
}

TillControls SalesScreen::controls() const {
  ServiceRegistry* r = registry();
  if (!r) return {};
  // Uses the same inputs as _refresh, so the answer matches what the buttons show.
  return TillControls::of(*r->cartProvider().state(), _busy, r->staffProvider().state());
}

void SalesScreen::_setBusy(bool busy) {
  // Keeps beginActivity and endActivity in pairs: setting the same value twice would otherwise
  // raise or lower the page's busy count once too often.
  if (_busy == busy) return;
  _busy = busy;
  if (busy) {
    beginActivity();
  } else {
    endActivity();
  }
  _refresh();
}

void SalesScreen::_showMessage(const QString& message) {
  ServiceRegistry* r = registry();
  if (!r || _gone) return;
  showDismissibleSnackBar(MessageBarHost::of(this), r->stringsProvider.get().close(), message);
}

void SalesScreen::_act(QCoro::Task<> task, const QString& what) {
  runPageAction(this, std::move(task), what);
}

void SalesScreen::_addItem(const Item& item) {
  ServiceRegistry* r = registry();
  if (!r) return;
  // The scale is read at the moment of the tap and carried along, so a dialog that opens later
  // cannot pick up the weight of something else. Without a scale it stays empty.
  std::optional<double> weight;
  if (_scale) {
    weight = saleWeight(item.unit, _scaleEnabled, _scale->lastPollSucceeded(), _scale->weight(),
                        _scale->unit());
  }
  const bool manual = manualPriceOn(r->terminalConfigProvider().settings());
  // _addLine takes the item by value, because a refresh can replace the tile it came from while a
  // dialog is open.
  _act(_addLine(item, weight, manual), QStringLiteral("ajout d'article"));
}

namespace {

// These helpers are free coroutines with parameters by value. The arguments are stored in the
// coroutine itself, so the strings and the guarded widget pointer last as long as the dialog does.
// A coroutine lambda would lose its captures as soon as the lambda object is destroyed.
QCoro::Task<std::optional<int64_t>> _askPrice(QPointer<QWidget> context,
                                              std::shared_ptr<const AppStrings> strings,
                                              QString name, std::optional<int64_t> cents,
                                              std::optional<QString> currency) {
  if (!context) co_return std::nullopt;
  auto asking = askUnitPrice(context, *strings, std::move(name), cents, std::move(currency));
  const std::optional<int64_t> price = co_await asking;
  co_return price;
}

QCoro::Task<std::optional<double>> _askWeight(QPointer<QWidget> context,
                                              std::shared_ptr<const AppStrings> strings,
                                              QString name, QString unit) {
  if (!context) co_return std::nullopt;
  auto asking = askWeight(context, *strings, std::move(name), std::move(unit));
  const std::optional<double> weight = co_await asking;
  co_return weight;
}

QCoro::Task<std::optional<ChosenOptions>> _pick(QPointer<QWidget> context,
                                                std::shared_ptr<const AppStrings> strings,
                                                QString name, std::vector<ItemOption> options,
                                                std::function<QString(int64_t)> money) {
  if (!context) co_return std::nullopt;
  auto picking =
      pickOptions(context, *strings, std::move(name), std::move(options), std::move(money));
  std::optional<ChosenOptions> chosen = co_await picking;
  co_return chosen;
}

// The shared pointer keeps the database alive until the read has finished, even if the page and
// its services go away.
QCoro::Task<std::vector<ItemOption>> _activeOptions(std::shared_ptr<PosDatabase> db,
                                                    std::vector<int64_t> ids) {
  auto reading = ItemAdder::activeOptions(*db, std::move(ids));
  std::vector<ItemOption> rows = co_await reading;
  co_return rows;
}

// None when the configuration is not an object, or when the currency is missing or not a string;
// callers decide what to use instead.
std::optional<QString> _currencyOf(const Json& config) {
  const Json* code = config.is_object() ? presentMember(config, "currency") : nullptr;
  if (!code || !code->is_string()) return std::nullopt;
  return QString::fromStdString(code->get<std::string>());
}

}  // namespace

// Packs the questions ItemAdder may need to ask into callbacks. Configuration and language are
// copied, so every amount shown while one item is being added uses the same format even if the
// settings change. A registry is required: the click handlers check for it before they get here.
ItemAdderSteps SalesScreen::_itemSteps() {
  ServiceRegistry& r = *registry();
  QPointer<SalesScreen> self(this);
  std::shared_ptr<const AppStrings> strings = r.stringsProvider.shared();
  const Json config = r.terminalConfigProvider().state();
  const QString language = r.localeProvider.value();
  ItemAdderSteps steps;
  steps.askWeight = [self, strings](QString name, QString unit) {
    return _askWeight(self.data(), strings, std::move(name), std::move(unit));
  };
  steps.askUnitPrice = [self, strings, config](QString name, std::optional<int64_t> cents) {
    return _askPrice(self.data(), strings, std::move(name), cents, _currencyOf(config));
  };
  steps.pickOptions = [self, strings, config, language](QString name,
                                                        std::vector<ItemOption> options) {
    auto money = [config, language](int64_t cents) { return tillMoney(cents, config, language); };
    return _pick(self.data(), strings, std::move(name), std::move(options), money);
  };
  steps.activeOptions = [db = r.databaseProvider.shared()](std::vector<int64_t> ids) {
    return _activeOptions(db, std::move(ids));
  };
  steps.stillShown = [self] { return self && self->_open(); };
  return steps;
}

QCoro::Task<> SalesScreen::_addLine(Item item, std::optional<double> weight, bool manualPrice) {
  QPointer<SalesScreen> self(this);
  auto building = ItemAdder::lineFor(std::move(item), weight, manualPrice, _itemSteps());
  const std::optional<CartLineModel> line = co_await building;
  // An empty line means there is nothing to add. A page closed during a question must not change
  // the cart either, even when an answer came.
  if (!line || !self || !_open()) co_return;
  registry()->cartProvider().addItem(*line);
}

QCoro::Task<> SalesScreen::_changeUnitPrice(int row) {
  ServiceRegistry* r = registry();
  if (!r || row < 0 || row >= r->cartProvider().state()->lines.size()) co_return;
  QPointer<SalesScreen> self(this);
  // Copied, because the state can be replaced while the price is being asked; the copy's itemId is
  // what the check further down compares.
  const CartLineModel line = r->cartProvider().state()->lines[row];
  // The steps object is a temporary that dies after this statement; the task goes on because
  // _askPrice holds its own copies of everything.
  auto asking = _itemSteps().askUnitPrice(line.name, line.unitPriceCents);
  const std::optional<int64_t> cents = co_await asking;
  if (!cents || !self || !_open()) co_return;
  // The line may have moved meanwhile: only the same line at that place changes.
  CartController& cart = registry()->cartProvider();
  if (row < cart.state()->lines.size() && cart.state()->lines[row].itemId == line.itemId) {
    cart.updateUnitPrice(row, *cents);
  }
}

SaleServices SalesScreen::_saleServices() {
  ServiceRegistry& r = *registry();
  return _options.saleServices ? _options.saleServices(r) : saleServicesOf(r);
}

// Gives the sale recorder two callbacks in place of the page itself. Once the page has closed, the
// first answers false and the second does nothing, since closing has already released the busy
// count.
SaleScreen SalesScreen::_saleScreen() {
  QPointer<SalesScreen> self(this);
  return {[self] { return self && self->_open(); },
          [self](bool on) {
            if (self && self->_open()) self->_setBusy(on);
          }};
}

namespace {

// Gives no outcome both when the navigator is gone and when the payment screen is closed without
// confirming, so the caller handles a single case.
QCoro::Task<std::optional<PaymentOutcome>> _pay(QPointer<Navigator> navigator, PaymentSetup setup) {
  if (!navigator) co_return std::nullopt;
  auto asking = PaymentScreen::ask(navigator, std::move(setup));
  const std::optional<PaymentOutcome> outcome = co_await asking;
  co_return outcome;
}

// Reads the payment settings tolerantly: entries of the wrong type are dropped one by one, so
// "payment_currencies" of ["EUR", 5, "USD"] gives EUR and USD. The total is not set here;
// _checkout fills it in when payment is asked.
PaymentSetup _paymentSetup(const Json& config) {
  PaymentSetup setup;
  setup.currency = _currencyOf(config).value_or(QStringLiteral("MAD"));
  setup.currencies = Json::array();
  if (const Json* list = config.is_object() ? presentMember(config, "currencies") : nullptr;
      list && list->is_array()) {
    for (const Json& map : *list) {
      if (map.is_object()) setup.currencies.push_back(map);
    }
  }
  if (const Json* list = config.is_object() ? presentMember(config, "payment_currencies") : nullptr;
      list && list->is_array()) {
    for (const Json& code : *list) {
      if (code.is_string())
        setup.paymentCurrencies << QString::fromStdString(code.get<std::string>());
    }
  }
  return setup;
}

}  // namespace

QCoro::Task<> SalesScreen::_checkout() {
  ServiceRegistry* r = registry();
  if (!r || _busy || _gone) co_return;
  QPointer<SalesScreen> self(this);
  QPointer<ServiceRegistry> reg(r);
  // Configuration, receipt choice and logout rule are taken before the first co_await, so the
  // whole sale follows one set of settings and needs no page afterwards.
  const Json config = r->terminalConfigProvider().state();
  const bool printReceipts = _printReceipts;
  const bool logout = logoutAfterPaymentOn(r->terminalConfigProvider().settings());
  std::shared_ptr<const AppStrings> strings = r->stringsProvider.shared();
  QPointer<Navigator> nav(navigator());
  const PaymentSetup base = _paymentSetup(config);
  // The recorder calls this with the total it wants paid. Each call works on a fresh copy of the
  // base setup and holds the navigator only through a guarded pointer.
  PaymentStep pay = [nav, base](int64_t total) {
    PaymentSetup setup = base;
    setup.totalCents = total;
    return _pay(nav, setup);
  };
  SaleServices services = _saleServices();
  auto recording = SaleRecorder::checkout(services, r->cartProvider().state(), printReceipts, pay,
                                          _saleScreen());
  const std::optional<QString> clientUuid = co_await recording;
  // Without an identifier no sale was recorded, as after a payment screen that was closed, so the
  // till stays open with its cart.
  if (!clientUuid) co_return;
  // From here the sale exists. Whether the page is still shown decides only about messages and
  // navigation; the follow-up work below starts in both cases.
  const bool shown = self && _open();

  // What the background step keeps: the window's bar host and navigator, if still there.
  QPointer<MessageBarHost> host(shown ? MessageBarHost::of(this) : nullptr);
  // Can be called after the page has closed, so it captures guarded pointers and shared strings
  // but never the page itself.
  PrinterNoticeSink notice = [host, nav, strings](const PrinterIssue& issue) {
    if (!host) return;
    auto openSettings = [nav, noPrinter = issue.noPrinter] {
      if (!nav) return;
      // Without a printer the way out is the printer settings themselves.
      Page* page = noPrinter ? screenRoutes().printerSettings() : screenRoutes().settings();
      detach(nav->pushForResult(page), QStringLiteral("paramètres"));
    };
    const QString label = issue.noPrinter ? strings->choosePrinter() : strings->settings();
    showDismissibleSnackBar(host, strings->close(), issue.message,
                            MessageBarAction{label, openSettings});
  };
  if (shown) _showMessage(strings->saleRecorded() + QStringLiteral(" · ") + strings->salePending());
  SaleRecorder::startAfterCheckout(services, *clientUuid, printReceipts, *strings, notice);
  if (!shown) co_return;
  if (logout) {
    auto leaving = _logout();
    co_await leaving;
    co_return;
  }
  // Takes this page off the navigator, so it must stay the last step: nothing may use members
  // after it. With the logout setting on, signing out replaces it.
  if (Navigator* n = navigator()) n->remove(this);
}

QCoro::Task<> SalesScreen::_hold() {
  ServiceRegistry* r = registry();
  if (!r || _busy || _gone) co_return;
  QPointer<SalesScreen> self(this);
  std::shared_ptr<const AppStrings> strings = r->stringsProvider.shared();
  auto asking = confirmHold(this, *strings);
  const bool confirmed = co_await asking;
  // Busy is tested again because another action, such as a synchronisation, may have begun while
  // the confirmation was open.
  if (!confirmed || !self || !_open() || _busy) co_return;
  auto recording =
      SaleRecorder::hold(_saleServices(), registry()->cartProvider().state(), _saleScreen());
  const bool held = co_await recording;
  if (!held || !self || !_open()) co_return;
  _showMessage(strings->orderHeld());
  // Detached, so the till is free for the next sale while the held order is being synchronised.
  detach(_afterHold(), QStringLiteral("synchronisation après mise en attente"));
}

QCoro::Task<> SalesScreen::_afterHold() {
  // A local copy, because the page may be destroyed during the synchronisation; after the first
  // co_await only this copy is used.
  TillServices services = _services;
  auto syncing = _syncQuietly();
  co_await syncing;
  if (!services.refreshCatalog) co_return;
  try {
    auto refreshing = services.refreshCatalog();
    co_await refreshing;
  } catch (...) {
    // The next pass loads the catalogue again.
  }
}

// Opens the till in a fixed order: display settings, scale, peers, first synchronisation, then
// catalogue and configuration if the terminal has a token, and the periodic timer last. A failed
// step is swallowed and the next one runs, so the till can sell offline. A closed page ends the
// sequence at the next check.
QCoro::Task<> SalesScreen::_start() {
  QPointer<SalesScreen> self(this);
  TillDisplay display;
  try {
    auto reading = TillSync::readDisplay(_services, [self] { return self && self->_open(); });
    display = co_await reading;
  } catch (...) {
    // If the settings cannot be read, the till opens with the default display.
    display = TillDisplay();
  }
  if (!self || !_open()) co_return;
  _printReceipts = display.printReceipts;
  _showProductsWithoutImage = display.showProductsWithoutImage;
  _showProductImages = display.showProductImages;
  _scaleEnabled = display.scaleEnabled;
  if (const std::optional<QString> bridge = display.bridgeToPoll()) {
    _scale = new ScaleBridge(*bridge, _options.scaleInterval, _options.scaleLimit, this);
    connect(_scale, &ScaleBridge::changed, this, [this] {
      // A new reading changes only this label. A full _refresh at the polling rate would redo the
      // cart and request a menu check each time.
      if (_open()) {
        _weightBar->setText(registry()->stringsProvider.get().weightLabel() +
                            QStringLiteral(" : ") + _scale->label());
      }
    });
    _scale->start();
  }
  _refreshItems();
  _refresh();

  if (_services.startPeers) {
    // Set before the call and not after it, so a page closed while the peers are still starting
    // stops them in disposed().
    _peersStarted = true;
    try {
      auto starting = _services.startPeers();
      co_await starting;
    } catch (...) {
      // The till works without its peers.
    }
    if (!self || !_open()) co_return;
  }
  try {
    auto syncing = _sync();
    co_await syncing;
  } catch (...) {
  }
  // This also ends the sequence when the synchronisation asked for pairing: _apply has then
  // replaced the page with the pairing screen.
  if (!self || !_open()) co_return;
  auto checking = TillSync::hasToken(_services);
  const bool paired = co_await checking;
  if (!self || !_open()) co_return;
  if (paired) {
    try {
      auto refreshing = _services.refreshCatalog();
      co_await refreshing;
    } catch (...) {
      // Logged by the refresh itself.
    }
    if (!self || !_open()) co_return;
    try {
      auto reloading = _services.reloadTerminalConfig();
      co_await reloading;
    } catch (...) {
    }
    if (!self || !_open()) co_return;
  }
  // Started only now, so no periodic pass overlaps this opening sequence; an early return above
  // leaves it stopped.
  _syncTimer->start();
  _started = true;
}

// Lets errors through to its caller: _syncQuietly and _start each swallow them in their own place.
QCoro::Task<> SalesScreen::_sync() {
  QPointer<SalesScreen> self(this);
  auto syncing = TillSync::sync(_services);
  const TillSyncResult result = co_await syncing;
  if (!self) co_return;
  _apply(result);
}

// Pairing comes first and ends the method, as the reset replaces this page; callers must test
// _open() again before going on. The other fields are optional, and an absent one leaves the last
// known value in place.
void SalesScreen::_apply(const TillSyncResult& result) {
  if (!_open()) return;
  if (result.pairing) {
    if (Navigator* nav = navigator()) nav->resetTo(screenRoutes().pairing());
    return;
  }
  if (result.online) _online = *result.online;
  if (result.scaleEnabled) _scaleEnabled = *result.scaleEnabled;
  _refresh();
}

// For callers that nobody waits on: the timer, the pass after a held order and the one after the
// settings.
QCoro::Task<> SalesScreen::_syncQuietly() {
  try {
    auto syncing = _sync();
    co_await syncing;
  } catch (...) {
    // The next pass tries again.
  }
}

QCoro::Task<> SalesScreen::_manualSync() {
  if (_busy || !_open()) co_return;
  QPointer<SalesScreen> self(this);
  _setBusy(true);
  auto syncing = TillSync::manualSync(_services);
  const ManualSyncResult result = co_await syncing;
  // Closed meanwhile: the page has released its busy count.
  if (!self || !_open()) co_return;
  _apply(result.sync);
  // _apply may just have moved to the pairing screen, in which case neither the busy flag nor a
  // message belongs to this page any more.
  if (!_open()) co_return;
  _setBusy(false);
  const AppStrings& strings = registry()->stringsProvider.get();
  switch (result.message) {
    case ManualSyncMessage::catalogSynced:
      _showMessage(strings.catalogSynced());
      break;
    case ManualSyncMessage::noToken:
      _showMessage(strings.noToken());
      break;
    case ManualSyncMessage::syncFailed:
      _showMessage(strings.syncFailed());
      break;
  }
}

QCoro::Task<> SalesScreen::_openDrawer() {
  // Refuses while another action is running but does not raise the busy flag itself, so the sale's
  // buttons stay usable while the drawer opens.
  if (_busy || !_open()) co_return;
  QPointer<SalesScreen> self(this);
  auto opening = _services.openCashDrawer();
  const bool opened = co_await opening;
  if (!self || !_open()) co_return;
  const AppStrings& strings = registry()->stringsProvider.get();
  _showMessage(opened ? strings.drawerOpened() : strings.drawerFailed());
}

QCoro::Task<> SalesScreen::_logout() {
  // The sign-out has stored the screen to resume: leaving the till must not store it again.
  const bool wasWritten = _resumeWritten;
  _resumeWritten = true;
  QPointer<SalesScreen> self(this);
  try {
    auto leaving = signOutFrom(this);
    const bool left = co_await leaving;
    // The user can still be on the till, for instance after a sign-out that did not go through.
    // Restoring the flag lets a later pop store "orders" again; the error path does the same and
    // passes the error on.
    if (self && !left) _resumeWritten = wasWritten;
  } catch (...) {
    if (self) _resumeWritten = wasWritten;
    throw;
  }
}

QCoro::Task<> SalesScreen::_changeLanguage() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  auto choosing = showLanguageDialog(this, *r);
  co_await choosing;
}

QCoro::Task<> SalesScreen::_openDestination() {
  ServiceRegistry* r = registry();
  if (_busy || !r || _gone) co_return;
  QPointer<SalesScreen> self(this);
  const AppStrings& strings = r->stringsProvider.get();
  auto* dialog = new OverlayDialog(this, true);
  dialog->setObjectName(QStringLiteral("destinationDialog"));
  dialog->setTitle(strings.chooseDestination());
  QListWidget* list = addChoiceList(dialog, QStringLiteral("destinationList"), QSize(380, 360));
  // Each row carries its answer as a number in UserRole: a table's id, or one of the two fixed
  // values for take-away and delivery. A table code goes on a second line, which raises the row
  // from 52 to 64 pixels.
  const auto addRow = [list](const QString& glyph, const QString& text, const QString& code,
                             int64_t answer) {
    auto* row =
        new QListWidgetItem(glyph + QStringLiteral("   ") + text +
                            (code.isEmpty() ? QString() : QStringLiteral("\n      ") + code));
    row->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(answer));
    row->setSizeHint(QSize(360, code.isEmpty() ? 52 : 64));
    list->addItem(row);
  };
  PosDatabase& db = r->databaseProvider.get();
  const PosTablesTable& t = db.posTables;
  // Owned by the dialog, so the watch ends when the dialog is destroyed.
  auto* tables = db.watch(select(t).orderBy({t.name.asc()}), dialog);
  const QString takeAway = strings.takeAway();
  const QString delivery = strings.delivery();
  // Rebuilds the whole list, once now and again whenever the tables change. Take-away and delivery
  // come first and do not depend on the query, so both can be chosen even if the tables cannot be
  // read.
  const auto fill = [list, tables, addRow, takeAway, delivery] {
    list->clear();
    addRow(tillGlyph(TillIcon::takeOut), takeAway, QString(), kDirectSale);
    addRow(tillGlyph(TillIcon::delivery), delivery, QString(), kDeliveryAnswer);
    if (tables->errorText().isEmpty()) {
      for (const PosTable& table : tables->rows()) {
        addRow(tillGlyph(TillIcon::table), table.name, table.code.trimmed(), table.id);
      }
    }
  };
  fill();
  QObject::connect(tables, &LiveQueryBase::changed, list, fill);
  dialog->addAction(strings.cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  if (!self || !_open()) co_return;
  std::optional<int64_t> chosen;
  if (answer) chosen = answer->toLongLong();
  auto applying = Destination::apply(destinationServicesOf(*registry()), chosen);
  const DestinationStep step = co_await applying;
  // Only delivery needs a second dialog, opened after the first one has given its answer.
  if (step != DestinationStep::delivery || !self || !_open()) co_return;
  auto delivering = _openDelivery();
  co_await delivering;
}

QCoro::Task<> SalesScreen::_openCustomer() {
  ServiceRegistry* r = registry();
  if (_busy || !r || _gone) co_return;
  QPointer<SalesScreen> self(this);
  // Holding the state pointer keeps the cart as it was when the dialog opened, and the apply step
  // receives it beside the live cart. The delivery dialog below works the same way.
  const CartStatePtr snapshot = r->cartProvider().state();
  auto choosing = screenRoutes().chooseCustomer(this, *r, customerDialogStart(*snapshot));
  const std::optional<CustomerSelection> selection = co_await choosing;
  if (!selection || !self || !_open()) co_return;
  applyCustomerSelection(registry()->cartProvider(), *snapshot, *selection);
}

QCoro::Task<> SalesScreen::_openDelivery() {
  ServiceRegistry* r = registry();
  if (!r || _gone) co_return;
  QPointer<SalesScreen> self(this);
  const CartStatePtr snapshot = r->cartProvider().state();
  auto choosing =
      screenRoutes().chooseDelivery(this, *r, deliveryMethods(r->terminalConfigProvider().state()),
                                    deliveryDialogStart(*snapshot));
  const std::optional<DeliverySelection> selection = co_await choosing;
  if (!selection || !self || !_open()) co_return;
  applyDeliverySelection(registry()->cartProvider(), *snapshot, *selection);
}

QCoro::Task<> SalesScreen::_openSettings() {
  QPointer<SalesScreen> self(this);
  Navigator* nav = navigator();
  if (!nav || _gone) co_return;
  auto showing = nav->pushForResult(screenRoutes().settings());
  co_await showing;
  if (!self || !_open()) co_return;
  // The settings may have changed while their screen was open, so the receipt and picture choices
  // are read again. The scale switch is not taken from here: it follows from the synchronisation
  // started below, through _apply.
  auto reading = TillSync::readDisplay(_services, [self] { return self && self->_open(); });
  const TillDisplay display = co_await reading;
  if (!self || !_open()) co_return;
  _printReceipts = display.printReceipts;
  _showProductsWithoutImage = display.showProductsWithoutImage;
  _showProductImages = display.showProductImages;
  // Needed beside _refresh, which does not rebuild the tiles that the picture options affect.
  _refreshItems();
  _refresh();
  detach(_syncQuietly(), QStringLiteral("synchronisation après les paramètres"));
}

}  // namespace corvanta
