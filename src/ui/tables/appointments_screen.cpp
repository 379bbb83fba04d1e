/*
 * Shows one day's appointments as painted cards and runs their two actions, check-in and ticket. A
 * live query on the day's rows feeds the model through _refreshList; the delegate paints each card
 * and turns a tap into a signal with the row, and the screen starts the matching coroutine. One
 * busy flag, passed on to the delegate, lets a single action run at a time. joined brings the
 * services and the day timer that the rest works with. A coroutine that resumes checks its
 * QPointer and _open before it touches the screen, which may have gone while it waited.
 */
#include "ui/tables/appointments_screen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/tables/tables_board.h"
#include "data/local/pos_database.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/theme.h"

namespace corvanta {

namespace {

// Space between a card's border and its contents; _cardHeight adds the same amount below the
// buttons.
constexpr int kPad = 14;
constexpr int kButtonHeight = 48;

// "Déjà encaissé : encaisser à nouveau ?" with cancel and "Encaisser".
QCoro::Task<bool> _confirmCheckoutAgain(QWidget* host, AppStrings strings) {
  return askToConfirm(host, {.dialogName = QStringLiteral("checkoutAgainDialog"),
                             .text = strings.checkoutAgain(),
                             .textName = QStringLiteral("checkoutAgainText"),
                             .cancel = strings.cancel(),
                             .confirm = strings.checkout()});
}

// The question over the screen while it is still there; no screen, no second ticket.
QCoro::Task<bool> _askAgain(QPointer<AppointmentsScreen> screen,
                            std::function<QCoro::Task<bool>(QWidget*, AppStrings)> ask,
                            AppStrings strings) {
  // The screen may have gone before the question could be put, and then there is nothing to show
  // the dialog over.
  if (!screen) co_return false;
  auto asking = ask ? ask(screen, strings) : _confirmCheckoutAgain(screen, strings);
  const bool again = co_await asking;
  // A yes counts only if the screen outlived the dialog; otherwise the visit is not cashed a
  // second time.
  co_return again&& screen;
}

// Where the parts of one card stand, left to right; mirrored for right-to-left.
struct CardLayout {
  // The drawn card, smaller than its list cell by the margins around it. The other rectangles lie
  // inside it, and one left null means the card has no such line.
  QRect box;
  QRect head;
  QRect client;
  QRect phone;
  QRect details;
  QRect chips;
  QRect actions;
};

// An empty phone counts as none and takes no line. Callers need a true answer before they
// dereference the phone.
bool _hasPhone(const Appointment& a) { return a.phone && !a.phone->isEmpty(); }

// Stacks the lines from the top, each one moving y down by its height and 4 more; a line the card
// lacks takes no room. Painting, hit tests and the card's height all come from here, so they
// agree. In a cell at y 0 with every line present, the head starts at 20, the client at 54, the
// phone at 80, the details at 104, the chips at 128 and the buttons at 166.
CardLayout _layout(const QRect& cell, const AppointmentCardsModel::Card& card) {
  CardLayout l;
  l.box = cell.adjusted(12, 6, -12, -6);
  const QRect inner = l.box.adjusted(kPad, kPad, -kPad, -kPad);
  int y = inner.top();
  const auto take = [&](int height) {
    const QRect r(inner.left(), y, inner.width(), height);
    y += height + 4;
    return r;
  };
  l.head = take(30);
  l.client = take(22);
  if (_hasPhone(card.appointment)) l.phone = take(20);
  if (!appointmentDetails(card.appointment).isEmpty()) l.details = take(20);
  if (!card.treatments.isEmpty()) l.chips = take(30);
  y += 4;
  l.actions = take(kButtonHeight);
  return l;
}

// Lays the card out in an oversized cell, whose size does not affect the vertical positions, and
// reads where the buttons end. bottom() is the last pixel inside, hence the 1; then come the
// padding and the cell's lower margin. A card with every line gives 213 + 1 + 14 + 6 = 234, one
// without phone, details and treatments 131 + 21 = 152.
int _cardHeight(const AppointmentCardsModel::Card& card) {
  const CardLayout l = _layout(QRect(0, 0, 600, 10000), card);
  return l.actions.bottom() + 1 + kPad + 6;
}

// Reflects r inside within and keeps its size. With within from 12 to 587 and r from 26 to 157,
// the new left is 12 + 587 - 157 = 442 and r ends at 573, as far from the right edge as it was
// from the left.
QRect _mirrored(const QRect& r, const QRect& within, bool rtl) {
  if (!rtl) return r;
  QRect m = r;
  m.moveLeft(within.left() + within.right() - r.right());
  return m;
}

// Sizes are in pixels because the line heights in _layout are fixed in pixels too.
QFont _font(const QFont& base, int pixels, int weight = QFont::Normal) {
  QFont f = base;
  f.setPixelSize(pixels);
  f.setWeight(QFont::Weight(weight));
  return f;
}

}  // namespace

// The cards.

void AppointmentCardsModel::setAppointments(const std::vector<Appointment>& rows) {
  // The reset brackets the whole swap, so the view drops its old indexes and asks for sizes again.
  // Treatments are decoded here once; painting and measuring would otherwise parse the JSON on
  // each pass.
  beginResetModel();
  _cards.clear();
  _cards.reserve(rows.size());
  for (const Appointment& a : rows) _cards.push_back({a, decodeTreatments(a.treatmentsJson)});
  endResetModel();
}

// The list is flat, so a valid parent has no rows under it.
int AppointmentCardsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_cards.size());
}

QVariant AppointmentCardsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_cards.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    // A missing name reads as a dash, the same one the card shows.
    return _cards[size_t(index.row())].appointment.customerName.value_or(QStringLiteral("—"));
  }
  return {};
}

// The model is borrowed, not owned, and must outlive the delegate's use of it; cards are read
// straight from it rather than through roles.
AppointmentCardDelegate::AppointmentCardDelegate(const AppointmentCardsModel* model, QTimeZone zone,
                                                 QObject* parent)
    : QStyledItemDelegate(parent), _model(model), _zone(std::move(zone)) {}

// cardRect is the whole list cell, as in option.rect, not the drawn box. Painting, taps and
// buttonCentre all ask here, so what is drawn is what reacts. An unknown row, or a check-in the
// status does not offer, gives a null rectangle, which contains no point.
QRect AppointmentCardDelegate::buttonRect(const QRect& cardRect, int row, AppointmentButton which,
                                          bool rtl) const {
  if (row < 0 || row >= int(_model->cards().size())) return {};
  const auto& card = _model->cards()[size_t(row)];
  const CardLayout l = _layout(cardRect, card);
  // Measured with the default font, since no style option is passed in, so each caller gets the
  // same widths. A text 90 wide gives 90 + 56 = 146, a text 60 wide the minimum of 132.
  const QFontMetrics fm(_font(QFont(), 15, QFont::DemiBold));
  const int checkInWidth = std::max(132, fm.horizontalAdvance(_checkInText) + 56);
  const int ticketWidth = std::max(132, fm.horizontalAdvance(_ticketText) + 56);
  const bool checkIn = showsCheckIn(card.appointment.status);
  QRect r;
  if (which == AppointmentButton::checkIn) {
    if (!checkIn) return {};
    r = QRect(l.actions.left(), l.actions.top(), checkInWidth, kButtonHeight);
  } else {
    // Without a check-in button the ticket button takes its place at the start; after one that is
    // 146 wide it begins 156 further on.
    const int left = l.actions.left() + (checkIn ? checkInWidth + 10 : 0);
    r = QRect(left, l.actions.top(), ticketWidth, kButtonHeight);
  }
  return _mirrored(r, l.box, rtl);
}

void AppointmentCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  // An index past the cards is left unpainted rather than read out of bounds.
  if (index.row() >= int(_model->cards().size())) return;
  const auto& card = _model->cards()[size_t(index.row())];
  const Appointment& a = card.appointment;
  const bool rtl = option.direction == Qt::RightToLeft;
  const CardLayout l = _layout(option.rect, card);
  const int start = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const int end = (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(theme::kBorder, 1));
  painter->setBrush(Qt::white);
  painter->drawRoundedRect(QRectF(l.box).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);

  // The status pill at the end of the first line.
  const QColor colour = QColor::fromRgba(appointmentStatusColor(a.status));
  const QFont pillFont = _font(option.font, 13, QFont::DemiBold);
  const QString status = appointmentStatusText(a);
  const QFontMetrics pm(pillFont);
  // A long status gets half of the first line at most, which leaves the other half to the times;
  // its text is then cut with an ellipsis.
  const int pillWidth = std::min(l.head.width() / 2, pm.horizontalAdvance(status) + 24);
  // right() is the last pixel inside, hence the 1: with a head that ends at 573, a pill of 100
  // starts at 474 and ends at 573.
  const QRect pill =
      _mirrored(QRect(l.head.right() - pillWidth + 1, l.head.top() + 2, pillWidth, 26), l.box, rtl);
  QColor pillBack = colour;
  pillBack.setAlphaF(0.12);
  painter->setPen(Qt::NoPen);
  painter->setBrush(pillBack);
  painter->drawRoundedRect(pill, 13, 13);
  painter->setFont(pillFont);
  painter->setPen(colour);
  painter->drawText(pill, Qt::AlignCenter, pm.elidedText(status, Qt::ElideRight, pillWidth - 16));

  // The start time, then "– " and the end.
  const QFont timeFont = _font(option.font, 22, QFont::Bold);
  const QString startTime = timeText(a.reservedAt, _zone);
  // The end time is placed by this measured width, so it follows the start time however wide the
  // digits are.
  const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(startTime);
  painter->setFont(timeFont);
  painter->setPen(theme::kInk);
  const QRect timeRect =
      _mirrored(QRect(l.head.left(), l.head.top(), timeWidth + 2, l.head.height()), l.box, rtl);
  painter->drawText(timeRect, Qt::AlignCenter, startTime);
  // Without a valid end the start time stands alone.
  if (a.endsAt && a.endsAt->isValid()) {
    const QFont endFont = _font(option.font, 15);
    painter->setFont(endFont);
    painter->setPen(theme::kInk.lighter(150));
    const QRect endRect = _mirrored(
        QRect(l.head.left() + timeWidth + 10, l.head.top(), 90, l.head.height()), l.box, rtl);
    painter->drawText(endRect, start, QStringLiteral("– ") + timeText(*a.endsAt, _zone));
  }

  const auto line = [&](const QRect& r, const QString& text, const QFont& font, const QColor& c) {
    // A null rectangle is a line that _layout left out.
    if (r.isNull()) return;
    painter->setFont(font);
    painter->setPen(c);
    painter->drawText(r, start | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
  };
  line(l.client, a.customerName.value_or(QStringLiteral("—")),
       _font(option.font, 16, QFont::DemiBold), theme::kInk);
  // The phone is tested here because the argument is dereferenced before the helper could see a
  // null rectangle.
  if (_hasPhone(a)) line(l.phone, *a.phone, _font(option.font, 14), theme::kInk.lighter(150));
  line(l.details, appointmentDetails(a), _font(option.font, 14), theme::kInk.lighter(150));

  // One chip per treatment, as many as the line holds.
  if (!l.chips.isNull()) {
    const QFont chipFont = _font(option.font, 13);
    const QFontMetrics cm(chipFont);
    painter->setFont(chipFont);
    int x = l.chips.left();
    for (const Treatment& t : card.treatments) {
      const QString name = t.name.value_or(QString());
      // No chip is wider than the line, so the first one fits, with its name cut if need be.
      const int w = std::min(l.chips.width(), cm.horizontalAdvance(name) + 24);
      // The first chip that does not fit ends the row, even if a later one is narrower. On a line
      // from 26 to 573, chips of 200 start at 26 and 234; a third at 442 would end past 573 and is
      // left out.
      if (x + w > l.chips.right() + 1) break;
      const QRect chip = _mirrored(QRect(x, l.chips.top(), w, l.chips.height()), l.box, rtl);
      painter->setPen(Qt::NoPen);
      painter->setBrush(theme::kChip);
      painter->drawRoundedRect(chip, 15, 15);
      painter->setPen(theme::kInk);
      painter->drawText(chip, Qt::AlignCenter, cm.elidedText(name, Qt::ElideRight, w - 16));
      x += w + 8;
    }
  }

  // The buttons, and the price at the far end.
  const QFont buttonFont = _font(option.font, 15, QFont::DemiBold);
  painter->setFont(buttonFont);
  // Null when the status offers no check-in; nothing is drawn for it, and buttonRect has moved the
  // ticket button into its place.
  const QRect checkIn = buttonRect(option.rect, index.row(), AppointmentButton::checkIn, rtl);
  if (!checkIn.isNull()) {
    // While an action runs, both buttons take the border colour, in step with editorEvent, which
    // then emits nothing for them.
    painter->setPen(QPen(_busy ? theme::kBorder : theme::kPrimary, 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(checkIn).adjusted(1, 1, -1, -1), 24, 24);
    painter->setPen(_busy ? theme::kBorder : theme::kOutlineText);
    painter->drawText(checkIn, Qt::AlignCenter, QStringLiteral("✓  ") + _checkInText);
  }
  const QRect ticket = buttonRect(option.rect, index.row(), AppointmentButton::ticket, rtl);
  painter->setPen(Qt::NoPen);
  painter->setBrush(_busy ? theme::kBorder : theme::kPrimary);
  painter->drawRoundedRect(ticket, 24, 24);
  painter->setPen(Qt::white);
  painter->drawText(ticket, Qt::AlignCenter, QStringLiteral("▤  ") + _ticketText);
  if (a.priceCents) {
    painter->setFont(_font(option.font, 18, QFont::Bold));
    painter->setPen(theme::kInk);
    painter->drawText(l.actions, end, plainAmount(*a.priceCents));
  }
  painter->restore();
}

// The width is the one the view offers; the height differs from card to card with the optional
// lines.
QSize AppointmentCardDelegate::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  if (index.row() >= int(_model->cards().size())) return {};
  return {option.rect.width(), _cardHeight(_model->cards()[size_t(index.row())])};
}

// Acts on the release, whose position and option.rect are both in viewport coordinates, so
// buttonRect can be tested without conversion. Returning true marks the release as used. A tap
// elsewhere on the card, or one that comes while busy, goes to the base class.
bool AppointmentCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease || _busy) {
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  const bool rtl = option.direction == Qt::RightToLeft;
  for (AppointmentButton which : {AppointmentButton::checkIn, AppointmentButton::ticket}) {
    if (buttonRect(option.rect, index.row(), which, rtl).contains(at)) {
      Q_EMIT pressed(index.row(), which);
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// The screen.

AppointmentsScreen::AppointmentsScreen(QWidget* parent) : AppointmentsScreen(Options(), parent) {}

AppointmentsScreen::AppointmentsScreen(Options options, QWidget* parent)
    : Page(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("AppointmentsScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  outer->addWidget(_bar);
  _syncButton = _bar->addAction(QStringLiteral("syncButton"), QStringLiteral("⟳"));

  // _refreshList picks the pages by index: 0 is the progress bar, 1 the empty text and 2 the list,
  // so the order in which they are added matters.
  _stack = new QStackedWidget(this);
  _progress = new QProgressBar(_stack);
  _progress->setObjectName(QStringLiteral("appointmentsProgress"));
  // An equal minimum and maximum makes the bar run without an end, as the length of the wait is
  // unknown.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  auto* progressPage = new QWidget(_stack);
  auto* progressLayout = new QVBoxLayout(progressPage);
  progressLayout->addWidget(_progress);
  progressLayout->addStretch(1);
  _stack->addWidget(progressPage);
  _empty = new QLabel(_stack);
  _empty->setObjectName(QStringLiteral("noAppointments"));
  _empty->setAlignment(Qt::AlignCenter);
  _stack->addWidget(_empty);

  _model = new AppointmentCardsModel(this);
  _delegate = new AppointmentCardDelegate(_model, _options.zone, this);
  _list = new QListView(_stack);
  _list->setObjectName(QStringLiteral("appointmentsList"));
  _list->setModel(_model);
  _list->setItemDelegate(_delegate);
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  // Cards are tall, and scrolling item by item would jump a whole card at a time.
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setFrameShape(QFrame::NoFrame);
  _list->setMouseTracking(true);
  _list->setProperty("transparent", true);
  _list->verticalScrollBar()->setSingleStep(24);
  _stack->addWidget(_list);
  outer->addWidget(_stack, 1);

  connect(_syncButton, &QToolButton::clicked, this,
          [this] { detach(_refresh(), QStringLiteral("actualisation des rendez-vous")); });
  connect(_delegate, &AppointmentCardDelegate::pressed, this,
          [this](int row, AppointmentButton which) {
            if (_busy || row >= int(_model->cards().size())) return;
            // Copied before the coroutine starts: the live query may replace the cards during a
            // wait, and the row could then mean another visit.
            const Appointment a = _model->cards()[size_t(row)].appointment;
            if (which == AppointmentButton::checkIn) {
              detach(_checkIn(a.id), QStringLiteral("arrivée du client"));
            } else {
              detach(_openTicket(a), QStringLiteral("ticket du rendez-vous"));
            }
          });
}

void AppointmentsScreen::joined(ServiceRegistry& r) {
  _services = _options.services ? _options.services(r) : appointmentServicesOf(r);
  // A screen left open over midnight moves to the new day. The timer is also woken well before
  // midnight, so a clock moved meanwhile is followed within a minute.
  _dayTimer = new QTimer(this);
  _dayTimer->setSingleShot(true);
  connect(_dayTimer, &QTimer::timeout, this, &AppointmentsScreen::_watchDay);
  // _watchDay starts the timer as its last step, so the timer has to exist by now.
  _watchDay();
}

// Runs on joining and at each timeout, and arms the timer again itself. Once the screen is
// disposed it returns before that, which ends the chain.
void AppointmentsScreen::_watchDay() {
  ServiceRegistry* r = registry();
  if (!r || _gone) return;
  const QDateTime now = _options.now();
  const DayWindow day = dayWindow(now, _options.zone);
  // A query is bound to one day's window, so a new day needs a new query. On the same day the
  // running one is kept and only the timer starts again.
  if (!_query || day.start != _dayStart) {
    _dayStart = day.start;
    // Deleting the old query also drops its connections, so the old day's rows can no longer
    // arrive. On the first run it is null, which delete accepts.
    delete _query;
    PosDatabase& db = r->databaseProvider.get();
    _query = db.watch(dayAppointmentsQuery(db, day), this);
    connect(_query, &LiveQueryBase::changed, this, &AppointmentsScreen::_refreshList);
    connect(_query, &LiveQueryBase::failed, this, &AppointmentsScreen::_refreshList);
    // Called at once because the new query may not be ready yet; the progress page then replaces
    // the old day's cards.
    _refreshList();
  }
  // At noon the wait is cut to 60000 ms; at 23:59:30 it is 30000 + 50, so the timer fires just
  // after the day has turned rather than just before. The lower bound keeps a moment past the end
  // from giving a negative wait.
  const qint64 untilMidnight = std::max<qint64>(0, now.msecsTo(day.end));
  _dayTimer->start(int(std::min<qint64>(untilMidnight + 50, 60'000)));
}

// Button widths follow their texts, so the delegate gets the new texts before the list is laid out
// and repainted.
void AppointmentsScreen::retranslate(const AppStrings& strings) {
  _bar->setTitle(strings.appointments());
  _syncButton->setToolTip(strings.sync().toHtmlEscaped());
  _empty->setText(strings.noAppointments());
  _delegate->setTexts(strings.checkIn(), strings.checkout());
  _list->doItemsLayout();
  _list->viewport()->update();
}

// From here on _open is false, and coroutines still waiting end without touching the widgets. The
// timer is null if joined never ran.
void AppointmentsScreen::disposed() {
  _gone = true;
  if (_dayTimer) _dayTimer->stop();
}

// Goes through visualRect and buttonRect, as painting does, so scrolling and right-to-left are
// accounted for.
QPoint AppointmentsScreen::buttonCentre(int row, AppointmentButton which) const {
  const QRect cell = _list->visualRect(_model->index(row, 0));
  const QRect r = _delegate->buttonRect(cell, row, which, _list->isRightToLeft());
  return r.isNull() ? QPoint() : r.center();
}

// Until the query is ready the progress page shows. A failed read counts as no rows, so cards from
// an earlier result do not stay on show as if they were current.
void AppointmentsScreen::_refreshList() {
  if (!_query || !_query->isReady()) {
    _stack->setCurrentIndex(0);
    return;
  }
  _model->setAppointments(_query->errorText().isEmpty() ? _query->rows()
                                                        : std::vector<Appointment>());
  _stack->setCurrentIndex(_model->cards().empty() ? 1 : 2);
}

// Brings the flag to each place that reads it. The repaint is asked for here because the
// delegate's setter only stores the value. A call with true is to be followed by one with false,
// as beginActivity and endActivity go in pairs.
void AppointmentsScreen::_setBusy(bool busy) {
  _busy = busy;
  _syncButton->setEnabled(!busy);
  _delegate->setBusy(busy);
  _list->viewport()->update();
  if (busy) {
    beginActivity();
  } else {
    endActivity();
  }
}

// The flag is set before the first wait, so a second tap in the meantime returns at the top.
QCoro::Task<> AppointmentsScreen::_refresh() {
  if (_busy || !_open()) co_return;
  QPointer<AppointmentsScreen> self(this);
  _setBusy(true);
  auto refreshing = Appointments::refresh(_services);
  const bool refreshed = co_await refreshing;
  // self is tested first, because _open reads members of a screen that may have been destroyed.
  if (!self || !_open()) co_return;
  _setBusy(false);
  // A refresh a person asked for says when it failed, as the till's does.
  if (!refreshed) {
    const AppStrings& strings = registry()->stringsProvider.get();
    showDismissibleSnackBar(MessageBarHost::of(this), strings.close(), strings.syncFailed());
  }
}

// The failure is carried out of the try, so success and failure pass the same check on the screen
// and both clear the busy flag. An exception that escaped here would leave the flag set and later
// taps refused.
QCoro::Task<> AppointmentsScreen::_checkIn(int64_t id) {
  if (_busy || !_open()) co_return;
  QPointer<AppointmentsScreen> self(this);
  _setBusy(true);
  std::exception_ptr failure;
  try {
    auto checking = Appointments::checkIn(_services, id);
    co_await checking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !_open()) {
    // With no screen left to show it on, the failure is reported as a detached one instead of
    // being lost.
    if (failure) reportDetachedError(QStringLiteral("arrivée du client"), failure);
    co_return;
  }
  _setBusy(false);
  if (failure) {
    showActionFailed(this, registry()->stringsProvider.get(), QStringLiteral("arrivée du client"),
                     failure);
  }
}

// The appointment is taken by value and lives in the coroutine's frame through each wait, whatever
// happens to the model.
QCoro::Task<> AppointmentsScreen::_openTicket(Appointment appointment) {
  if (_busy || !_open()) co_return;
  QPointer<AppointmentsScreen> self(this);
  _setBusy(true);
  std::exception_ptr failure;
  TicketOpening opened = TicketOpening::declined;
  try {
    // The lambda keeps its own copy of the strings and of confirmAgain, and holds the screen as a
    // QPointer. It reads no member through this, so it can still be called after the screen has
    // gone.
    const AppStrings question = registry()->stringsProvider.get();
    auto opening = Appointments::openTicket(
        _services, appointment,
        [self, ask = _options.confirmAgain, question] { return _askAgain(self, ask, question); });
    opened = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !_open()) {
    if (failure) reportDetachedError(QStringLiteral("ticket du rendez-vous"), failure);
    co_return;
  }
  // Cleared before the till is pushed, so the screen is not busy while the till lies over it.
  _setBusy(false);
  const AppStrings& strings = registry()->stringsProvider.get();
  if (failure) {
    showActionFailed(this, strings, QStringLiteral("ticket du rendez-vous"), failure);
    co_return;
  }
  if (opened == TicketOpening::noTreatment) {
    showDismissibleSnackBar(MessageBarHost::of(this), strings.close(), strings.noAppointments());
    co_return;
  }
  // A declined question ends quietly; only an opened ticket leads on to the till.
  if (opened != TicketOpening::opened) co_return;
  if (Navigator* nav = navigator()) {
    auto showing = nav->pushForResult(screenRoutes().till());
    co_await showing;
  }
}

}  // namespace corvanta
