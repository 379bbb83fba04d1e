/*
 * Shows one message at a time in a strip laid over a window and keeps it out of the way of other
 * controls. Showing a message builds a new bar and hands it to the placement step, which decides
 * where it goes, whether it must wait and when its time starts. Placement runs again on window
 * resizes, on changes to the kept widgets, when a dialog asks for it and on ticks, and it signals
 * only real moves. The functions at the end turn a failed action into such a message, with secrets
 * scrubbed.
 */
#include "ui/shell/message_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/startup_log.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/page.h"

namespace corvanta {

namespace {

constexpr char kHostName[] = "messageBarHost";

// The card of the dialog open on top in `window`, in the window's coordinates.
std::optional<QRect> _openDialogCard(QWidget* window) {
  std::optional<QRect> card;
  // raise() moves a widget to the end of its parent's children, so the last match is the one on
  // top. A finished dialog can still be a child until its deferred deletion, hence the check.
  for (QObject* child : window->children()) {
    auto* dialog = qobject_cast<OverlayDialog*>(child);
    if (!dialog || !dialog->isVisible() || dialog->isFinished()) continue;
    card = QRect(dialog->card()->mapTo(window, QPoint(0, 0)), dialog->card()->size());
  }
  return card;
}

// Where the app bars shown now end, in the window's coordinates (0 without one).
int _appBarBottom(QWidget* window) {
  int bottom = 0;
  for (AppBar* bar : window->findChildren<AppBar*>()) {
    if (!bar->isVisible()) continue;
    bottom = std::max(bottom, bar->mapTo(window, QPoint(0, bar->height())).y());
  }
  return bottom;
}

// Narrower than this, a bar beside a kept control would wrap into a column.
constexpr int kMinWidth = 320;

}  // namespace

MessageBarHost::MessageBarHost(QWidget* window, SteadyClock clock)
    : QWidget(window), _clock(std::move(clock)), _ticker(new QTimer(this)) {
  setObjectName(QLatin1String(kHostName));
  setAttribute(Qt::WA_TranslucentBackground);
  // It stands above the dialogs it makes room for: they leave it enabled.
  setProperty("overDialogs", true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 16);
  _ticker->setInterval(200);
  connect(_ticker, &QTimer::timeout, this, &MessageBarHost::_tick);
  window->installEventFilter(this);
  QWidget::hide();
}

MessageBarHost* MessageBarHost::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* host = window->findChild<MessageBarHost*>(QLatin1String(kHostName),
                                                      Qt::FindDirectChildrenOnly)) {
    return host;
  }
  return new MessageBarHost(window);
}

void MessageBarHost::follow(QWidget* window) {
  if (!window) return;
  if (auto* host = window->findChild<MessageBarHost*>(QLatin1String(kHostName),
                                                      Qt::FindDirectChildrenOnly)) {
    host->_place();
  }
}

void MessageBarHost::show(const QString& message, const QString& closeLabel,
                          std::optional<MessageBarAction> action,
                          std::chrono::milliseconds duration, QWidget* owner) {
  hideCurrent();
  // A page's own bar: nothing while another page covers it.
  if (owner && !owner->isVisible()) return;
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("messageBar"));
  bar->setProperty("messageBar", true);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 4, 4, 4);
  auto* text = new QLabel(message, bar);
  text->setObjectName(QStringLiteral("messageText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  if (action) {
    auto* button = new QPushButton(action->label, bar);
    button->setObjectName(QStringLiteral("messageAction"));
    button->setProperty("variant", QStringLiteral("text"));
    // The handler is copied into the lambda and runs after the bar is taken down, so a message it
    // shows itself is not removed by this hideCurrent.
    connect(button, &QPushButton::clicked, this, [this, handler = action->handler] {
      hideCurrent();
      if (handler) handler();
    });
    row->addWidget(button);
  }
  auto* close = new QToolButton(bar);
  close->setObjectName(QStringLiteral("messageClose"));
  close->setProperty("variant", QStringLiteral("icon"));
  close->setText(QStringLiteral("✕"));
  // The icon stays small; the touch target is the size of any other control.
  close->setMinimumSize(48, 48);
  close->setToolTip(closeLabel.toHtmlEscaped());
  connect(close, &QToolButton::clicked, this, &MessageBarHost::hideCurrent);
  row->addWidget(close);
  layout()->addWidget(bar);
  _bar = bar;
  _owner = owner;
  // _owner turns null by itself when the owner is deleted; this flag tells that case from a bar
  // that never had one.
  _owned = owner != nullptr;
  _hideAt.reset();
  _duration.reset();
  if (!action) _duration = duration;
  _ticker->start();
  _place();
}

void MessageBarHost::hideCurrent() {
  _ticker->stop();
  _hideAt.reset();
  _duration.reset();
  _owner = nullptr;
  _owned = false;
  _waiting = false;
  if (_bar) {
    // Hidden now so that the layout skips it, deleted later because the click that led here may
    // come from its own button.
    _bar->hide();
    _bar->deleteLater();
    _bar = nullptr;
  }
  const bool wasShown = isVisible();
  QWidget::hide();
  if (wasShown) Q_EMIT placed();
}

void MessageBarHost::keepClear(QWidget* widget) {
  if (!widget || _kept.contains(widget)) return;
  _kept.append(widget);
  widget->installEventFilter(this);
  _place();
}

bool MessageBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  if (watched != parentWidget() && _bar) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        _place();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Wrapped text needs more lines in a narrower bar, so the height has to be asked again for each
// width.
int MessageBarHost::_heightFor(int width) const {
  return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
}

// Works on the union of the visible kept widgets that touch the band. In a window 1000 wide, a
// union from 700 to 999 leaves 700 before it and 0 after, so the bar takes x 0 and width 700. In
// one 500 wide, a union from 200 to 399 leaves 200 and 100, both under kMinWidth, so the bar keeps
// its width and goes above.
void MessageBarHost::_clearOfKept(int& x, int& width, int& top, int& height) const {
  QWidget* window = parentWidget();
  std::optional<QRect> kept;
  for (const QPointer<QWidget>& widget : _kept) {
    if (!widget || !widget->isVisible() || widget->window() != window) continue;
    const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!at.intersects(QRect(0, top, window->width(), height))) continue;
    kept = kept ? kept->united(at) : at;
  }
  if (!kept) return;
  // Beside it, on the wider side, when a bar has the room there; else above it.
  const int before = kept->left();
  const int after = window->width() - kept->right() - 1;
  const int room = std::max(before, after);
  if (room >= kMinWidth) {
    x = before >= after ? 0 : kept->right() + 1;
    width = room;
    height = _heightFor(width);
    top = window->height() - height;
    return;
  }
  top = std::max(0, kept->top() - height);
}

void MessageBarHost::_place() {
  if (!_bar) return;
  if (_owned && (!_owner || !_owner->isVisible())) {
    hideCurrent();
    return;
  }
  QWidget* window = parentWidget();
  int x = 0;
  int width = window->width();
  int height = _heightFor(width);
  int top = window->height() - height;
  _waiting = false;
  if (const std::optional<QRect> card = _openDialogCard(window)) {
    // Under the card when it leaves the room, else between the app bar and the card, else
    // after the dialog.
    if (card->bottom() >= top) {
      // In a window 600 high, a bar 80 high has its top at 520, and a card from 150 to 549 reaches
      // it. With an app bar ending at 56 there are 94 pixels above the card, so the bar goes to
      // 56. A card starting at 100 leaves only 44, and the bar waits.
      const int under = _appBarBottom(window);
      top = under;
      _waiting = card->top() - under < height;
    }
  }
  // A bar moved up under the app bar no longer reaches the bottom edge and skips this step.
  if (!_waiting && top + height >= window->height()) _clearOfKept(x, width, top, height);
  // Null while hidden, so a first appearance counts as a move and emits placed, while a tick that
  // changes nothing stays silent.
  const QRect before = isVisible() ? geometry() : QRect();
  if (_waiting) {
    QWidget::hide();
    if (before.isValid()) Q_EMIT placed();
    return;
  }
  setGeometry(x, top, width, height);
  // Its time runs from when it is seen.
  if (_duration && !_hideAt) _hideAt = _clock() + *_duration;
  if (!isVisible()) QWidget::show();
  raise();
  if (geometry() != before) Q_EMIT placed();
}

void MessageBarHost::_tick() {
  // A deadline once set is kept through later placements, so a bar already seen can run out while
  // it waits for a dialog.
  if (_hideAt && _clock() >= *_hideAt) {
    hideCurrent();
    return;
  }
  // Dialogs open and close, pages get covered: the bar follows.
  _place();
}

void showDismissibleSnackBar(MessageBarHost* messenger, const QString& closeLabel,
                             const QString& message, std::optional<MessageBarAction> action,
                             std::chrono::milliseconds duration, QWidget* owner) {
  if (messenger) messenger->show(message, closeLabel, std::move(action), duration, owner);
}

QString actionFailedMessage(const AppStrings& strings, std::exception_ptr error,
                            const QStringList& secrets) {
  const QString detail = scrubSecrets(errorText(error), secrets);
  if (detail.isEmpty()) return strings.actionFailed();
  return strings.actionFailed() + QLatin1Char('\n') + detail;
}

void showActionFailed(QWidget* context, const AppStrings& strings, const QString& what,
                      std::exception_ptr error, const QStringList& secrets) {
  // Scrubbed before it is logged, and logged even when there is no context to show it on.
  const QString detail = scrubSecrets(errorText(error), secrets);
  logDiagnostic(QStringLiteral("Action « %1 » en échec : %2").arg(what, detail));
  if (!context) return;
  showDismissibleSnackBar(MessageBarHost::of(context), strings.close(),
                          actionFailedMessage(strings, error, secrets));
}

void runPageAction(Page* page, QCoro::Task<> task, const QString& what) {
  // What the coroutine needs is passed as parameters, not captured: parameters live in its frame,
  // while the closure is gone once this function returns. The QPointer turns null if the page is
  // deleted during the await.
  auto guarded = [](QCoro::Task<> t, QPointer<Page> self, QString what) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (...) {
      if (self && self->navigator() && self->registry()) {
        showActionFailed(self, self->registry()->stringsProvider.get(), what,
                         std::current_exception());
      } else {
        reportDetachedError(what, std::current_exception());
      }
    }
  };
  detach(guarded(std::move(task), QPointer<Page>(page), what), what);
}

}  // namespace corvanta
