/*
 * Provides the journal's dialogs: a confirmation, the merging of sessions, a search and the detail
 * sheet of one session. The confirmation is passed on to askToConfirm; the others build an
 * OverlayDialog, open it and wait for its answer, where an empty optional means it was left
 * without one. Merge and search turn that answer into their return value. The detail sheet returns
 * nothing and reports through its callbacks: onPrint while it is open, onClose after it has ended.
 */
#include "ui/journal/session_journal_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "core/json_read.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/field_keyboard.h"

namespace corvanta {

namespace {

// QLabel guesses the text format by default, so a name or title containing markup would be
// rendered. Plain text shows it as written.
QLabel* _plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QCheckBox* _switch(const QString& text, bool on, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(name));
  box->setMinimumHeight(theme::kControlHeight);
  // Set before a caller can connect to toggled, so the starting state sends no signal. Callers
  // have to apply that state themselves, as the product section below does.
  box->setChecked(on);
  return box;
}

// A label on one side, a value on the other.
QWidget* _line(QWidget* parent, const QString& label, const QString& value, const char* name,
               QFont::Weight labelWeight, QFont::Weight valueWeight, int pixelSize = 0) {
  auto* row = new QWidget(parent);
  row->setObjectName(QLatin1String(name));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* left = _plain(label, row);
  auto* right = _plain(value, row);
  // The value label's name is derived from the row's: "sheetTotal" has its value in
  // "sheetTotalValue".
  right->setObjectName(QLatin1String(name) + QStringLiteral("Value"));
  // Only the label on the left may wrap. The value stays on one line, and the label takes the
  // spare width through its stretch.
  right->setWordWrap(false);
  for (auto [l, weight] : {std::pair{left, labelWeight}, {right, valueWeight}}) {
    QFont f = l->font();
    f.setWeight(weight);
    // A size of 0 keeps the font's own size and changes only the weight.
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    l->setFont(f);
  }
  layout->addWidget(left, 1);
  layout->addWidget(right);
  return row;
}

// A row: the value in semi-bold. An amount: both medium, or both bold and larger.
QWidget* _row(QWidget* parent, const QString& label, const QString& value, const char* name) {
  return _line(parent, label, value, name, QFont::Normal, QFont::DemiBold);
}
QWidget* _amount(QWidget* parent, const QString& label, const QString& value, const char* name,
                 bool bold = false) {
  return bold ? _line(parent, label, value, name, QFont::Bold, QFont::Bold, 16)
              : _line(parent, label, value, name, QFont::Medium, QFont::Medium);
}

// Reads a field that may be text or an integer: both "2" and 2 give "2". A missing key, a null or
// an item that is not an object gives the fallback, so a malformed item still gets a line.
QString _itemText(const Json& item, const char* key, const QString& fallback) {
  if (!item.is_object()) return fallback;
  const auto it = item.find(key);
  if (it == item.end()) return fallback;
  if (it->is_string()) return fromUtf8(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  return fallback;
}

// The amount of a listed product; one the till cannot show is a dash, never a failed paint.
std::optional<int64_t> _itemCents(const Json& item) {
  // Two kinds of bad data are kept apart. An item without a numeric total counts as 0, while a
  // number that lenientCents cannot turn into cents gives an empty optional, which the sheet shows
  // as a dash.
  if (!item.is_object()) return int64_t(0);
  const auto it = item.find("total");
  if (it == item.end() || !it->is_number()) return int64_t(0);
  return lenientCents(*it);
}

}  // namespace

QCoro::Task<bool> showJournalConfirm(QWidget* host, AppStrings s, QString title, QString text,
                                     QString confirm) {
  // Not a coroutine itself: it hands back the task of askToConfirm, and the texts are moved or
  // copied into the options before it returns.
  return askToConfirm(host, {.dialogName = QStringLiteral("journalConfirmDialog"),
                             .title = std::move(title),
                             .text = std::move(text),
                             .cancel = s.cancel(),
                             .confirm = std::move(confirm),
                             .cancelName = QStringLiteral("confirmCancel"),
                             .confirmName = QStringLiteral("confirmAccept")});
}

// Has three outcomes: nothing when cancelled or dismissed, otherwise true or false for whether the
// session is to stay open. Callers must test the optional before its value, since false is still
// an accepted merge.
QCoro::Task<std::optional<bool>> showMergeSessionsDialog(QWidget* host, AppStrings s, int count) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("mergeSessionsDialog"));
  dialog->setTitle(s.mergeSessionsTitle());
  dialog->body()->addWidget(_plain(s.mergeSessionsHint(), dialog->card()));
  auto* counted = _plain(QString::number(count) + u' ' + s.selectedSessions(), dialog->card());
  QFont bold = counted->font();
  bold.setBold(true);
  counted->setFont(bold);
  dialog->body()->addWidget(counted);
  // The switch is read after the overlay has ended, when the checkbox may no longer exist, so its
  // state is mirrored into shared storage. It starts as false to match the unchecked box, which
  // sends no signal for its first state.
  auto keepOpen = std::make_shared<bool>(false);
  auto* box = _switch(s.keepSessionOpen(), false, "keepSessionOpenSwitch", dialog->card());
  QObject::connect(box, &QCheckBox::toggled, dialog, [keepOpen](bool on) { *keepOpen = on; });
  dialog->body()->addWidget(box);
  dialog->addAction(s.cancel(), false, false)->setObjectName(QStringLiteral("mergeCancel"));
  dialog->addAction(s.mergeSelection(), true, true)->setObjectName(QStringLiteral("mergeAccept"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // Cancel answers false and leaving the overlay gives no answer; both mean that nothing is
  // merged.
  if (!answer || !answer->toBool()) co_return std::nullopt;
  co_return *keepOpen;
}

// Accepting an empty field returns an empty string, which differs from the empty optional of a
// cancelled search.
QCoro::Task<std::optional<QString>> showJournalSearchDialog(QWidget* host, AppStrings s,
                                                            QString current) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("journalSearchDialog"));
  dialog->setTitle(s.search());
  auto* field = new QLineEdit(current, dialog->card());
  field->setObjectName(QStringLiteral("journalSearchField"));
  field->setPlaceholderText(s.searchSessions());
  field->setMinimumHeight(theme::kControlHeight);
  field->setMinimumWidth(400);
  dialog->body()->addWidget(field);
  // Its letters on the screen for a touch-only till; the field takes the focus at once.
  auto* keys = new FieldKeyboard(dialog->card());
  dialog->body()->addWidget(keys);
  keys->attach(field);
  // Return ends the dialog with the same value as the search button.
  QObject::connect(field, &QLineEdit::returnPressed, dialog,
                   [dialog, field] { dialog->finish(field->text()); });
  dialog->addAction(s.cancel(), QVariant(), false)->setObjectName(QStringLiteral("searchCancel"));
  auto* go = dialog->addAction(s.search(), QVariant(), true);
  go->setObjectName(QStringLiteral("searchAccept"));
  // An action's value is fixed when it is added, but the text is only known at the click. The
  // button's existing connections to the overlay are therefore removed and replaced by one that
  // reads the field. The order matters: the new connection also has the overlay as its receiver,
  // so a later disconnect would remove it too.
  go->disconnect(dialog);
  QObject::connect(go, &QPushButton::clicked, dialog,
                   [dialog, field] { dialog->finish(field->text()); });
  auto opening = dialog->open();
  // Focus is set between opening and waiting; after the co_await the dialog is already over.
  field->setFocus();
  const std::optional<QVariant> answer = co_await opening;
  if (!answer) co_return std::nullopt;
  co_return answer->toString();
}

// The sheet is taken by value and lives in the coroutine's frame until the end, which keeps the
// references below and the closing callback valid across the wait.
QCoro::Task<> showSessionDetailSheet(QWidget* host, SessionSheet sheet) {
  const AppStrings& s = sheet.strings;
  const Session& session = sheet.entry.session;
  const orders::OrderTotals& t = sheet.entry.totals;
  const auto money = [&sheet](int64_t cents) {
    // Without a formatter the amount is plain with two decimals: 1250 cents become "12.50".
    return sheet.money ? sheet.money(cents) : QString::number(double(cents) / 100.0, 'f', 2);
  };
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("sessionDetailSheet"));
  // A sheet from the bottom edge.
  dialog->layout()->setAlignment(dialog->card(), Qt::AlignBottom | Qt::AlignHCenter);
  dialog->card()->setMinimumWidth(520);
  QWidget* card = dialog->card();

  auto* header = new QHBoxLayout;
  QString title = journal::reference(session);
  // The waiter's name follows the reference only when there is one, so no separator is left
  // hanging.
  if (!sheet.entry.waiterName.isEmpty()) title += QStringLiteral(" · ") + sheet.entry.waiterName;
  auto* heading = _plain(title, card);
  heading->setObjectName(QStringLiteral("sheetTitle"));
  QFont large = heading->font();
  large.setPixelSize(22);
  large.setWeight(QFont::DemiBold);
  heading->setFont(large);
  auto* closeSheet = new QToolButton(card);
  closeSheet->setObjectName(QStringLiteral("sheetCloseButton"));
  closeSheet->setText(QStringLiteral("✕"));
  closeSheet->setToolTip(s.close());
  closeSheet->setMinimumSize(theme::kControlHeight, theme::kControlHeight);
  // Dismissing does not give the "close" answer, so this button closes the sheet and leaves the
  // session alone.
  QObject::connect(closeSheet, &QToolButton::clicked, dialog, [dialog] { dialog->dismiss(); });
  header->addWidget(heading, 1);
  header->addWidget(closeSheet);
  dialog->body()->addLayout(header);
  // Another till's session: its figures are that till's, as the salon has them.
  if (const QString till = journal::tillLabel(sheet.entry, s); !till.isEmpty()) {
    auto* where = _plain(till, card);
    where->setObjectName(QStringLiteral("sheetTill"));
    where->setProperty("role", QStringLiteral("strong"));
    dialog->body()->addWidget(where);
  }

  dialog->body()->addWidget(
      _row(card, s.sessionOpened(), journal::formatDateTime(session.openedAt), "sheetOpened"));
  // An open session has no closing time to format, so it shows a dash.
  dialog->body()->addWidget(_row(card, s.sessionClosed(),
                                 session.status == journal::kOpen
                                     ? QStringLiteral("—")
                                     : journal::formatDateTime(session.closedAt),
                                 "sheetClosed"));
  dialog->body()->addWidget(_row(card, s.orders(), QString::number(t.count), "sheetOrders"));
  auto* divider = new QFrame(card);
  divider->setFrameShape(QFrame::HLine);
  dialog->body()->addWidget(divider);
  dialog->body()->addWidget(_amount(card, s.total(), money(t.totalCents), "sheetTotal", true));
  dialog->body()->addWidget(_amount(card, s.paymentCash(), money(t.cashCents), "sheetCash"));
  dialog->body()->addWidget(_amount(card, s.paymentCard(), money(t.cardCents), "sheetCard"));
  // Online payments get a line only above zero; the other amounts are shown even when they are 0.
  if (t.onlineCents > 0) {
    dialog->body()->addWidget(
        _amount(card, s.onlinePayments(), money(t.onlineCents), "sheetOnline"));
  }
  dialog->body()->addWidget(_amount(card, s.filterUnpaid(), money(t.unpaidCents), "sheetUnpaid"));

  auto* include =
      _switch(s.printSoldProducts(), sheet.initialIncludeProducts, "sheetProductsSwitch", card);
  dialog->body()->addWidget(include);
  auto* products = new QWidget(card);
  products->setObjectName(QStringLiteral("sheetProducts"));
  auto* productsColumn = new QVBoxLayout(products);
  productsColumn->setContentsMargins(0, 0, 0, 0);
  auto* productsDivider = new QFrame(products);
  productsDivider->setFrameShape(QFrame::HLine);
  productsColumn->addWidget(productsDivider);
  auto* productsTitle = _plain(s.productsSold(), products);
  QFont bold = productsTitle->font();
  bold.setBold(true);
  productsTitle->setFont(bold);
  productsColumn->addWidget(productsTitle);
  auto* list = new QListWidget(products);
  list->setObjectName(QStringLiteral("sheetProductsList"));
  list->setMaximumHeight(240);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFrameShape(QFrame::NoFrame);
  // Anything but an array is treated as an empty list, so the loop and the visibility rule below
  // need no further check of the type.
  const Json items = sheet.items.is_array() ? sheet.items : Json::array();
  int index = 0;
  for (const Json& item : items) {
    // The quantity and name at the start, the amount at the end; plain text throughout.
    auto* row = new QListWidgetItem(list);
    const std::optional<int64_t> cents = _itemCents(item);
    // Quantity 2 and name "Tea" read "2x Tea"; with both missing the line reads "1x -".
    QWidget* line = _line(list,
                          _itemText(item, "quantity", QStringLiteral("1")) + QStringLiteral("x ") +
                              _itemText(item, "name", QStringLiteral("-")),
                          cents ? money(*cents) : QStringLiteral("—"), "sheetProduct",
                          QFont::Normal, QFont::Normal);
    // Replaces the shared name with a numbered one, sheetProduct0 for the first row. The value
    // label inside was named earlier and stays "sheetProductValue" in each row.
    line->setObjectName(QStringLiteral("sheetProduct%1").arg(index++));
    // A widget set on a list item does not size the item, so the height has to be given here. The
    // width of 0 makes no demand on the list.
    row->setSizeHint(QSize(0, 36));
    list->setItemWidget(row, line);
  }
  productsColumn->addWidget(list);
  dialog->body()->addWidget(products);
  // The first visibility is set by hand, because the switch got its state before the connection
  // below. Without items the section stays hidden whatever the switch says, though the switch
  // still decides what onPrint receives.
  products->setVisible(include->isChecked() && !items.empty());
  const bool hasItems = !items.empty();
  QObject::connect(include, &QCheckBox::toggled, products,
                   [products, hasItems](bool on) { products->setVisible(on && hasItems); });

  if (sheet.canPrint) {
    auto* print = new QPushButton(QStringLiteral("⎙  ") + s.printSession(), card);
    print->setObjectName(QStringLiteral("sheetPrintButton"));
    print->setMinimumHeight(theme::kControlHeight);
    // The handler gets its own copy of the callback and does not refer to this frame. Printing
    // does not finish the sheet, so it can be repeated, each time with the switch as it stands at
    // the click.
    auto onPrint = sheet.onPrint;
    QObject::connect(print, &QPushButton::clicked, dialog, [onPrint, include] {
      if (onPrint) onPrint(include->isChecked());
    });
    dialog->body()->addWidget(print);
  }
  if (sheet.canClose) {
    auto* close = new QPushButton(QStringLiteral("⊗  ") + s.closeSessionAction(), card);
    close->setObjectName(QStringLiteral("sheetCloseSessionButton"));
    close->setProperty("variant", QStringLiteral("outlined"));
    close->setMinimumHeight(theme::kControlHeight);
    // Only answers the overlay; the session's closing is left to the check after the wait.
    QObject::connect(close, &QPushButton::clicked, dialog,
                     [dialog] { dialog->finish(QStringLiteral("close")); });
    dialog->body()->addWidget(close);
  }
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // onClose runs once the overlay has given its answer, so whatever it opens does not compete with
  // a sheet still waiting. Any other answer, or none, ends the coroutine without calling it.
  if (answer && answer->toString() == QLatin1String("close") && sheet.onClose) sheet.onClose();
}

}  // namespace corvanta
