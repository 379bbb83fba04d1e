/*
 * Turns the journal's sessions and days into a flat list of rows and paints each row by hand, with
 * tap areas instead of child widgets. setInputs() rebuilds the rows from a fresh set of inputs,
 * including what the staff member may do with them, and the delegate reads them through rowAt(),
 * not data(). Painting and taps share one geometry: both cut the same line rectangle out of the
 * item and ask hits() where the controls are. A tap leaves as a signal carrying a row number,
 * which means something only until the next rebuild, so the receiver must look the row up at once.
 */
#include "ui/journal/session_journal_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include "app/orders/closing_reports.h"
#include "i18n/bidi.h"
#include "ui/shell/theme.h"

namespace corvanta {

namespace {

// The side of a control's square tap area. hits() places it and paint() reserves its width, so a
// change here moves both.
constexpr int kButton = 48;
constexpr int kHeaderHeight = 40;
// Room for three text lines: 84 less 1 for the rule and 12 for the margins leaves 71, so 23 px
// each. A differences line adds 24 px and makes four lines of 95 / 4, again 23 px.
constexpr int kSessionHeight = 84;
// Two text lines of 27 px, from (68 - 13) / 2; with a differences line, three of 26 px.
constexpr int kDayHeight = 68;
// The line "Écarts avec le salon : …" under a row the salon disagrees with.
constexpr int kDifferencesHeight = 24;
constexpr int kBadge = 36;
constexpr int kAmountWidth = 120;

const QString kPrintGlyph = QStringLiteral("⎙");
// paint() compares against this glyph to choose the pen, so it must differ from the print glyph.
const QString kCloseGlyph = QStringLiteral("⊗");

// A QFont sized in points reports a pixel size of -1, so the factor goes to whichever unit the
// font uses. Pixel sizes are cut to whole numbers: 16 px times 1.15 gives 18.
QFont _scaled(const QFont& base, double factor) {
  QFont f = base;
  if (base.pixelSize() > 0) {
    f.setPixelSize(int(base.pixelSize() * factor));
  } else {
    f.setPointSizeF(base.pointSizeF() * factor);
  }
  return f;
}

// One line of text laid out in the row's own direction, whatever the painter's: an Arabic row
// reads right to left with its amounts and dates whole.
void _drawLine(QPainter* p, const QRect& rect, Qt::Alignment alignment, const QString& text,
               Qt::LayoutDirection direction) {
  // Without AlignAbsolute, Qt would swap left and right for right-to-left text. The callers have
  // already mirrored the alignment, so it would be mirrored twice.
  QTextOption option(alignment | Qt::AlignAbsolute);
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::NoWrap);
  p->drawText(QRectF(rect), text, option);
}

}  // namespace

JournalListModel::JournalListModel(QObject* parent) : QAbstractListModel(parent) {}

// Rebuilds the rows inside a model reset, which makes the view drop its indexes and ask for sizes
// again. Pointers from rowAt() and row numbers taken before this call are stale after it.
void JournalListModel::setInputs(Inputs in, const AppStrings& strings) {
  beginResetModel();
  _in = std::move(in);
  _strings = strings;
  _rows.clear();
  const bool canTick = journal::canSelectSessions(_in.staff);
  const bool canPrint = journal::canPrintSessions(_in.staff);
  const auto ticked = [this](int64_t id) {
    return std::find(_in.selected.begin(), _in.selected.end(), id) != _in.selected.end();
  };
  // An empty list adds no header either. Past that check a session row always follows the header,
  // so the back() below marks a session and never a header.
  const auto sessions = [&](const QString& title, const std::vector<journal::SessionEntry>& list) {
    if (list.empty()) return;
    _rows.push_back(Row{RowKind::header, title, {}, {}});
    for (const journal::SessionEntry& e : list) {
      Row r{RowKind::session, {}, e, {}};
      r.canTick = canTick;
      r.ticked = ticked(e.session.id);
      r.canPrint = canPrint;
      // Closing is decided per session, while ticking and printing depend on the staff member
      // alone.
      r.canClose = journal::canCloseEntry(_in.staff, e.session);
      _rows.push_back(std::move(r));
    }
    _rows.back().lastOfSection = true;
  };
  sessions(_strings.openSessions(), _in.open);
  if (!_in.days.empty()) {
    _rows.push_back(Row{RowKind::header, _strings.day(), {}, {}});
    const bool closeDay = journal::canCloseDay(_in.staff);
    for (const journal::DayEntry& d : _in.days) {
      Row r{RowKind::day, {}, {}, d};
      r.canPrint = true;  // every viewer prints a day
      // Needs both the right to close and a day that is still open; a closed day keeps only its
      // print button.
      r.canClose = closeDay && d.day.status == journal::kOpen;
      _rows.push_back(std::move(r));
    }
    _rows.back().lastOfSection = true;
  }
  sessions(_strings.closedSessions(), _in.closed);
  endResetModel();
}

int JournalListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_rows.size());
}

// Serves accessibility only: a header's title, a day's date or a session's reference. Other roles
// answer an empty value, as the delegate paints straight from the rows.
QVariant JournalListModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(index.row());
  if (!r || role != Qt::AccessibleTextRole) return {};
  if (r->kind == RowKind::header) return r->title;
  if (r->kind == RowKind::day) return journal::formatDay(r->day.day.date);
  return journal::reference(r->session.session);
}

// Null when out of range. The pointer leads into _rows and must not be kept across setInputs().
const JournalListModel::Row* JournalListModel::rowAt(int row) const {
  return row >= 0 && row < int(_rows.size()) ? &_rows[size_t(row)] : nullptr;
}

// Without a formatter, the cents are written as a plain decimal: 1250 gives "12.50".
QString JournalListModel::money(int64_t cents) const {
  return _in.money ? _in.money(cents) : QString::number(double(cents) / 100.0, 'f', 2);
}

// The kind is checked first because header and day rows also carry a default session, whose id
// means nothing.
int JournalListModel::rowOfSession(int64_t id) const {
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].kind == RowKind::session && _rows[i].session.session.id == id) return int(i);
  }
  return -1;
}

int JournalListModel::rowOfDay(int64_t id) const {
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].kind == RowKind::day && _rows[i].day.day.id == id) return int(i);
  }
  return -1;
}

// The delegate uses index.row() directly on this model, so the view must show this very model,
// with no sorting or filtering proxy between them.
JournalListDelegate::JournalListDelegate(JournalListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), _model(model) {}

// The last row of a section is 10 px taller to hold the thick separator. paint() and editorEvent()
// take the same 10 px off again, so the three must change together.
QSize JournalListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const auto* r = _model->rowAt(index.row());
  if (!r) return {};
  const int extra = r->lastOfSection ? 10 : 0;
  switch (r->kind) {
    case JournalListModel::RowKind::header:
      return {option.rect.width(), kHeaderHeight};
    case JournalListModel::RowKind::day:
      return {option.rect.width(),
              kDayHeight + extra + (r->day.differences ? kDifferencesHeight : 0)};
    case JournalListModel::RowKind::session:
      break;
  }
  return {option.rect.width(),
          kSessionHeight + extra + (r->session.differences ? kDifferencesHeight : 0)};
}

// Places the controls of a line, mirrored for right-to-left. A control the row does not offer
// keeps a null rectangle, which paint() skips and which contains no point, so it can't be tapped.
JournalListDelegate::Hits JournalListDelegate::hits(const QRect& line,
                                                    const JournalListModel::Row& row,
                                                    bool rtl) const {
  Hits h;
  const int top = line.top() + (line.height() - kButton) / 2;
  const auto fromStart = [&](int offset) {
    return rtl ? QRect(line.right() - offset - kButton, top, kButton, kButton)
               : QRect(line.left() + offset, top, kButton, kButton);
  };
  const auto fromEnd = [&](int offset) {
    return rtl ? QRect(line.left() + offset, top, kButton, kButton)
               : QRect(line.right() - offset - kButton, top, kButton, kButton);
  };
  if (row.kind == JournalListModel::RowKind::session && row.canTick) h.check = fromStart(4);
  // The controls fill up from the end edge. With both present, close sits 4 px in and print 56 px
  // in (4 + 48 + 4); without close, print takes the 4 px place.
  int offset = 4;
  if (row.canClose) {
    h.close = fromEnd(offset);
    offset += kButton + 4;
  }
  if (row.canPrint) h.print = fromEnd(offset);
  return h;
}

// Draws the outer parts first (rules, controls, badge), then fits the amount and the text into the
// width they leave. Each way out past save() must restore the painter, because the view uses it
// for the next rows too.
void JournalListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto* r = _model->rowAt(index.row());
  if (!r) return;
  const AppStrings& s = _model->strings();
  const bool rtl = option.direction == Qt::RightToLeft;
  const Qt::Alignment start = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const Qt::Alignment end = (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
  const QFont base = option.font;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (r->kind == JournalListModel::RowKind::header) {
    QFont bold = _scaled(base, 1.15);
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(theme::kInk);
    _drawLine(p, option.rect.adjusted(16, 4, -16, 0), start, r->title, option.direction);
    p->restore();
    return;
  }
  const int extra = r->lastOfSection ? 10 : 0;
  // The item without its side margins, the section gap and one more pixel. editorEvent() must
  // compute the same rectangle, or taps would miss the controls as drawn.
  const QRect line = option.rect.adjusted(8, 0, -8, -1 - extra);
  p->setPen(QPen(theme::kBorder, 1));
  p->drawLine(line.bottomLeft(), line.bottomRight());
  if (r->lastOfSection) {
    p->setPen(QPen(theme::kBorder, 4));
    p->drawLine(option.rect.left(), option.rect.bottom() - 4, option.rect.right(),
                option.rect.bottom() - 4);
  }
  const Hits h = hits(line, *r, rtl);
  QFont icons = _scaled(base, 1.5);
  if (!h.check.isNull()) {
    p->setFont(icons);
    p->setPen(theme::kPrimary);
    p->drawText(h.check, Qt::AlignCenter, r->ticked ? QStringLiteral("☑") : QStringLiteral("☐"));
  }
  // The badge after the check box.
  const int badgeOffset = h.check.isNull() ? 8 : 8 + kButton;
  // The badge starts 8 px in, or 56 px in when a check box comes before it.
  const int badgeTop = line.top() + (line.height() - kBadge) / 2;
  const QRect badge = rtl ? QRect(line.right() - badgeOffset - kBadge, badgeTop, kBadge, kBadge)
                          : QRect(line.left() + badgeOffset, badgeTop, kBadge, kBadge);
  const bool isDay = r->kind == JournalListModel::RowKind::day;
  const bool highlighted = isDay && r->day.day.status == journal::kOpen;
  p->setPen(Qt::NoPen);
  p->setBrush(highlighted ? theme::kPrimary : theme::kChip);
  p->drawEllipse(badge);
  p->setPen(highlighted ? Qt::white : theme::kInk);
  p->setFont(isDay ? _scaled(base, 1.2) : _scaled(base, 0.9));
  // On a day row this is a default session, so it is read only where isDay is false.
  const Session& session = r->session.session;
  p->drawText(badge, Qt::AlignCenter,
              isDay ? QStringLiteral("▦")
                    : (session.number ? QString::number(*session.number) : QStringLiteral("—")));
  for (const auto& [rect, glyph] : {std::pair{h.print, kPrintGlyph}, {h.close, kCloseGlyph}}) {
    if (rect.isNull()) continue;
    p->setFont(icons);
    p->setPen(glyph == kCloseGlyph ? theme::kPrimary : theme::kInk);
    p->drawText(rect, Qt::AlignCenter, glyph);
  }
  // The amount before the buttons, then the text column.
  int buttons = 8;
  // Each button present reserves 52 px on top of the 8 px margin: 60 for one, 112 for two. This
  // has to agree with the offsets in hits().
  if (!h.print.isNull()) buttons += kButton + 4;
  if (!h.close.isNull()) buttons += kButton + 4;
  const int lead = badgeOffset + kBadge + 12;
  QRect amount =
      rtl ? QRect(line.left() + buttons, line.top(), kAmountWidth, line.height())
          : QRect(line.right() - buttons - kAmountWidth, line.top(), kAmountWidth, line.height());
  // The text takes what is left between badge and amount. On an 800 px wide item read left to
  // right, with check box and both buttons, the amount starts at 559 and the text at 112, which
  // leaves 439 px.
  QRect text = rtl ? QRect(amount.right() + 8, line.top() + 6,
                           line.right() - lead - amount.right() - 8, line.height() - 12)
                   : QRect(line.left() + lead, line.top() + 6,
                           amount.left() - 8 - line.left() - lead, line.height() - 12);
  const orders::OrderTotals& totals = isDay ? r->day.totals : r->session.totals;
  QFont bold = base;
  bold.setBold(true);
  p->setFont(bold);
  p->setPen(theme::kInk);
  _drawLine(p, amount, end, amountInLine(_model->money(totals.totalCents), rtl), option.direction);
  QString title;
  QStringList sub;
  const QString count = s.ordersCount(totals.count);
  if (isDay) {
    title = journal::formatDay(r->day.day.date);
    sub << (r->day.day.status == journal::kOpen ? s.dayOpen() : s.dayClosed()) +
               QStringLiteral(" · ") + count;
  } else {
    title = journal::reference(session);
    if (!r->session.waiterName.isEmpty()) title += QStringLiteral(" · ") + r->session.waiterName;
    // An open session has no end to show, so the "in progress" text stands in for the closing
    // time.
    const QString until = session.status == journal::kOpen
                              ? s.sessionInProgress()
                              : journal::formatDateTime(session.closedAt);
    // From the start to the end in reading order, each date and time whole.
    const auto whole = [rtl](const QString& t) { return rtl ? firstStrongIsolated(t) : t; };
    QString when = whole(journal::formatDateTime(session.openedAt)) +
                   (rtl ? QStringLiteral(" ← ") : QStringLiteral(" → ")) + whole(until);
    // Another till's session: the figures below are that till's, as the salon has them.
    if (const QString till = journal::tillLabel(r->session, s); !till.isEmpty())
      when += QStringLiteral(" · ") + till;
    sub << when
        << count + QStringLiteral(" · ") +
               closing::sessionAmountsText(totals, s,
                                           [this](int64_t cents) { return _model->money(cents); });
  }
  const std::optional<journal::SalonDifferences>& differences =
      isDay ? r->day.differences : r->session.differences;
  // Must stay the last entry added: the drawing loop below recognises this line by its position to
  // colour it.
  if (differences) {
    sub << closing::differencesText(differences->count, differences->cents, s,
                                    [this](int64_t cents) { return _model->money(cents); });
  }
  // The title and the sub-lines share the height equally, so another sub-line shrinks them all
  // unless the row height grows as well.
  const int lines = 1 + int(sub.size());
  const int lineHeight = text.height() / lines;
  QFont semi = base;
  semi.setWeight(QFont::DemiBold);
  p->setFont(semi);
  const QFontMetrics fm(semi);
  _drawLine(p, QRect(text.left(), text.top(), text.width(), lineHeight), start,
            fm.elidedText(title, Qt::ElideRight, text.width()), option.direction);
  p->setFont(base);
  p->setPen(QColor(0x6d, 0x5c, 0x63));
  const QFontMetrics plain(base);
  for (int i = 0; i < sub.size(); ++i) {
    // The differences with the salon stand out from the plain lines above them.
    if (differences && i == sub.size() - 1) p->setPen(theme::kPrimary);
    _drawLine(p, QRect(text.left(), text.top() + (i + 1) * lineHeight, text.width(), lineHeight),
              start, plain.elidedText(sub[i], Qt::ElideRight, text.width()), option.direction);
  }
  p->restore();
}

// Answers true when the tap became an action, false to leave the event to the view. Controls are
// tested before the row itself, so a tap on the check box toggles without also opening the
// session. Nothing reads the row after the signal, since a receiver may rebuild the rows.
bool JournalListDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* r = _model->rowAt(index.row());
  if (!r || r->kind == JournalListModel::RowKind::header) return false;
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  const int extra = r->lastOfSection ? 10 : 0;
  const QRect line = option.rect.adjusted(8, 0, -8, -1 - extra);
  const Hits h = hits(line, *r, option.direction == Qt::RightToLeft);
  const int row = index.row();
  if (h.check.contains(at)) {
    Q_EMIT action(JournalRowAction::toggle, row);
  } else if (h.print.contains(at)) {
    Q_EMIT action(JournalRowAction::print, row);
  } else if (h.close.contains(at)) {
    Q_EMIT action(JournalRowAction::close, row);
  } else if (r->kind == JournalListModel::RowKind::session) {
    Q_EMIT action(JournalRowAction::open, row);
  } else {
    return false;  // a day line has no tap action
  }
  return true;
}

}  // namespace corvanta
