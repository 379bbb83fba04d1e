/*
 * Shows the orders of the till with their filters, identity chips, session strip and actions, fed
 * by live database queries. The constructor builds the widgets; joined() then installs the working
 * OrdersScreenModel, connects it and opens the queries. Query results that feed the cards go
 * through _rebuildList, which hands the list a full snapshot, while the other labels and states
 * are set again by _refresh. Actions started by a person run as coroutines under _run, which
 * reports their failure, and the model reaches back to the screen through the callbacks made in
 * _view.
 */
#include "ui/orders/orders_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/connection_status.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/json_read.h"
#include "core/money.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "i18n/bidi.h"
#include "i18n/fixed_texts.h"
#include "ui/orders/orders_dialogs.h"
#include "ui/orders/orders_list_model.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/widgets/field_keyboard.h"

namespace corvanta {

namespace {

// A query made again: the old one may be the sender now, so it goes from the event loop.
void _drop(QPointer<LiveQueryBase>& live, QObject* receiver) {
  if (!live) return;
  // Deletion is deferred, so the old query lives on for a while; disconnecting first keeps its
  // late signals from reaching the screen.
  QObject::disconnect(live, nullptr, receiver, nullptr);
  live->deleteLater();
  // The caller's own pointer is cleared, so _rows reads an empty list until a new query is stored.
  live = nullptr;
}

// Plain text, because these chips show names and values from data: markup in a name appears as
// typed characters.
QLabel* _chip(QWidget* parent, const char* name) {
  auto* chip = new QLabel(parent);
  chip->setObjectName(QLatin1String(name));
  chip->setTextFormat(Qt::PlainText);
  chip->setMinimumHeight(36);
  chip->setProperty("role", QStringLiteral("identity"));
  return chip;
}

// Being checkable, the button flips itself on a click; _refresh then sets the checked state again
// from the model's filters, which are what counts.
QPushButton* _choiceChip(QWidget* parent, const char* name) {
  auto* chip = new QPushButton(parent);
  chip->setObjectName(QLatin1String(name));
  chip->setCheckable(true);
  chip->setProperty("variant", QStringLiteral("outlined"));
  chip->setMinimumHeight(48);
  return chip;
}

// From this width the search and the status chips share one row.
constexpr int kOneFilterRowFrom = 960;
constexpr int kLeastSearchWidth = 320;

// Falls back to French when the page has no registry, so texts can be asked for at any time.
AppStrings _stringsOf(ServiceRegistry* r) {
  return r ? *r->stringsProvider.shared() : AppStrings::of(QStringLiteral("fr"));
}

// The cast is not checked: Row must be the type the query was made with. A null query reads as an
// empty list. Use the reference only while the query lives, and do not hold it across _drop or a
// co_await.
template <class Row>
const std::vector<Row>& _rows(LiveQueryBase* live) {
  static const std::vector<Row> kNone;
  return live ? static_cast<LiveQuery<std::vector<Row>>*>(live)->rows() : kNone;
}

}  // namespace

namespace {

// Answers false, so nothing is printed, when the context is null, is not a Page or has no
// registry. Otherwise the answer is that of the preview.
QCoro::Task<bool> _previewInADialog(QWidget* context, QString html) {
  auto* page = qobject_cast<Page*>(context);
  ServiceRegistry* r = page ? page->registry() : nullptr;
  if (!r) co_return false;
  auto showing = screenRoutes().ticketPreview(context, std::move(html), r->stringsProvider.get());
  const bool print = co_await showing;
  co_return print;
}

}  // namespace

// Only builds and places widgets; texts come later from _refresh, and most button connections from
// joined(), once the services exist.
OrdersScreen::OrdersScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("OrdersScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  outer->addWidget(_bar);
  _badge = addConnectionChip(_bar, QStringLiteral("onlineBadge"));
  _syncButton = _bar->addAction(QStringLiteral("syncButton"), QStringLiteral("⟳"));
  _appointments = _bar->addAction(QStringLiteral("appointmentsButton"), QStringLiteral("◷"));
  _cabins = _bar->addAction(QStringLiteral("cabinsButton"), QStringLiteral("▦"));
  _language = _bar->addAction(QStringLiteral("languageButton"), QStringLiteral("Aa"));
  _logout = _bar->addAction(QStringLiteral("logoutButton"), QStringLiteral("⎋"));
  _menu = _bar->addAction(QStringLiteral("menuButton"), QStringLiteral("⋮"));

  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(12, 8, 12, 0);
  column->setSpacing(8);
  auto* identity = new QHBoxLayout;
  _memberChip = _chip(body, "memberChip");
  _sessionChip = _chip(body, "sessionChip");
  _dayChip = _chip(body, "dayChip");
  identity->addWidget(_memberChip);
  identity->addWidget(_sessionChip);
  identity->addWidget(_dayChip);
  identity->addStretch();
  column->addLayout(identity);

  _offline = new QWidget(body);
  _offline->setObjectName(QStringLiteral("offlineBanner"));
  _offline->setAttribute(Qt::WA_StyledBackground);
  auto* offlineRow = new QHBoxLayout(_offline);
  // One line of the height of its button: the list keeps the room.
  offlineRow->setContentsMargins(12, 0, 4, 0);
  _offlineText = new QLabel(_offline);
  _offlineSync = new QPushButton(_offline);
  _offlineSync->setObjectName(QStringLiteral("offlineSyncButton"));
  _offlineSync->setProperty("variant", QStringLiteral("text"));
  offlineRow->addWidget(_offlineText, 1);
  offlineRow->addWidget(_offlineSync);
  column->addWidget(_offline);

  // The search and the status chips share one row when the screen is wide enough.
  _filterRow = new QGridLayout;
  _filterRow->setContentsMargins(0, 0, 0, 0);
  _filterRow->setHorizontalSpacing(8);
  _filterRow->setVerticalSpacing(8);
  _search = new QLineEdit(body);
  _search->setObjectName(QStringLiteral("ordersSearch"));
  _search->setClearButtonEnabled(true);
  _search->setMinimumHeight(48);
  _filters = new QToolButton(body);
  _filters->setObjectName(QStringLiteral("filtersButton"));
  _filters->setText(QStringLiteral("⚲"));
  _filters->setMinimumSize(48, 48);
  _filterBadge = new QLabel(_filters);
  _filterBadge->setObjectName(QStringLiteral("filterBadge"));
  _filterBadge->setProperty("role", QStringLiteral("countBadge"));
  // The badge is a child of the button and in no layout, so it is placed by hand over the upper
  // right of the 48 px square.
  _filterBadge->move(28, 2);
  _filterRow->addWidget(_search, 0, 0);
  _filterRow->addWidget(_filters, 0, 1);
  _filterRow->setColumnStretch(0, 1);
  column->addLayout(_filterRow);

  _chipRow = new QWidget(body);
  _chipRow->setObjectName(QStringLiteral("statusChips"));
  auto* chips = new QHBoxLayout(_chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  _mine = _choiceChip(body, "mySalesChip");
  _all = _choiceChip(body, "statusAllChip");
  _unpaid = _choiceChip(body, "statusUnpaidChip");
  _paid = _choiceChip(body, "statusPaidChip");
  _clear = new QPushButton(body);
  _clear->setObjectName(QStringLiteral("clearFiltersButton"));
  _clear->setProperty("variant", QStringLiteral("text"));
  // Its room is kept while it hides: a filter set makes it appear without moving a chip.
  QSizePolicy keepRoom = _clear->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  _clear->setSizePolicy(keepRoom);
  // The casts give the list one element type; without them the braces mix QPushButton and QWidget
  // pointers as written. Adding the buttons to this layout also makes _chipRow their parent.
  for (QWidget* w :
       {static_cast<QWidget*>(_mine), static_cast<QWidget*>(_all), static_cast<QWidget*>(_unpaid),
        static_cast<QWidget*>(_paid), static_cast<QWidget*>(_clear)})
    chips->addWidget(w);
  chips->addStretch();
  // The first call puts _chipRow into the grid; until then it is in no layout. It has to follow
  // the creation of the chips, whose size decides the row.
  _placeFilters();

  _hint = new QWidget(body);
  _hint->setObjectName(QStringLiteral("myOrdersHint"));
  _hint->setAttribute(Qt::WA_StyledBackground);
  auto* hintRow = new QHBoxLayout(_hint);
  _hintText = new QLabel(_hint);
  _hintText->setWordWrap(true);
  hintRow->addWidget(_hintText, 1);
  column->addWidget(_hint);

  auto* strip = new QHBoxLayout;
  _sessionCount = new QLabel(body);
  _sessionCount->setObjectName(QStringLiteral("sessionCount"));
  _sessionTotal = new QLabel(body);
  _sessionTotal->setObjectName(QStringLiteral("sessionTotal"));
  _sessionTotal->setProperty("role", QStringLiteral("strong"));
  strip->addWidget(_sessionCount);
  strip->addStretch();
  strip->addWidget(_sessionTotal);
  column->addLayout(strip);
  auto* divider = new QFrame(body);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  _list = new OrdersListModel(this);
  _listView = new OrdersListView(body);
  _listView->setObjectName(QStringLiteral("ordersList"));
  _listView->setModel(_list);
  // Headers, cards with or without a contact line and the footer differ in height.
  _listView->setUniformItemSizes(false);
  // The orders picked for a merge are kept by OrdersScreenModel and drawn by the delegate; the
  // view's own selection would be a second, unrelated one.
  _listView->setSelectionMode(QAbstractItemView::NoSelection);
  _listView->setFrameShape(QFrame::NoFrame);
  _listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The cards are as wide as the list, at every width the window takes: never a sideways scroll.
  _listView->setResizeMode(QListView::Adjust);
  _listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* delegate = new OrdersListDelegate(_list, _listView);
  _listView->setItemDelegate(delegate);
  _empty = new QLabel(body);
  _empty->setObjectName(QStringLiteral("noOrders"));
  _empty->setAlignment(Qt::AlignCenter);
  // The empty text and the list take the same stretch, and _rebuildList shows exactly one of them.
  column->addWidget(_empty, 1);
  column->addWidget(_listView, 1);
  outer->addWidget(body, 1);

  _mergeBar = new QWidget(this);
  _mergeBar->setObjectName(QStringLiteral("mergeBar"));
  auto* mergeRow = new QHBoxLayout(_mergeBar);
  _merge = new QPushButton(_mergeBar);
  _merge->setObjectName(QStringLiteral("mergeButton"));
  _merge->setMinimumHeight(48);
  mergeRow->addWidget(_merge, 1);
  outer->addWidget(_mergeBar);

  // A direct child of the screen, outside every layout: _placeNewOrder gives it its size and
  // position.
  _newOrder = new QPushButton(this);
  _newOrder->setObjectName(QStringLiteral("newOrderButton"));
  _newOrder->setMinimumHeight(56);

  // A touch-only till types its search on the screen's own keyboard, under the list; the
  // floating "Nouvelle vente" gives it the bottom edge while it shows.
  _searchKeys = new FieldKeyboard(this);
  outer->addWidget(_searchKeys);
  _searchKeys->attach(_search);
  connect(_searchKeys, &FieldKeyboard::shownChanged, this, [this](bool shown) {
    _newOrder->setVisible(!shown);
    // Once the list has its new height.
    QTimer::singleShot(0, this, [this] { _placeNewOrder(); });
  });

  // A stand-by model without services, so that _model is not null before joined() replaces it.
  _model = new OrdersScreenModel(OrdersServices{}, OrdersScreenView{}, this);
  // Connected once, here: the lambda reads _model at the time of the tap and so uses the model
  // that joined() installed.
  connect(delegate, &OrdersListDelegate::action, this,
          [this](OrderRowAction action, const Order& order) {
            switch (action) {
              case OrderRowAction::toggle:
                _model->toggleSelected(order.clientUuid);
                break;
              case OrderRowAction::details:
                _run(_showDetails(order), "détails");
                break;
              case OrderRowAction::print:
                _run(_model->printOrder(order), "réimpression");
                break;
              case OrderRowAction::split:
                _run(_model->split(order), "division");
                break;
              case OrderRowAction::settle:
                _run(_model->settle(order), "encaissement");
                break;
            }
          });
}

OrdersScreen::~OrdersScreen() = default;

namespace {

// An action a person started: its failure shows in the bar, and goes to the log.
QCoro::Task<> _shown(QPointer<OrdersScreen> screen, QCoro::Task<> task, QString what) {
  try {
    co_await task;
  } catch (...) {
    // With the screen gone there is no bar to show the failure in, so it goes on to detach.
    if (!screen) throw;
    showActionFailed(screen, _stringsOf(screen->registry()), what, std::current_exception());
  }
}

}  // namespace

// QCoro tasks start when they are called: the action has already run to its first suspension when
// it arrives here. The name is turned into a QString that both the message and detach use.
void OrdersScreen::_run(QCoro::Task<> task, const char* what) {
  const QString name = QString::fromUtf8(what);
  detach(_shown(this, std::move(task), name), name);
}

// The model's coroutines can outlast the screen, so the callbacks hold a QPointer, which turns
// null when the screen is deleted, and not a bare this.
OrdersScreenView OrdersScreen::_view() {
  OrdersScreenView v;
  QPointer self(this);
  v.showMessage = [self](const QString& message, std::chrono::milliseconds duration) {
    if (!self) return;
    // The screen's own bars (a reminder of its background pass): not over a screen pushed on it.
    showDismissibleSnackBar(MessageBarHost::of(self), _stringsOf(self->registry()).close(), message,
                            std::nullopt, duration, self);
  };
  v.toPairing = [self] {
    if (self && self->navigator()) self->navigator()->resetTo(screenRoutes().pairing());
  };
  // Signed out, nothing of the previous member stays below the sign-in.
  v.toLogin = [self] {
    if (self && self->navigator()) self->navigator()->resetTo(screenRoutes().signIn());
  };
  v.resetToLogin = [self] {
    if (self && self->navigator()) self->navigator()->resetTo(screenRoutes().signIn());
  };
  v.pay = [self](SettleRequest request) {
    return screenRoutes().settlePayment(self, std::move(request));
  };
  // The model hands over the html and gets back whether to print it.
  v.preview = [self](QString html) { return _previewInADialog(self, html); };
  v.confirmClosing = [self](ClosingKind kind, closing::ClosingTotals totals, bool showItems) {
    return showClosingDialog(self, _stringsOf(self->registry()), kind, totals, showItems,
                             self->_model->currency());
  };
  v.askSplit = [self](Order order) { return self->_askSplit(std::move(order)); };
  v.pickTable = [self] { return self->_pickTable(); };
  v.openSales = [self] { return self->_openSales(); };
  return v;
}

// The order matters: the model first, because the list queries are asked of it; then the
// connections; then the queries; and start() last, so that what it signals finds everything in
// place.
void OrdersScreen::joined(ServiceRegistry& reg) {
  OrdersServices services = ordersServicesOf(reg);
  // Deleting the stand-by model also ends its connections; the lambdas of the constructor read
  // _model anew and need no change.
  delete _model;
  _model = new OrdersScreenModel(std::move(services), _view(), this);
  connect(_model, &OrdersScreenModel::changed, this, &OrdersScreen::_refresh);
  // The filters are part of the SQL of the list, so a change of filters means a new query and not
  // a new pass over the rows.
  connect(_model, &OrdersScreenModel::filtersChanged, this, &OrdersScreen::_watchList);
  // Another member, or other rights, changes the open sessions shown, the orders that may be
  // listed and the chips offered; hence all three steps.
  connect(&reg.staffProvider(), &StaffController::changed, this, [this] {
    _watchIdentity();
    _watchList();
    _refresh();
  });
  // The list holds copies of the currency and the ticket mode, so it is rebuilt and not just
  // repainted.
  connect(&reg.terminalConfigProvider(), &TerminalConfigController::changed, this, [this] {
    _rebuildList();
    _refresh();
  });

  connect(_syncButton, &QToolButton::clicked, this, [this] { _run(_model->sync(), "sync"); });
  connect(_offlineSync, &QPushButton::clicked, this, [this] { _run(_model->sync(), "sync"); });
  connect(_appointments, &QToolButton::clicked, this, [this] {
    if (navigator()) navigator()->push(screenRoutes().appointments());
  });
  connect(_cabins, &QToolButton::clicked, this, [this] {
    if (navigator()) navigator()->push(screenRoutes().tables());
  });
  connect(_language, &QToolButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry()) _run(showLanguageDialog(this, *r), "langue");
  });
  connect(_logout, &QToolButton::clicked, this, [this] { _run(_model->logout(), "déconnexion"); });
  connect(_menu, &QToolButton::clicked, this, [this] { _run(_openMenu(), "menu"); });
  // textChanged also fires when code sets the text. That is why _refresh and the clear button
  // block the field's signals while they write to it.
  connect(_search, &QLineEdit::textChanged, this,
          [this](const QString& t) { _model->setSearch(t); });
  connect(_filters, &QToolButton::clicked, this, [this] { _run(_openFilters(), "filtres"); });
  // clicked comes from a press, not from setChecked, so the states that _refresh sets do not come
  // back to the model as choices.
  connect(_mine, &QPushButton::clicked, this, [this](bool on) { _model->setMineOnly(on); });
  connect(_all, &QPushButton::clicked, this,
          [this] { _model->chooseStatus(QStringLiteral("all")); });
  connect(_unpaid, &QPushButton::clicked, this,
          [this] { _model->chooseStatus(QStringLiteral("unpaid")); });
  connect(_paid, &QPushButton::clicked, this,
          [this] { _model->chooseStatus(QStringLiteral("paid")); });
  // The field is emptied silently, so the model sees one change, clearFilters, and not an empty
  // search followed by it.
  connect(_clear, &QPushButton::clicked, this, [this] {
    const QSignalBlocker quiet(_search);
    _search->clear();
    _model->clearFilters();
  });
  connect(_merge, &QPushButton::clicked, this, [this] { _run(_model->merge(), "fusion"); });
  connect(_newOrder, &QPushButton::clicked, this,
          [this] { _run(_model->newOrder(), "nouvelle commande"); });

  PosDatabase& db = *reg.databaseProvider.shared();
  // These four queries do not depend on the member or the filters, so they are opened once and
  // belong to the screen.
  _tables = db.watch(select(db.posTables).orderBy({db.posTables.name.asc()}), this);
  _staff = db.watch(select(db.staff).orderBy({db.staff.name.asc()}), this);
  _pending = db.watch(pendingCountQuery(db), this);
  // The latest open day alone: with days 7 and 8 both open, 8 is shown.
  _days = db.watch(select(db.businessDays)
                       .where(db.businessDays.status == QStringLiteral("open"))
                       .orderBy({db.businessDays.id.desc()})
                       .limit(1),
                   this);
  // Table and staff names are written on the cards, so a change rebuilds the list; the pending
  // count and the day below touch labels only.
  for (LiveQueryBase* live : {_tables.data(), _staff.data()})
    connect(live, &LiveQueryBase::changed, this, &OrdersScreen::_rebuildList);
  for (LiveQueryBase* live : {_pending.data(), _days.data()})
    connect(live, &LiveQueryBase::changed, this, &OrdersScreen::_refresh);
  _watchIdentity();
  _watchList();
  _model->start();
}

// Follows the open sessions of the signed-in member, and does nothing when the member is the same
// as at the last call.
void OrdersScreen::_watchIdentity() {
  ServiceRegistry* r = registry();
  if (!r) return;
  const std::optional<int64_t> member = orderlist::staffIdIn(r->staffProvider().state());
  // _identityWatched tells "not looked yet" from "nobody signed in"; both leave _watchedMember
  // empty.
  if (_identityWatched && member == _watchedMember) return;
  _identityWatched = true;
  _watchedMember = member;
  _drop(_sessions, this);
  // Nobody signed in: no query replaces the dropped one, so the refresh has to be asked for here
  // for the session chip to change.
  if (!member) {
    _refresh();
    return;
  }
  PosDatabase& db = *r->databaseProvider.shared();
  // Highest number first, as _refresh shows the front row.
  _sessions = db.watch(
      select(db.sessions)
          .where(db.sessions.status == QStringLiteral("open") && db.sessions.waiterId == *member)
          .orderBy({db.sessions.number.desc()}),
      this);
  connect(_sessions, &LiveQueryBase::changed, this, &OrdersScreen::_refresh);
}

// Replaces the query of the list with one for the current member and filters. The cards are not
// rebuilt here but when the new query reports its rows.
void OrdersScreen::_watchList() {
  ServiceRegistry* r = registry();
  if (!r) return;
  PosDatabase& db = *r->databaseProvider.shared();
  _drop(_orders, this);
  _orders = db.watch(_model->listQuery(r->staffProvider().state()), this);
  connect(_orders, &LiveQueryBase::changed, this, [this] {
    // The counts are renewed before the list is rebuilt, so counts read for a former set of orders
    // are not mixed with the new rows.
    _watchCounts();
    _rebuildList();
  });
  _watchCurrentSession();
}

// The item counts of the listed orders only: the lines of every order would be read again at
// each sale.
void OrdersScreen::_watchCounts() {
  ServiceRegistry* r = registry();
  if (!r) return;
  std::vector<QString> uuids;
  for (const Order& o : _rows<Order>(_orders)) uuids.push_back(o.clientUuid);
  // The same orders in the same sequence keep their query: a change of total or status does not
  // open another. The sequence counts too, so a mere reordering makes a new one.
  if (_counts && uuids == _countedOrders) return;
  _countedOrders = uuids;
  _drop(_counts, this);
  // Without orders _counts stays null, and _rebuildList then skips the counts.
  if (uuids.empty()) return;
  PosDatabase& db = *r->databaseProvider.shared();
  const OrderItemsTable& l = db.orderItems;
  // One row per order with the sum of its quantities: lines of 2 and 3 give 5. _rebuildList reads
  // the columns back through the same two expressions, so change both places together.
  _counts = db.watch(selectJoin(l)
                         .addColumn(TypedExpr<QString>{{l.orderUuid.qualified(), {}}})
                         .addColumn(sum(l.quantity))
                         .onlyAddedColumns()
                         .where(l.orderUuid.isIn(uuids))
                         .groupBy({&l.orderUuid}),
                     this);
  connect(_counts, &LiveQueryBase::changed, this, &OrdersScreen::_rebuildList);
}

// The strip follows the current session: a new one (the server opened it) is a new query.
void OrdersScreen::_watchCurrentSession() {
  ServiceRegistry* r = registry();
  if (!r) return;
  // The test of _current matters on the first call, when both session values may already be equal
  // though no query exists.
  if (_current && _watchedSession == _model->currentSession()) return;
  _watchedSession = _model->currentSession();
  PosDatabase& db = *r->databaseProvider.shared();
  _drop(_current, this);
  _current = db.watch(_model->currentSessionOrdersQuery(), this);
  connect(_current, &LiveQueryBase::changed, this, &OrdersScreen::_refresh);
}

// Gathers one complete snapshot from the live queries and the model. Queries that are null or have
// no rows yet contribute nothing, so this may be called at any moment after construction.
void OrdersScreen::_rebuildList() {
  OrdersListModel::Inputs in;
  in.orders = _rows<Order>(_orders);
  for (const PosTable& t : _rows<PosTable>(_tables)) in.tableNames.insert(t.id, t.name);
  for (const StaffData& s : _rows<StaffData>(_staff)) in.staffNames.insert(s.id, s.name);
  if (_counts) {
    const auto& rows = static_cast<LiveQuery<std::vector<JoinedRow>>*>(_counts.data())->rows();
    if (ServiceRegistry* r = registry()) {
      const OrderItemsTable& l = r->databaseProvider.shared()->orderItems;
      for (const JoinedRow& row : rows) {
        // SQL gives null for a sum without values, which is read as 0.
        in.itemCounts.insert(row.read(TypedExpr<QString>{{l.orderUuid.qualified(), {}}}),
                             row.read(sum(l.quantity)).value_or(0));
      }
    }
  }
  in.selected = _model->selected();
  in.currency = _model->currency();
  in.ticketMode = _model->ticketNumberMode();
  in.busy = _model->isBusy();
  _list->setInputs(std::move(in), _stringsOf(registry()));
  _empty->setVisible(_list->orderCount() == 0);
  _listView->setVisible(_list->orderCount() > 0);
}

// The list comes first and explicitly: group labels are made from the strings, and _refresh alone
// rebuilds it only when the busy state or the selection has changed.
void OrdersScreen::retranslate(const AppStrings&) {
  _rebuildList();
  _refresh();
}

// Sets every label and state again from the current data, whatever changed, so it can be called
// repeatedly. It must not write back to the model, which is why the search field is set with its
// signals blocked.
void OrdersScreen::_refresh() {
  ServiceRegistry* r = registry();
  // The model's changed signal may mean another current session; the strip's query has to follow
  // before its rows are read below.
  if (r && _watchedSession != _model->currentSession()) _watchCurrentSession();
  const AppStrings s = _stringsOf(r);
  const std::optional<Json> staff = r ? r->staffProvider().state() : std::nullopt;
  const Json config = r ? r->terminalConfigProvider().state() : Json::object();
  const bool busy = _model->isBusy();
  QString title = s.orders();
  // Each level is tested before it is read: a configuration without a client object, or with a
  // name that is not text, keeps the general title.
  if (config.is_object() && config.contains("client") && config.at("client").is_object()) {
    const Json& client = config.at("client");
    if (client.contains("name") && client.at("name").is_string())
      title = fromUtf8(client.at("name").get<std::string>());
  }
  _bar->title()->setTextFormat(Qt::PlainText);
  _bar->setTitle(title);
  // Stays 0 until the query has answered.
  int64_t pending = 0;
  if (_pending && r) {
    pending =
        pendingCountIn(static_cast<LiveQuery<std::vector<JoinedRow>>*>(_pending.data())->rows());
  }
  const ConnectionStatus status = ConnectionStatus::of(_model->isOnline());
  showConnectionChip(_badge, status, status.text(s, pending));
  _syncButton->setToolTip(s.sync());
  _syncButton->setEnabled(!busy);
  _appointments->setToolTip(s.appointments());
  _cabins->setToolTip(s.tablesLabel());
  _language->setToolTip(s.language());
  _logout->setToolTip(s.logout());

  // For a member with id 4 the chip reads the label, the name, then " #4"; a missing name or id is
  // left out, and a dash stands for nobody.
  QString member = s.waiter() + QStringLiteral(" : ");
  if (staff && staff->is_object()) {
    if (staff->contains("name") && staff->at("name").is_string())
      member += fromUtf8(staff->at("name").get<std::string>());
    if (const auto id = staffIdOf(*staff)) member += QStringLiteral(" #") + QString::number(*id);
  } else {
    member += QStringLiteral("—");
  }
  _memberChip->setText(member);
  const auto& sessions = _rows<Session>(_sessions);
  // The number is optional in the row, so three things are needed: a member, an open session and
  // its number.
  _sessionChip->setText(_watchedMember && !sessions.empty() && sessions.front().number
                            ? s.session() + QStringLiteral(" : ") +
                                  QString::number(*sessions.front().number)
                            : s.noSession());
  const auto& days = _rows<BusinessDay>(_days);
  // The date reads as written in a right-to-left line, as an amount does.
  _dayChip->setText(days.empty() ? s.noDay()
                                 : s.day() + QStringLiteral(" : ") +
                                       amountInLine(days.front().date, s.isRtl()));

  _offline->setVisible(!_model->isOnline());
  _offlineText->setText(QStringLiteral("⚠  ") + s.offline());
  _offlineSync->setText(s.sync());
  _offlineSync->setEnabled(!busy);

  const orderlist::FilterState& f = _model->filters();
  const bool seesAll = orderlist::canViewAllOrders(staff);
  const int active = f.activeFilterCount();
  _search->setPlaceholderText(QStringLiteral("🔍 ") + s.searchOrders());
  // Written only when different: setText would move the cursor to the end while someone types.
  if (_search->text() != f.search) {
    const QSignalBlocker quiet(_search);
    _search->setText(f.search);
  }
  _filters->setToolTip(s.filters());
  _filters->setEnabled(!busy);
  _filterBadge->setText(QString::number(active));
  _filterBadge->setVisible(active > 0);
  _mine->setText(QStringLiteral("☺ ") + s.mySales());
  // Tests that an id is present, not its value: an id of 0 would still show the chip.
  _mine->setVisible(seesAll && orderlist::staffIdIn(staff));
  _mine->setChecked(f.mineOnly);
  _all->setText(s.all());
  _all->setVisible(seesAll);
  _unpaid->setText(s.filterUnpaid());
  _paid->setText(s.filterPaid());
  _all->setChecked(f.status == QLatin1String("all"));
  _unpaid->setChecked(f.status == QLatin1String("unpaid"));
  _paid->setChecked(f.status == QLatin1String("paid"));
  _clear->setText(QStringLiteral("⊘ ") + s.filterClear());
  _clear->setVisible(active > 0);
  _hintText->setText(QStringLiteral("☺  ") + s.myOrdersHint());
  // For a signed-in member limited to some orders, and while no filter is active.
  _hint->setVisible(staff.has_value() && !seesAll && active == 0);

  const auto& current = _rows<Order>(_current);
  const QString currency = _model->currency();
  // Count and amounts come from the orders of the current session, so the filters of the list do
  // not change them.
  _sessionCount->setText(s.talonsCount(int64_t(current.size())));
  _sessionTotal->setText(closing::sessionAmountsText(
      ShiftLedger::totalsOf(current), s,
      [&currency](int64_t cents) { return Money::shown(cents, currency); }));
  _empty->setText(s.noOrders());

  _newOrder->setText(QStringLiteral("+  ") + s.newOrder());
  _newOrder->setEnabled(!busy);
  const int selected = int(_model->selected().size());
  // A merge needs two orders; one selected order leaves the bar hidden.
  _mergeBar->setVisible(selected >= 2);
  // After the button's text and the bar's visibility are set, since the button's width depends on
  // the text.
  _placeNewOrder();
  _merge->setText(QStringLiteral("⇄  ") + s.mergeSelect() + QStringLiteral(" (") +
                  QString::number(selected) + QStringLiteral(")"));
  _merge->setEnabled(!busy);
  // Rebuilding resets the whole list model, so it is done only when the cards would look
  // different. Without this test each change of the pending count would reset the list.
  if (_list->inputs().busy != busy || _list->inputs().selected != _model->selected())
    _rebuildList();
  // Last, because the texts and visibility set above change the width the chips ask for.
  _placeFilters();
}

void OrdersScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  _placeFilters();
  _placeNewOrder();
}

void OrdersScreen::_placeFilters() {
  // One row only when the chips leave the search its room: their texts and number vary with the
  // language, the rights and the filters set.
  const int chips = _chipRow->sizeHint().width() + _filters->sizeHint().width() + 2 * 8;
  // 24 is the body's two side margins, and 2 * 8 above the two gaps of the grid. With 700 for the
  // chips and the filter button, a width of 1280 leaves the search 556 and gives one row; 960
  // leaves 236, under 320, and gives two.
  const bool oneRow = width() >= kOneFilterRowFrom && width() - 24 - chips >= kLeastSearchWidth;
  // Nothing moves while the arrangement is unchanged, unless the chips are not in the grid yet, as
  // on the first call.
  if (_chipsInRow == oneRow && _filterRow->indexOf(_chipRow) >= 0) return;
  _chipsInRow = oneRow;
  _filterRow->removeWidget(_chipRow);
  if (oneRow) {
    _filterRow->addWidget(_chipRow, 0, 2);
  } else {
    _filterRow->addWidget(_chipRow, 1, 0, 1, 3);
  }
}

// Floats over the list's far corner; the list keeps a margin of its height at its end, so its
// last row can come out from under it. Neither the merge bar nor a message bar moves it: it
// stays where the hand expects it, and the merge bar leaves it its corner.
void OrdersScreen::_placeNewOrder() {
  // No layout sizes this button, so it is fitted to its text first; the positions below use the
  // result. A button 200 wide on a screen of 1000 goes to x = 784, or to 16 right to left.
  _newOrder->adjustSize();
  const int x = isRightToLeft() ? 16 : width() - _newOrder->width() - 16;
  _newOrder->move(x, height() - _newOrder->height() - 16);
  // Siblings made after the button would otherwise be drawn over it.
  _newOrder->raise();
  const int corner = _newOrder->width() + 2 * 16;
  QMargins margins = _mergeBar->layout()->contentsMargins();
  margins.setLeft(isRightToLeft() ? corner : 16);
  margins.setRight(isRightToLeft() ? 16 : corner);
  _mergeBar->layout()->setContentsMargins(margins);
  // Both heights are compared in the screen's coordinates. With the list ending at 700 and the
  // button at 628 the margin is 80; when the merge bar makes the list end at 560, the result is
  // negative and becomes 0.
  const QPoint listBottom = _listView->mapTo(this, QPoint(0, _listView->height()));
  static_cast<OrdersListView*>(_listView)->setEndMargin(
      std::max(0, listBottom.y() - _newOrder->y() + 8));
}

void OrdersScreen::firstShown() {
  MessageBarHost::of(this)->keepClear(_newOrder);
  // Nor over the merge, nor over the search's keys, while they show.
  MessageBarHost::of(this)->keepClear(_merge);
  MessageBarHost::of(this)->keepClear(_searchKeys);
  // The labels are filled before the model's first pass starts, so they do not wait for it.
  _refresh();
  _run(_model->firstFrame(), "démarrage");
}

void OrdersScreen::disposed() { _model->dispose(); }

QCoro::Task<> OrdersScreen::_openFilters() {
  // After each co_await the screen may be gone; self is tested before any member is touched again.
  QPointer self(this);
  ServiceRegistry* r = registry();
  if (!r || _model->isBusy()) co_return;
  PosDatabase& db = *r->databaseProvider.shared();
  auto reading = db.get(select(db.staff).orderBy({db.staff.name.asc()}));
  const std::vector<StaffData> staff = co_await reading;
  // The registry is asked for again, as the page may have lost it during the reading.
  if (!self || !registry()) co_return;
  const Json config = registry()->terminalConfigProvider().state();
  // Stays an empty array when the configuration has no list of delivery methods.
  Json methods = Json::array();
  if (config.is_object() && config.contains("delivery_methods") &&
      config.at("delivery_methods").is_array())
    methods = config.at("delivery_methods");
  const bool seesAll = orderlist::canViewAllOrders(registry()->staffProvider().state());
  auto asking = showOrderFiltersDialog(this, _stringsOf(registry()), staff, methods,
                                       _model->filters(), seesAll);
  const std::optional<orderlist::OrderFilters> chosen = co_await asking;
  // None means the dialog was left without a choice: the filters stay as they are.
  if (!chosen || !self) co_return;
  _model->applyFilters(*chosen);
}

QCoro::Task<> OrdersScreen::_openMenu() {
  QPointer self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return;
  const AppStrings s = _stringsOf(r);
  // Made from the rights of now; the forced refresh shows a changed right at the next opening.
  const std::optional<Json> staff = r->staffProvider().state();
  // Runs beside the menu, which does not wait for it.
  detach(_model->refreshStaffProfile(true), QStringLiteral("profil"));
  auto* menu = new OverlayDialog(this, true);
  menu->setObjectName(QStringLiteral("ordersMenu"));
  // Each entry closes the dialog with its value, and that value comes back from the co_await
  // below.
  const auto entry = [menu](const QString& text, const char* name, const QString& value) {
    auto* b = new QPushButton(text, menu->card());
    b->setObjectName(QLatin1String(name));
    b->setProperty("variant", QStringLiteral("outlined"));
    b->setMinimumHeight(48);
    QObject::connect(b, &QPushButton::clicked, menu, [menu, value] { menu->finish(value); });
    menu->body()->addWidget(b);
  };
  // The journal entry appears only with the right to open it; the other two are offered to
  // everyone.
  if (orderlist::canOpenJournal(staff)) {
    entry(QStringLiteral("☰  ") + s.sessionJournal(), "sessionJournalEntry",
          QStringLiteral("session_journal"));
  }
  entry(QStringLiteral("⎙  ") + s.printQueue(), "printQueueEntry", QStringLiteral("print_queue"));
  entry(QStringLiteral("⚙  ") + s.settings(), "settingsEntry", QStringLiteral("settings"));
  auto opening = menu->open();
  const std::optional<QVariant> chosen = co_await opening;
  if (!chosen || !self) co_return;
  const QString value = chosen->toString();
  if (value == QLatin1String("session_journal")) {
    if (navigator()) navigator()->push(screenRoutes().journal());
  } else if (value == QLatin1String("print_queue")) {
    auto showing = screenRoutes().printQueue(this);
    co_await showing;
  } else {
    // Settings is the one value left, so a new entry needs its own branch above.
    auto settings = _openSettings();
    co_await settings;
  }
}

QCoro::Task<> OrdersScreen::_openSettings() {
  QPointer self(this);
  if (!navigator()) co_return;
  auto pushing = navigator()->pushForResult(screenRoutes().settings());
  // Resumes when the settings screen is left; the sync that follows therefore runs with the
  // settings as they are then.
  co_await pushing;
  if (!self) co_return;
  auto pass = _model->sync();
  co_await pass;
}

// The order is taken by value: the delegate's signal passes a reference that ends with the emit,
// while this coroutine goes on after it.
QCoro::Task<> OrdersScreen::_showDetails(Order order) {
  QPointer self(this);
  auto reading = _model->details(order);
  const OrderDetails details = co_await reading;
  if (!self) co_return;
  auto showing = showOrderDetailsDialog(this, _stringsOf(registry()), order, details,
                                        _list->inputs().tableNames, _list->inputs().staffNames,
                                        _model->currency(), _model->ticketNumberMode());
  co_await showing;
}

QCoro::Task<std::optional<SplitRequest>> OrdersScreen::_askSplit(Order order) {
  QPointer self(this);
  ServiceRegistry* r = registry();
  if (!r) co_return std::nullopt;
  // A shared pointer held in the coroutine keeps the database alive across the reading.
  std::shared_ptr<PosDatabase> db = r->databaseProvider.shared();
  auto reading =
      db->get(select(db->orderItems).where(db->orderItems.orderUuid == order.clientUuid));
  const std::vector<OrderItem> lines = co_await reading;
  // An empty answer stands for no split, the same as a cancelled dialog.
  if (!self) co_return std::nullopt;
  // A copy, since the live query may replace its rows while the dialog is open.
  std::vector<PosTable> tables = _rows<PosTable>(_tables);
  auto asking =
      showSplitDialog(this, _stringsOf(registry()), order, lines, tables, _model->currency());
  std::optional<SplitRequest> request = co_await asking;
  co_return request;
}

// Take-away is the value 0, so callers must test whether there is a value and not whether it is
// true.
QCoro::Task<std::optional<int64_t>> OrdersScreen::_pickTable() {
  auto asking = showTableChoice(this, _stringsOf(registry()), _rows<PosTable>(_tables));
  std::optional<int64_t> table = co_await asking;
  co_return table;
}

// Completes when the till screen is left, so whoever awaits it goes on after the sale; the result
// itself is not used.
QCoro::Task<> OrdersScreen::_openSales() {
  if (!navigator()) co_return;
  auto pushing = navigator()->pushForResult(screenRoutes().till());
  co_await pushing;
}

}  // namespace corvanta
