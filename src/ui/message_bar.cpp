/*
 * Shows one message at a time in a strip along the bottom of a window, and turns failed actions
 * into such messages. show builds the bar, hideCurrent removes it, and a ticker compares the clock
 * with _hideAt to close it when its time is up. The free functions sit on top: runPageAction
 * catches what a task throws and passes it to showActionFailed, which logs the error and shows it
 * through the window's host.
 */
#include "ui/message_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/detach.h"
#include "app/service_registry.h"
#include "app/startup_log.h"
#include "ui/page.h"

namespace corvanta {

namespace {

constexpr char kHostName[] = "messageBarHost";

}  // namespace

MessageBarHost::MessageBarHost(QWidget* window, SteadyClock clock)
    : QWidget(window), _clock(std::move(clock)), _ticker(new QTimer(this)) {
  setObjectName(QLatin1String(kHostName));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 16);
  _ticker->setInterval(200);
  connect(_ticker, &QTimer::timeout, this, &MessageBarHost::_tick);
  window->installEventFilter(this);
  QWidget::hide();
}

// Finds the window's host or makes it on first use, so later calls share it. Being a child of the
// window, the host is deleted with it.
MessageBarHost* MessageBarHost::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* host = window->findChild<MessageBarHost*>(QLatin1String(kHostName),
                                                      Qt::FindDirectChildrenOnly)) {
    return host;
  }
  return new MessageBarHost(window);
}

void MessageBarHost::show(const QString& message, const QString& closeLabel,
                          std::optional<MessageBarAction> action,
                          std::chrono::milliseconds duration) {
  hideCurrent();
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
    // The bar is hidden before the handler runs, so a message the handler shows is not taken down
    // again.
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
  close->setStyleSheet(
      QStringLiteral("min-height: 48px; min-width: 48px; padding: 0; color: white; "
                     "font-size: 18px;"));
  // Escaped because Qt tooltips render text that looks like HTML.
  close->setToolTip(closeLabel.toHtmlEscaped());
  connect(close, &QToolButton::clicked, this, &MessageBarHost::hideCurrent);
  row->addWidget(close);
  layout()->addWidget(bar);
  _bar = bar;
  _hideAt.reset();
  // A bar with an action has no deadline and waits for a tap. Otherwise the ticker closes it at
  // the first 200 ms tick past the deadline: 3000 ms may last until about 3200.
  if (!action) _hideAt = _clock() + duration;
  _ticker->start();
  _place();
  QWidget::show();
  raise();
}

void MessageBarHost::hideCurrent() {
  _ticker->stop();
  _hideAt.reset();
  if (_bar) {
    _bar->hide();
    // Deleted later, as the call may come from a click on one of the bar's own buttons.
    _bar->deleteLater();
    _bar = nullptr;
  }
  QWidget::hide();
}

bool MessageBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void MessageBarHost::_place() {
  QWidget* window = parentWidget();
  const int height = sizeHint().height();
  // Full width, against the bottom edge: in a window 600 high, a hint of 80 puts the top at 520.
  setGeometry(0, window->height() - height, window->width(), height);
}

void MessageBarHost::_tick() {
  if (_hideAt && _clock() >= *_hideAt) hideCurrent();
}

void showDismissibleSnackBar(MessageBarHost* messenger, const QString& closeLabel,
                             const QString& message, std::optional<MessageBarAction> action,
                             std::chrono::milliseconds duration) {
  if (messenger) messenger->show(message, closeLabel, std::move(action), duration);
}

QString actionFailedMessage(const AppStrings& strings, std::exception_ptr error,
                            const QStringList& secrets) {
  const QString detail = scrubSecrets(errorText(error), secrets);
  if (detail.isEmpty()) return strings.actionFailed();
  return strings.actionFailed() + QLatin1Char('\n') + detail;
}

void showActionFailed(QWidget* context, const AppStrings& strings, const QString& what,
                      std::exception_ptr error, const QStringList& secrets) {
  const QString detail = scrubSecrets(errorText(error), secrets);
  // Logged before the context check, so a failure with no widget to show it on still leaves a
  // trace.
  logDiagnostic(QStringLiteral("Action « %1 » en échec : %2").arg(what, detail));
  if (!context) return;
  showDismissibleSnackBar(MessageBarHost::of(context), strings.close(),
                          actionFailedMessage(strings, error, secrets));
}

void runPageAction(Page* page, QCoro::Task<> task, const QString& what) {
  // The lambda captures nothing and takes everything as parameters: those live in the coroutine's
  // frame, while captures would die with the lambda when runPageAction returns.
  auto guarded = [](QCoro::Task<> t, QPointer<Page> self, QString what) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (...) {
      // Without a live page, navigator and registry, the error goes to reportDetachedError instead
      // of the screen.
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
