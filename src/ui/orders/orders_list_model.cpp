/*
 * Turns grouped orders into one flat list of rows and draws them as touchable cards. setInputs
 * rebuilds groups and rows together inside a model reset; the delegate then reads rows, groups and
 * inputs straight from the model instead of asking through roles. Painting and tap handling take
 * their rectangles from the same _hits computation, so a control reacts where it is drawn. A tap
 * on a control leaves as an action signal with the order; neither the order nor the selection is
 * changed here.
 */
#include "ui/orders/orders_list_model.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/money.h"
#include "core/ticket_reference.h"
#include "data/local/order_rules.h"
#include "i18n/bidi.h"
#include "ui/shell/theme.h"

namespace corvanta {

namespace {

// Row heights; the painted card is 8 shorter than its row (4 above, 4 below). A 112 row gives a
// 104 card, where a 48 button sits 28 from the top.
constexpr int kHeaderHeight = 44;
constexpr int kCardHeight = 112;
// Room for a fourth text line, the delivery contact. Without it the text area is 88 high, 3 lines
// of 29; with it 110, 4 lines of 27.
constexpr int kDeliveryExtra = 22;
constexpr int kFooterHeight = 96;
constexpr int kButton = 48;

// The toggle has no glyph here because paint draws the check box itself. Without a default case, a
// compiler can warn when an action is added and not handled.
QString _glyph(OrderRowAction a) {
  switch (a) {
    case OrderRowAction::details:
      return QStringLiteral("ⓘ");
    case OrderRowAction::print:
      return QStringLiteral("⎙");
    case OrderRowAction::split:
      return QStringLiteral("✂");
    case OrderRowAction::settle:
      return QStringLiteral("¤");
    case OrderRowAction::toggle:
      break;
  }
  return {};
}

}  // namespace

OrdersListModel::OrdersListModel(QObject* parent) : QAbstractListModel(parent) {}

// A full reset: every index and every Row pointer obtained before this call is stale afterwards.
void OrdersListModel::setInputs(Inputs inputs, const AppStrings& strings) {
  beginResetModel();
  _in = std::move(inputs);
  _strings = strings;
  // Grouping comes after _strings is set, as it is given the new texts. Rows refer to groups by
  // position, so both vectors have to be rebuilt in the same call.
  _groups = orderlist::groupOrders(_in.orders, _in.tableNames, _strings);
  _rows.clear();
  for (int g = 0; g < int(_groups.size()); ++g) {
    _rows.push_back({RowKind::header, g, {}});
    for (const Order& o : _groups[size_t(g)].orders) _rows.push_back({RowKind::order, g, o});
  }
  // One blank row closes a list that has orders: groups of 3 and 1 orders give 2 + 4 + 1 = 7 rows.
  // Its group is -1, which must not reach group(), since that indexes without a check.
  if (!_rows.empty()) _rows.push_back({RowKind::footer, -1, {}});
  endResetModel();
}

int OrdersListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_rows.size());
}

// Gives nullptr outside the list, which includes the row -1 of an invalid index. The pointer goes
// into _rows and lasts until the next setInputs.
const OrdersListModel::Row* OrdersListModel::rowAt(int row) const {
  return row >= 0 && row < int(_rows.size()) ? &_rows[size_t(row)] : nullptr;
}

QVariant OrdersListModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(index.row());
  if (!r) return {};
  switch (role) {
    case kindRole:
      return int(r->kind);
    case clientUuidRole:
      return r->order.clientUuid;
    case openRole:
      return r->kind == RowKind::order && orders::isOpenForPayment(r->order);
    case selectedRole:
      return _in.selected.contains(r->order.clientUuid);
    case Qt::AccessibleTextRole:
    case Qt::DisplayRole:
      // The delegate paints without these texts; they serve accessibility and whoever reads the
      // display role. The footer has none.
      if (r->kind == RowKind::header) return group(r->group).label;
      if (r->kind == RowKind::order) {
        return orderlist::placeOf(r->order, _in.tableNames, _strings) + QStringLiteral(" · ") +
               shownReference(r->order.localNumber, _in.ticketMode, r->order.serverNumber);
      }
      return {};
    default:
      return {};
  }
}

OrdersListDelegate::OrdersListDelegate(OrdersListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), _model(model) {}

// Heights differ by row kind and by delivery contact, so the view must not assume uniform sizes.
// The contact test has to match the one in paint, which divides the card by it.
QSize OrdersListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* r = _model->rowAt(index.row());
  if (!r) return {};
  int h = kCardHeight;
  if (r->kind == OrdersListModel::RowKind::header) h = kHeaderHeight;
  if (r->kind == OrdersListModel::RowKind::footer) h = kFooterHeight;
  if (r->kind == OrdersListModel::RowKind::order && !orderlist::deliveryContact(r->order).isEmpty())
    h += kDeliveryExtra;
  return {option.rect.width(), h};
}

// Lays out a card's controls for both paint and editorEvent. In a row 400 wide the card spans 8 to
// 391: an open order has its check box at 16 and four buttons at 175, 227, 279 and 331; a closed
// one has two, at 279 and 331. Right to left, the buttons start at the left edge but keep the same
// order.
OrdersListDelegate::Hits OrdersListDelegate::_hits(const QRect& card, const Order& order,
                                                   bool rtl) const {
  Hits h;
  const bool open = orders::isOpenForPayment(order);
  const int top = card.top() + (card.height() - kButton) / 2;
  // A closed order leaves the check rectangle null; paint and editorEvent both read that as
  // "cannot be selected".
  if (open) {
    h.check = rtl ? QRect(card.right() - 8 - kButton, top, kButton, kButton)
                  : QRect(card.left() + 8, top, kButton, kButton);
  }
  std::vector<OrderRowAction> actions{OrderRowAction::details, OrderRowAction::print};
  if (open) {
    actions.push_back(OrderRowAction::split);
    actions.push_back(OrderRowAction::settle);
  }
  int x = rtl ? card.left() + 8 : card.right() - 8 - int(actions.size()) * (kButton + 4);
  for (OrderRowAction a : actions) {
    h.buttons.push_back({a, QRect(x, top, kButton, kButton)});
    x += kButton + 4;
  }
  return h;
}

void OrdersListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto* r = _model->rowAt(index.row());
  // The footer is empty room at the end of the list, so nothing is drawn. Leaving before save()
  // also keeps save and restore paired.
  if (!r || r->kind == OrdersListModel::RowKind::footer) return;
  const auto& in = _model->inputs();
  const AppStrings& s = _model->strings();
  const bool rtl = option.direction == Qt::RightToLeft;
  const Qt::Alignment start = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const Qt::Alignment end = (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  QFont base = option.font;
  if (r->kind == OrdersListModel::RowKind::header) {
    const orderlist::OrderGroup& g = _model->group(r->group);
    const QString icon = g.kind == orderlist::GroupKind::delivery   ? QStringLiteral("➜")
                         : g.kind == orderlist::GroupKind::takeaway ? QStringLiteral("⇡")
                                                                    : QStringLiteral("▦");
    QRect area = option.rect.adjusted(12, 4, -12, -4);
    QFont bold = base;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(theme::kInk);
    p->drawText(area, start, icon + QStringLiteral("  ") + g.label);
    p->setFont(base);
    p->drawText(
        area, end,
        orderlist::joinParts(
            {s.talonsCount(int64_t(g.orders.size())), Money::shown(g.totalCents, in.currency)}, s));
    p->restore();
    return;
  }
  const Order& o = r->order;
  // This inset must stay equal to the one in editorEvent, or taps would land beside the drawn
  // controls.
  const QRect card = option.rect.adjusted(8, 4, -8, -4);
  QPainterPath path;
  path.addRoundedRect(card, 14, 14);
  p->fillPath(path, Qt::white);
  p->setPen(theme::kBorder);
  p->drawPath(path);
  const Hits hits = _hits(card, o, rtl);
  // Check box, or the state icon of a closed order.
  QRect lead = hits.check.isNull()
                   ? (rtl ? QRect(card.right() - 8 - kButton, card.top(), kButton, card.height())
                          : QRect(card.left() + 8, card.top(), kButton, card.height()))
                   : hits.check;
  QFont icons = base;
  // A QFont holds its size in pixels or in points, and reports -1 for the other. The unit in use
  // is enlarged by half: 20 px becomes 30.
  if (base.pixelSize() > 0) {
    icons.setPixelSize(base.pixelSize() * 3 / 2);
  } else {
    icons.setPointSizeF(base.pointSizeF() * 1.5);
  }
  p->setFont(icons);
  if (!hits.check.isNull()) {
    p->setPen(in.busy ? QColor(0xbb, 0xbb, 0xbb) : theme::kPrimary);
    p->drawText(lead, Qt::AlignCenter,
                in.selected.contains(o.clientUuid) ? QStringLiteral("☑") : QStringLiteral("☐"));
  } else if (orders::isPaid(o)) {
    p->setPen(QColor(0x2e, 0x7d, 0x32));
    p->drawText(lead, Qt::AlignCenter, QStringLiteral("✔"));
  } else {
    p->setPen(QColor(0x8a, 0x7b, 0x80));
    p->drawText(lead, Qt::AlignCenter, QStringLiteral("⟲"));
  }
  for (const auto& [a, rect] : hits.buttons) {
    p->setPen(in.busy ? QColor(0xbb, 0xbb, 0xbb)
                      : (a == OrderRowAction::settle ? theme::kPrimary : theme::kInk));
    p->drawText(rect, Qt::AlignCenter, _glyph(a));
  }
  // The text column between the leading icon and the buttons.
  const int buttonsWidth = int(hits.buttons.size()) * (kButton + 4) + 8;
  // The column takes what the controls leave. With four buttons, buttonsWidth is 216, so a card
  // 384 wide keeps 384 - 68 - 224 = 92 for text; the two margins swap sides right to left.
  QRect text = card.adjusted(kButton + 20, 8, -(buttonsWidth + 8), -8);
  if (rtl) text = card.adjusted(buttonsWidth + 8, 8, -(kButton + 20), -8);
  const int line = (text.height()) / (orderlist::deliveryContact(o).isEmpty() ? 3 : 4);
  QFont bold = base;
  bold.setWeight(QFont::DemiBold);
  p->setFont(bold);
  p->setPen(theme::kInk);
  const QFontMetrics fm(bold);
  const auto elided = [&](const QString& t, const QFontMetrics& m) {
    return m.elidedText(t, Qt::ElideRight, text.width());
  };
  p->drawText(
      QRect(text.left(), text.top(), text.width(), line), start,
      elided(orderlist::joinParts({orderlist::placeOf(o, in.tableNames, s),
                                   shownReference(o.localNumber, in.ticketMode, o.serverNumber)},
                                  s),
             fm));
  const QString amount = Money::shown(o.totalCents, in.currency);
  QString status = amountInLine(amount, rtl) + QStringLiteral("   ") + orderlist::statusText(o, s);
  p->drawText(QRect(text.left(), text.top() + line, text.width(), line), start, elided(status, fm));
  p->setFont(base);
  p->setPen(QColor(0x6d, 0x5c, 0x63));
  const QFontMetrics plain(base);
  // An order missing from itemCounts shows 0 articles, as happens until the count query has
  // answered.
  QStringList meta{orderlist::timeText(o.createdAt),
                   s.articlesCount(in.itemCounts.value(o.clientUuid, 0))};
  if (o.waiterId && in.staffNames.contains(*o.waiterId))
    meta.push_back(s.waiter() + QStringLiteral(" : ") + in.staffNames.value(*o.waiterId));
  p->drawText(QRect(text.left(), text.top() + 2 * line, text.width(), line), start,
              elided(orderlist::joinParts(meta, s), plain));
  const QString contact = orderlist::deliveryContact(o);
  if (!contact.isEmpty()) {
    p->drawText(QRect(text.left(), text.top() + 3 * line, text.width(), line), start,
                elided(contact, plain));
  }
  p->restore();
}

// Acts on release and ignores taps while the model is busy, matching the greyed controls. A tap on
// the text or in the 4 px between buttons returns false.
bool OrdersListDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* r = _model->rowAt(index.row());
  if (!r || r->kind != OrdersListModel::RowKind::order || _model->inputs().busy) return false;
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  const QRect card = option.rect.adjusted(8, 4, -8, -4);
  const Hits hits = _hits(card, r->order, option.direction == Qt::RightToLeft);
  // Copied before the signal: a slot may end in setInputs, which rebuilds _rows and would leave r
  // and its order dangling during the emit.
  const Order order = r->order;
  if (!hits.check.isNull() && hits.check.contains(at)) {
    Q_EMIT action(OrderRowAction::toggle, order);
    return true;
  }
  for (const auto& [a, rect] : hits.buttons) {
    if (rect.contains(at)) {
      Q_EMIT action(a, order);
      return true;
    }
  }
  return false;
}

}  // namespace corvanta
