/*
 * Builds the modal dialogs for working with orders: filters, closing a session or a day, choosing
 * a table, order details and splitting an order. Each public function is a coroutine that fills an
 * OverlayDialog, opens it and waits for its answer; apart from the details, which return nothing,
 * they give an empty optional when the user backs out. Filters, closing and split keep the choices
 * in shared_ptr state that handlers write and the code after the wait reads, so no widget is
 * touched once the dialog has closed. The functions only report the choice and carry nothing out
 * themselves.
 */
#include "ui/orders/orders_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "core/money.h"
#include "core/ticket_reference.h"
#include "data/local/order_rules.h"
#include "i18n/bidi.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/widgets/field_keyboard.h"

namespace corvanta {

namespace {

// Labels made here use plain text, so a customer name or a note holding < or & shows as typed
// instead of being read as rich text.
QLabel* _plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Where the reading starts, whatever the script of the text itself.
  const bool rtl = parent && parent->isRightToLeft();
  // AlignAbsolute stops Qt from mirroring the side again in a right-to-left layout: the side is
  // already chosen by hand here, and without the flag AlignRight would come out on the left.
  label->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                      (rtl ? Qt::AlignRight : Qt::AlignLeft));
  return label;
}

// Adds a caption and a combo box to the column and preselects the entry whose data equals current.
// Each entry pairs the shown text with the value read back through currentData, so the filters do
// not depend on the language.
QComboBox* _choice(QVBoxLayout* into, QWidget* parent, const QString& label, const char* name,
                   const std::vector<std::pair<QString, QVariant>>& entries,
                   const QVariant& current) {
  into->addWidget(_plain(label, parent));
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setMinimumHeight(48);
  for (const auto& [text, value] : entries) box->addItem(text, value);
  const int at = box->findData(current);
  // findData gives -1 for a value that is not on the list, such as a method key missing from this
  // call's methods; the box then falls back to entry 0.
  box->setCurrentIndex(at < 0 ? 0 : at);
  into->addWidget(box);
  return box;
}

// "3 Talons", the total and what is still to collect, in the highlighted box of both closings.
QFrame* _totalsBox(QWidget* parent, const AppStrings& s, const closing::ClosingTotals& t,
                   const QString& currency) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("closingTotals"));
  box->setProperty("role", QStringLiteral("tinted"));
  auto* column = new QVBoxLayout(box);
  column->addWidget(_plain(s.talonsCount(t.count), box));
  // Each amount isolated as the strip's are, so "80,00 MAD" reads whole in Arabic.
  const auto amount = [&](int64_t cents) {
    return amountInLine(Money::shown(cents, currency), s.isRtl());
  };
  auto* total = _plain(s.sessionTotal() + QStringLiteral(" : ") + amount(t.totalCents), box);
  total->setProperty("role", QStringLiteral("strong"));
  column->addWidget(total);
  // What is still owed stays apart from the total, as on the printed report.
  if (t.unpaidCents != 0) {
    column->addWidget(
        _plain(s.sessionToCollect() + QStringLiteral(" : ") + amount(t.unpaidCents), box));
  }
  // Differences get a line only when there is at least one. The formatter passed along keeps their
  // amounts in the same currency as the rest of the box.
  if (t.conflictCount > 0) {
    auto* differences = _plain(closing::differencesText(t.conflictCount, t.conflictCents, s,
                                                        [&currency](int64_t cents) {
                                                          return Money::shown(cents, currency);
                                                        }),
                               box);
    differences->setObjectName(QStringLiteral("closingDifferences"));
    differences->setProperty("role", QStringLiteral("strong"));
    column->addWidget(differences);
  }
  return box;
}

}  // namespace

// Asks for the order filters, starting from current, and returns a new set only when Apply was
// chosen. seesAll decides whether the waiter box exists at all; without it waiterId is left at its
// default.
QCoro::Task<std::optional<orderlist::OrderFilters>> showOrderFiltersDialog(
    QWidget* host, AppStrings s, std::vector<StaffData> staff, Json methods,
    orderlist::FilterState current, bool seesAll) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("orderFiltersDialog"));
  dialog->setTitle(s.filters());
  dialog->card()->setMinimumWidth(480 + 48);
  auto* content = new QWidget(dialog->card());
  content->setFixedWidth(480);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* search = new QLineEdit(current.search, dialog->card());
  search->setObjectName(QStringLiteral("filterSearch"));
  search->setPlaceholderText(QStringLiteral("🔍 ") + s.searchOrders());
  search->setMinimumHeight(48);
  dialog->body()->addWidget(search);
  // The search typed by finger on a touch-only till: its keys right under it, in view with it.
  auto* keys = new FieldKeyboard(dialog->card());
  dialog->body()->addWidget(keys);
  keys->attach(search);
  // Entry 0 of each box is the "all" choice. Both the fallback in _choice and the clear button
  // below count on that, so new entries belong after it.
  auto* status = _choice(column, content, s.filterStatus(), "filterStatus",
                         {{s.filterAll(), QStringLiteral("all")},
                          {s.filterUnpaid(), QStringLiteral("unpaid")},
                          {s.filterPaid(), QStringLiteral("paid")}},
                         current.status);
  std::vector<std::pair<QString, QVariant>> modes{{s.filterAll(), QStringLiteral("all")},
                                                  {s.filterDineIn(), QStringLiteral("dine_in")},
                                                  {s.filterTakeaway(), QStringLiteral("takeaway")},
                                                  {s.filterDelivery(), QStringLiteral("delivery")}};
  if (methods.is_array()) {
    for (const Json& m : methods) {
      // An entry without a string key is skipped, since the key is what the filter stores to
      // identify the method.
      if (!m.is_object() || !m.contains("key") || !m.at("key").is_string()) continue;
      // The prefix keeps a method's key apart from the built-in modes: a key "delivery" becomes
      // "method:delivery" and cannot be mistaken for the delivery entry above.
      modes.push_back({orderlist::methodName(m, s.languageCode()),
                       QStringLiteral("method:") + fromUtf8(m.at("key").get<std::string>())});
    }
  }
  auto* mode = _choice(column, content, s.filterMode(), "filterMode", modes, current.mode);
  auto* payment = _choice(column, content, s.filterPayment(), "filterPayment",
                          {{s.filterAll(), QStringLiteral("all")},
                           {s.paymentCash(), QStringLiteral("cash")},
                           {s.paymentCard(), QStringLiteral("card")},
                           {s.paymentMixed(), QStringLiteral("mixed")}},
                          current.payment);
  auto* period = _choice(column, content, s.filterPeriod(), "filterPeriod",
                         {{s.filterAll(), QStringLiteral("all")},
                          {s.filterToday(), QStringLiteral("today")},
                          {s.filterWeek(), QStringLiteral("week")}},
                         current.period);
  QComboBox* waiter = nullptr;
  if (seesAll) {
    // Id 0 stands for all waiters in this box and is left out again when the filters are read,
    // which relies on no staff row having the id 0.
    std::vector<std::pair<QString, QVariant>> waiters{{s.filterAll(), qlonglong(0)}};
    for (const StaffData& row : staff) waiters.push_back({row.name, qlonglong(row.id)});
    waiter = _choice(column, content, s.filterWaiter(), "filterWaiter", waiters,
                     qlonglong(current.waiterId.value_or(0)));
  }
  dialog->body()->addWidget(content);
  // The handler below fills this and the coroutine reads it after the wait; each holds its own
  // reference, so it outlives the widgets.
  auto result = std::make_shared<std::optional<orderlist::OrderFilters>>();
  auto* clear = new QPushButton(s.filterClear(), dialog->card());
  clear->setObjectName(QStringLiteral("filterClearButton"));
  clear->setProperty("variant", QStringLiteral("text"));
  QObject::connect(clear, &QPushButton::clicked, dialog, [=] {
    // Only the widgets go back to their first entry. The result is not written until Apply is
    // pressed, so clearing and then cancelling changes nothing. waiter is null when seesAll is
    // false.
    for (QComboBox* box : {status, mode, payment, period, waiter}) {
      if (box) box->setCurrentIndex(0);
    }
    search->clear();
  });
  dialog->body()->addWidget(clear, 0, Qt::AlignLeading);
  dialog->addAction(s.cancel(), false, false)->setObjectName(QStringLiteral("filterCancel"));
  QPushButton* apply = dialog->addAction(s.applyFilters(), true, true);
  apply->setObjectName(QStringLiteral("applyFiltersButton"));
  // Read while the dialog still stands.
  QObject::connect(apply, &QPushButton::pressed, dialog, [=] {
    // Qt emits pressed before clicked, so the filters are stored before anything tied to the
    // button's click runs, and an answer of true finds the result filled.
    orderlist::OrderFilters f;
    f.status = status->currentData().toString();
    f.mode = mode->currentData().toString();
    f.payment = payment->currentData().toString();
    f.period = period->currentData().toString();
    if (waiter && waiter->currentData().toLongLong() != 0)
      f.waiterId = waiter->currentData().toLongLong();
    f.search = search->text().trimmed();
    *result = f;
  });
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // No answer and an answer of false, the value given to Cancel, are treated alike.
  if (!answer || !answer->toBool()) co_return std::nullopt;
  co_return *result;
}

// Confirms the closing of a session or a day, with its totals in view. The returned flag only says
// whether to print the sold products; refusal is the empty optional, so a caller must not take
// false for a cancelled closing.
QCoro::Task<std::optional<bool>> showClosingDialog(QWidget* host, AppStrings s, ClosingKind kind,
                                                   closing::ClosingTotals totals, bool showItems,
                                                   QString currency) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("closingDialog"));
  const QString action = kind == ClosingKind::day ? s.closeDay() : s.closeSession();
  dialog->setTitle(action);
  dialog->body()->addWidget(_plain(
      kind == ClosingKind::day ? s.confirmCloseDay() : s.confirmCloseSession(), dialog->card()));
  dialog->body()->addWidget(_totalsBox(dialog->card(), s, totals, currency));
  // The note appears when the day's totals cover this till alone, so the user knows the scope
  // before confirming; a session closing does not show it.
  if (kind == ClosingKind::day && totals.thisTillOnly) {
    QLabel* scope = _plain(s.dayCountsThisTill(), dialog->card());
    scope->setObjectName(QStringLiteral("dayScopeNote"));
    dialog->body()->addWidget(scope);
  }
  auto* items = new QCheckBox(s.printSoldProducts(), dialog->card());
  items->setObjectName(QStringLiteral("printSoldProductsSwitch"));
  items->setMinimumHeight(48);
  items->setChecked(showItems);
  // Starts from showItems because toggled fires on changes only: a user who confirms without
  // touching the box gets the caller's own setting back.
  auto value = std::make_shared<bool>(showItems);
  QObject::connect(items, &QCheckBox::toggled, dialog, [value](bool on) { *value = on; });
  dialog->body()->addWidget(items);
  dialog->addAction(s.cancel(), false, false)->setObjectName(QStringLiteral("closingCancel"));
  dialog->addAction(action, true, true)->setObjectName(QStringLiteral("closingConfirm"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  if (!answer || !answer->toBool()) co_return std::nullopt;
  co_return *value;
}

// Returns the id of the chosen table, 0 for takeaway, or an empty optional on cancel. Callers have
// to tell 0 and empty apart.
QCoro::Task<std::optional<int64_t>> showTableChoice(QWidget* host, AppStrings s,
                                                    std::vector<PosTable> tables) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("tableChoiceDialog"));
  dialog->setTitle(s.chooseTable());
  auto* scroll = new QScrollArea(dialog->card());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(360);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  // Used only while the list is built, so capturing by reference is enough here; the click handler
  // inside runs much later and therefore copies dialog and id.
  const auto entry = [&](const QString& text, qlonglong id, bool selected) {
    auto* b =
        new QPushButton((selected ? QStringLiteral("◉  ") : QStringLiteral("○  ")) + text, list);
    b->setObjectName(QStringLiteral("tableEntry%1").arg(id));
    b->setProperty("variant", QStringLiteral("outlined"));
    b->setMinimumHeight(48);
    // One tap both picks and closes, as the id itself is the dialog's answer: the button of table
    // 7 finishes with 7, and the function returns 7.
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, id] { dialog->finish(id); });
    column->addWidget(b);
  };
  // Takeaway comes first and carries the filled mark. The marks are fixed text and need no update,
  // since a tap closes the dialog.
  entry(s.takeAway(), 0, true);
  for (const PosTable& t : tables) entry(t.name, t.id, false);
  scroll->setWidget(list);
  dialog->body()->addWidget(scroll);
  // An empty QVariant, not false as in the closing dialog: false would turn into 0 in toLongLong
  // and come back as takeaway.
  dialog->addAction(s.cancel(), QVariant(), false)->setObjectName(QStringLiteral("tableCancel"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  if (!answer) co_return std::nullopt;
  co_return answer->toLongLong();
}

// Shows one order for reading and completes when the dialog closes. The data is taken by value
// because the coroutine goes on after the caller's expression has ended, and a reference could
// dangle while the dialog is open.
QCoro::Task<> showOrderDetailsDialog(QWidget* host, AppStrings s, Order o, OrderDetails d,
                                     orderlist::NamesById tables, orderlist::NamesById staff,
                                     QString currency, QString mode) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("orderDetailsDialog"));
  dialog->setTitle(s.orderDetails() + QStringLiteral(" · ") +
                   shownReference(o.localNumber, mode, o.serverNumber));
  auto* scroll = new QScrollArea(dialog->card());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(260);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  const auto row = [&](const QString& label, const QString& value, bool bold) {
    auto* line = new QHBoxLayout;
    auto* l = _plain(label, content);
    // Each row is a layout of its own, so the fixed label width is what lines the values up in a
    // column.
    l->setFixedWidth(120);
    l->setProperty("role", QStringLiteral("mutedSmall"));
    auto* v = _plain(value, content);
    if (bold) v->setProperty("role", QStringLiteral("strong"));
    line->addWidget(l);
    line->addWidget(v, 1);
    column->addLayout(line);
  };
  // An order without a table is a pickup. With one, its name is used when known and its id
  // otherwise: id 12 missing from tables shows as the word for table followed by 12.
  QString place = s.pickupOnSite();
  if (o.tableId) {
    place = tables.contains(*o.tableId) ? tables.value(*o.tableId)
                                        : s.table() + u' ' + QString::number(*o.tableId);
  }
  row(s.filterStatus(), o.status, false);
  row(s.payment(), orders::isPaid(o) ? s.filterPaid() : s.filterUnpaid(), false);
  row(s.total(), Money::shown(o.totalCents, currency), false);
  if (o.serverConflict) {
    // The salon's view beside the till's own: which till, what, how much.
    auto* conflict = _plain(orderlist::conflictText(o, s, currency), content);
    conflict->setWordWrap(true);
    conflict->setProperty("role", QStringLiteral("strong"));
    column->addWidget(conflict);
  }
  // An empty text means there is no refusal to report, and then no label is added that would leave
  // a gap.
  if (const QString refused = orderlist::refusalText(o, s); !refused.isEmpty()) {
    auto* note = _plain(refused, content);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("refusalNote"));
    column->addWidget(note);
  }
  row(s.table(), place, false);
  // Unlike the table, a waiter missing from the names gets no row instead of a bare id.
  if (o.waiterId && staff.contains(*o.waiterId)) row(s.waiter(), staff.value(*o.waiterId), false);
  if (o.customerName && !o.customerName->isEmpty()) row(s.customerName(), *o.customerName, false);
  if (o.note && !o.note->isEmpty()) row(s.note(), *o.note, false);
  // A missing line total or unit price is left out rather than shown as zero. A line of 2 with
  // both amounts reads as quantity, name and total, with the unit price beneath.
  for (const OrderItem& line : d.lines) {
    QString head = QString::number(line.quantity) + QStringLiteral(" × ") + line.name;
    if (line.lineTotalCents)
      head += QStringLiteral("   ") + Money::shown(*line.lineTotalCents, currency);
    auto* h = _plain(head, content);
    h->setProperty("role", QStringLiteral("semibold"));
    column->addWidget(h);
    if (line.unitPriceCents) {
      column->addWidget(_plain(
          s.unitPriceLabel() + QStringLiteral(" : ") + Money::shown(*line.unitPriceCents, currency),
          content));
    }
    // Option ids without a name in optionNames are skipped, so fewer options may show than the
    // line holds.
    for (int64_t id : orders::optionIds(line)) {
      if (d.optionNames.contains(id))
        column->addWidget(_plain(QStringLiteral("• ") + d.optionNames.value(id), content));
    }
    if (line.comment && !line.comment->isEmpty()) {
      auto* c = _plain(*line.comment, content);
      c->setProperty("role", QStringLiteral("comment"));
      column->addWidget(c);
    }
  }
  row(s.total(), Money::shown(o.totalCents, currency), true);
  scroll->setWidget(content);
  dialog->body()->addWidget(scroll);
  dialog->addAction(s.close(), true, true)->setObjectName(QStringLiteral("detailsClose"));
  auto opening = dialog->open();
  co_await opening;
}

// Lets the user pick how many units of each line to split off, and for which table. The order and
// its lines are copies here and stay unchanged; the request holds only lines with at least one
// unit chosen.
QCoro::Task<std::optional<SplitRequest>> showSplitDialog(QWidget* host, AppStrings s, Order order,
                                                         std::vector<OrderItem> lines,
                                                         std::vector<PosTable> tables,
                                                         QString currency) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("splitDialog"));
  dialog->setTitle(s.splitTitle());
  auto* hint = _plain(s.splitHint(), dialog->card());
  hint->setProperty("role", QStringLiteral("note"));
  dialog->body()->addWidget(hint);
  // Maps a line id to the units chosen. A line with none chosen has no entry, so a stored number
  // lies between 1 and the line's quantity.
  auto chosen = std::make_shared<std::map<int64_t, int64_t>>();
  auto table = std::make_shared<std::optional<int64_t>>(order.tableId);
  // The lines scroll when they outgrow the window; the cabin stays under them.
  auto* list = new QWidget(dialog->card());
  list->setObjectName(QStringLiteral("splitLines"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  for (const OrderItem& line : lines) {
    auto* r = new QWidget(list);
    r->setObjectName(QStringLiteral("splitLine%1").arg(line.id));
    auto* h = new QHBoxLayout(r);
    auto* tick = new QCheckBox(r);
    tick->setObjectName(QStringLiteral("splitTick"));
    tick->setMinimumSize(48, 48);
    const auto options = orders::optionIds(line);
    QString name = line.name;
    // Only the number of options is shown: a line with two gets "(+2)" after its name.
    if (!options.empty()) name += QStringLiteral(" (+%1)").arg(options.size());
    auto* texts = new QVBoxLayout;
    texts->addWidget(_plain(name, r));
    // What the line is worth, and what the chosen quantity takes of it, as the split moves it.
    auto* amount = _plain(QString(), r);
    amount->setObjectName(QStringLiteral("splitAmount"));
    texts->addWidget(amount);
    auto* minus = new QToolButton(r);
    minus->setObjectName(QStringLiteral("splitMinus"));
    minus->setText(QStringLiteral("−"));
    minus->setMinimumSize(48, 48);
    auto* count = new QLabel(r);
    count->setObjectName(QStringLiteral("splitCount"));
    // Each text takes the room of the widest it can show, from the start: the row keeps its
    // width as the split grows, and "+" stays under the finger.
    const QString worthText = Money::shown(orders::lineTotal(line), currency);
    amount->setWordWrap(false);
    // Polishing applies the style sheet's font before the text is measured; otherwise the width
    // could come from another font and be too small once shown.
    amount->ensurePolished();
    amount->setMinimumWidth(
        amount->fontMetrics().horizontalAdvance(worthText + QStringLiteral(" / ") + worthText));
    count->ensurePolished();
    // arg replaces both %1 marks: a quantity of 12 is measured as "12 / 12", with the chosen count
    // at its maximum.
    count->setMinimumWidth(
        count->fontMetrics().horizontalAdvance(QStringLiteral("%1 / %1").arg(line.quantity)));
    count->setAlignment(Qt::AlignCenter);
    auto* plus = new QToolButton(r);
    plus->setObjectName(QStringLiteral("splitPlus"));
    plus->setText(QStringLiteral("+"));
    plus->setMinimumSize(48, 48);
    h->addWidget(tick);
    h->addLayout(texts, 1);
    h->addWidget(minus);
    h->addWidget(count);
    h->addWidget(plus);
    const int64_t id = line.id;
    const int64_t whole = line.quantity;
    // Redraws the row from chosen, where the count is kept; the widgets are only a picture of it.
    // The capture by value copies line as well, which matters because the handlers run after the
    // loop has ended.
    const auto show = [=] {
      const int64_t n = chosen->count(id) ? chosen->at(id) : 0;
      count->setText(QStringLiteral("%1 / %2").arg(n).arg(whole));
      const QString worth = Money::shown(orders::lineTotal(line), currency);
      // With 1 of 3 chosen this reads as the share of one unit, a slash and the worth of the line;
      // with none chosen, the worth alone.
      amount->setText(n > 0 ? Money::shown(orders::movedShare(line, n), currency) +
                                  QStringLiteral(" / ") + worth
                            : worth);
      minus->setEnabled(n > 0);
      plus->setEnabled(n < whole);
      // Without the blocker, setChecked would emit toggled and take the whole line: on a line of
      // 3, the first "+" sets 1, the tick turns on, and its handler would jump to 3.
      const QSignalBlocker quiet(tick);
      tick->setChecked(n > 0);
    };
    // The handlers change chosen through here: zero or less removes the entry, more than the line
    // holds is cut to its quantity, and the row is redrawn. At 1 of 3, "−" asks for 0 and the
    // entry goes.
    const auto set = [=](int64_t n) {
      if (n <= 0) {
        chosen->erase(id);
      } else {
        (*chosen)[id] = std::min(n, whole);
      }
      show();
    };
    // Ticking takes the whole line and unticking gives all of it back. At 2 of 3 the box is
    // already ticked, so a tap on it goes to 0, not to 3.
    QObject::connect(tick, &QCheckBox::toggled, r, [=](bool on) { set(on ? whole : 0); });
    QObject::connect(minus, &QToolButton::clicked, r,
                     [=] { set((chosen->count(id) ? chosen->at(id) : 0) - 1); });
    QObject::connect(plus, &QToolButton::clicked, r,
                     [=] { set((chosen->count(id) ? chosen->at(id) : 0) + 1); });
    // Draws the starting state: nothing chosen, "−" disabled and the full worth of the line.
    show();
    column->addWidget(r);
  }
  dialog->body()->addWidget(list);
  auto* picker = new QComboBox(dialog->card());
  picker->setObjectName(QStringLiteral("splitTable"));
  picker->setMinimumHeight(48);
  picker->addItem(s.takeAway(), qlonglong(0));
  for (const PosTable& t : tables) picker->addItem(t.name, qlonglong(t.id));
  const int at = order.tableId ? picker->findData(qlonglong(*order.tableId)) : 0;
  picker->setCurrentIndex(at < 0 ? 0 : at);
  QObject::connect(picker, &QComboBox::activated, dialog, [picker, table](int index) {
    // The takeaway entry's id 0 becomes an empty table id, the same form an order without a table
    // has.
    const qlonglong id = picker->itemData(index).toLongLong();
    *table = id == 0 ? std::nullopt : std::optional<int64_t>(id);
  });
  // Under the lines, in view however long they grow.
  dialog->addPinned(picker);
  dialog->addAction(s.cancel(), QVariant(), false)->setObjectName(QStringLiteral("splitCancel"));
  auto request = std::make_shared<std::optional<SplitRequest>>();
  QPointer<OverlayDialog> guard(dialog);
  // With the actions, always in view; it closes the dialog only with a line chosen.
  addCheckedAction(dialog, s.splitMove(), "splitMoveButton", dialog, [=] {
    SplitRequest r;
    r.tableId = *table;
    // Walks the lines in the order they were given, not in the map's order by id, so the request
    // keeps the sequence seen on screen.
    for (const OrderItem& line : lines) {
      const auto it = chosen->find(line.id);
      if (it == chosen->end() || it->second < 1) continue;
      // The chosen quantity goes with the unit price, options and comment of the original: 2 units
      // of a line of 5 give a CartLine of quantity 2 at the same unit price.
      CartLine c;
      c.itemId = line.itemId;
      c.name = line.name;
      c.quantity = it->second;
      c.unitPriceCents = line.unitPriceCents;
      c.optionIds = orders::optionIds(line);
      c.comment = line.comment;
      r.lines.push_back(std::move(c));
    }
    // With nothing chosen, a message says so and the return leaves the dialog open for another
    // try.
    if (r.lines.empty()) {
      showDismissibleSnackBar(MessageBarHost::of(guard), s.close(), s.splitNeedOne());
      return;
    }
    *request = std::move(r);
    // Comes after the request is stored, because finishing lets the wait below go on and read it.
    guard->finish(true);
  });
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  if (!answer) co_return std::nullopt;
  co_return *request;
}

}  // namespace corvanta
