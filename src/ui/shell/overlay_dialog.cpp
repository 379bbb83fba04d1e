#include "ui/shell/overlay_dialog.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/shell/message_bar.h"
#include "ui/shell/page.h"
#include "ui/shell/touch_input.h"

namespace corvanta {

namespace {

// How many open dialogs keep a widget blocked, and whether one of them disabled it.
constexpr char kBlocks[] = "corvantaDialogBlocks";
constexpr char kDisabledByDialog[] = "corvantaDisabledByDialog";
// The room kept around the card inside the window.
constexpr int kMargin = 12;

// Asks for its whole content, so a dialog that fits takes its natural height and only one
// taller than the window scrolls. It asks as if its bar showed: content that grew while the bar
// was up (a line's amount wrapping) still fits beside it, so the bar goes again and the dialog
// grows instead of scrolling a window of its first height.
class DialogScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const int bar = verticalScrollBar()->sizeHint().width();
    QSize hint = widget() ? widget()->sizeHint() : QSize();
    if (widget() && widget()->hasHeightForWidth()) {
      const int besideBar = width() - 2 * frameWidth() - bar;
      hint.setHeight(widget()->heightForWidth(std::max(hint.width(), besideBar)));
    }
    return hint + QSize(bar + 2 * frameWidth(), 2 * frameWidth());
  }
  // Content that grows (a comment and its keyboard shown) takes the height the window has.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  QSize minimumSizeHint() const override {
    const QSize content = widget() ? widget()->minimumSizeHint() : QSize();
    // As wide as the content needs; as low as one control, the rest scrolls.
    return QSize(content.width() + verticalScrollBar()->sizeHint().width(),
                 std::min(content.height(), 56));
  }
};

}  // namespace

OverlayDialog::OverlayDialog(QWidget* host, bool dismissible)
    : QWidget(host->window()), _dismissible(dismissible) {
  if (Page* page = pageOf(host)) {
    _owner = page;
    page->_adopt(this);
  }
  setObjectName(QStringLiteral("overlayDialog"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  outer->setAlignment(Qt::AlignCenter);
  _card = new QFrame(this);
  _card->setObjectName(QStringLiteral("dialogCard"));
  _card->setProperty("dialog", true);
  _card->setMinimumWidth(360);
  // Room for a built-in keyboard's ten keys of a touch target each.
  _card->setMaximumWidth(680);
  outer->addWidget(_card, 0, Qt::AlignCenter);

  auto* column = new QVBoxLayout(_card);
  _column = column;
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  _title = new QLabel(_card);
  _title->setObjectName(QStringLiteral("dialogTitle"));
  _title->setProperty("role", QStringLiteral("appBarTitle"));
  _title->setTextFormat(Qt::PlainText);
  _title->setWordWrap(true);
  _title->hide();
  column->addWidget(_title);
  // The content scrolls when the window is too low for it; the title and the actions stay.
  _scroll = new DialogScroll(_card);
  _scroll->setObjectName(QStringLiteral("dialogScroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(_scroll);
  content->setObjectName(QStringLiteral("dialogContent"));
  _body = new QVBoxLayout(content);
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(12);
  _scroll->setWidget(content);
  column->addWidget(_scroll, 1);
  _actions = new QHBoxLayout;
  _actions->addStretch();
  _actions->setSpacing(8);
  column->addLayout(_actions);

  parentWidget()->installEventFilter(this);
  _cover();
  hide();
}

OverlayDialog::~OverlayDialog() {
  // Deleted while open (its window went): at least the rest of the window takes input again.
  _unblock();
}

QWidget* OverlayDialog::owner() const { return _owner; }

void OverlayDialog::addPinned(QWidget* part) {
  part->setParent(_card);
  _column->insertWidget(_column->count() - 1, part);  // before the actions
}

void OverlayDialog::setTitle(const QString& title) {
  _title->setText(title);
  // Where reading starts, whatever the script of the title itself.
  _title->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                       (_title->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
  _title->setVisible(!title.isEmpty());
}

QPushButton* OverlayDialog::addAction(const QString& text, QVariant result, bool filled) {
  auto* button = new QPushButton(text, _card);
  if (!filled) button->setProperty("variant", QStringLiteral("text"));
  connect(button, &QPushButton::clicked, this, [this, result] { finish(result); });
  _actions->addWidget(button);
  return button;
}

QCoro::Task<std::optional<QVariant>> OverlayDialog::open() {
  auto closing = qCoro(this, &OverlayDialog::finished);
  _cover();
  _focusBefore = window()->focusWidget();
  _block();
  show();
  raise();
  MessageBarHost::follow(parentWidget());
  setFocus(Qt::PopupFocusReason);
  // The rest of the tap that opened it must not land on what it shows.
  touch::overlayOpened(this);
  const QVariant result = co_await closing;
  if (!result.isValid()) co_return std::nullopt;
  co_return std::optional<QVariant>(result);
}

void OverlayDialog::finish(QVariant result) {
  if (_finished) return;
  _finished = true;
  hide();
  _unblock();
  // The control that had the keys before gets them back (a scanner types into it).
  if (_focusBefore && _focusBefore->isVisible() && _focusBefore->isEnabled()) {
    _focusBefore->setFocus(Qt::OtherFocusReason);
  }
  MessageBarHost::follow(parentWidget());
  // The rest of a double tap on the closing button must not reach what lies under it.
  touch::overlayClosed(parentWidget());
  Q_EMIT finished(result);
  deleteLater();
}

void OverlayDialog::dismiss() { finish(QVariant()); }

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _cover();
  return QWidget::eventFilter(watched, event);
}

void OverlayDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
  // The scrim takes every click outside the card, so nothing below can be touched.
  if (_dismissible && !_card->geometry().contains(event->position().toPoint())) dismiss();
  event->accept();
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    if (_dismissible) dismiss();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void OverlayDialog::_block() {
  // Disabled widgets take no focus, no key and no click: Tab then cycles inside the card.
  for (QObject* child : parentWidget()->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget == this || widget->isWindow()) continue;
    // The message bars stand above dialogs.
    if (widget->property("overDialogs").toBool()) continue;
    const int blocks = widget->property(kBlocks).toInt();
    if (blocks == 0) {
      const bool enabledBefore = !widget->testAttribute(Qt::WA_ForceDisabled);
      widget->setProperty(kDisabledByDialog, enabledBefore);
      if (enabledBefore) widget->setEnabled(false);
    }
    widget->setProperty(kBlocks, blocks + 1);
    _blocked.append(widget);
  }
}

void OverlayDialog::_unblock() {
  const QList<QPointer<QWidget>> blocked = std::exchange(_blocked, {});
  for (const QPointer<QWidget>& widget : blocked) {
    if (!widget) continue;
    const int blocks = widget->property(kBlocks).toInt() - 1;
    widget->setProperty(kBlocks, std::max(blocks, 0));
    if (blocks <= 0 && widget->property(kDisabledByDialog).toBool()) widget->setEnabled(true);
  }
}

void OverlayDialog::_cover() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  // The card never outgrows the window: its content scrolls instead.
  _card->setMaximumHeight(std::max(0, height() - 2 * kMargin));
}

QListWidget* addChoiceList(OverlayDialog* dialog, const QString& objectName, QSize size) {
  auto* list = new QListWidget(dialog->card());
  list->setObjectName(objectName);
  list->setFixedSize(size);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  dialog->body()->addWidget(list);
  QObject::connect(list, &QListWidget::itemClicked, dialog,
                   [dialog](QListWidgetItem* item) { dialog->finish(item->data(Qt::UserRole)); });
  return list;
}

QPushButton* addCheckedAction(OverlayDialog* dialog, const QString& text, const char* name,
                              QWidget* receiver, std::function<void()> onPressed) {
  QPushButton* button = dialog->addAction(text, QVariant(), true);
  button->setObjectName(QLatin1String(name));
  button->disconnect(dialog);
  QObject::connect(button, &QPushButton::clicked, receiver, std::move(onPressed));
  return button;
}

QCoro::Task<bool> askToConfirm(QWidget* host, ConfirmQuestion question) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(question.dialogName);
  if (!question.title.isEmpty()) dialog->setTitle(question.title);
  auto* text = new QLabel(question.text, dialog->card());
  text->setObjectName(question.textName);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  dialog->body()->addWidget(text);
  dialog->addAction(question.cancel, QVariant(false), false)->setObjectName(question.cancelName);
  dialog->addAction(question.confirm, QVariant(true), true)->setObjectName(question.confirmName);
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  co_return answer && answer->toBool();
}

}  // namespace corvanta
