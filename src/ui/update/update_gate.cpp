/*
 * Draws the update banner above the application's screens and opens a details dialog when the
 * banner is tapped. UpdateGate owns the controller that holds the update state; its changed
 * signal, each resize and the constructor lead to _refresh, which hides the banner row or redraws
 * it from that state. Clicks go the other way: install and retry straight to the controller, a tap
 * through _openDetails, a coroutine that waits for the dialog's answer and passes it on.
 */
#include "ui/update/update_gate.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/detach.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {

namespace {

// Side margin of the strip, halved above and below. _refresh takes it twice from the gate's width,
// so the layout and the text cut must share it.
constexpr int kInset = 8;

// Takes a fraction of 1 and rounds it to whole percent: 0.426 gives "43 %".
QString _percent(double progress) {
  return QString::number(std::lround(progress * 100)) + QStringLiteral(" %");
}

// At most two lines of `text` at `width`, the second cut with an ellipsis.
QString _twoLines(const QFont& font, const QString& text, int width) {
  // Only the first line is laid out, to learn where the break falls; the rest is then elided as
  // one line by the font metrics.
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  int end = int(text.size());
  if (first.isValid()) {
    first.setLineWidth(width);
    end = first.textStart() + first.textLength();
  }
  layout.endLayout();
  if (end >= text.size()) return text;
  const QFontMetrics metrics(font);
  return text.left(end).trimmed() + QLatin1Char('\n') +
         metrics.elidedText(text.mid(end).trimmed(), Qt::ElideRight, width);
}

}  // namespace

// All five trailing widgets are put in the row here; _refresh leaves at most one of them visible.
UpdateBanner::UpdateBanner(QWidget* parent) : QFrame(parent) {
  // Its look (the configured colour, white texts) is the application style sheet's.
  setObjectName(QStringLiteral("updateBanner"));
  setCursor(Qt::PointingHandCursor);
  // A tap on it opens the details: a touch target like any other.
  setMinimumHeight(48);

  auto* row = new QHBoxLayout(this);
  // These margins and the spacing of 8 are counted again as plain numbers in _refresh; change both
  // together.
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(8);
  icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("updateBannerIcon"));
  row->addWidget(icon);
  message = new QLabel(this);
  message->setObjectName(QStringLiteral("updateBannerMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  // The text is cut to the room left: its own length never widens the banner or the window.
  message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  message->setAlignment(readingStart(*message) | Qt::AlignVCenter);
  row->addWidget(message, 1);
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("updateBannerProgress"));
  progress->setFixedWidth(72);
  // Thousandths, so the bar moves in finer steps than whole percent.
  progress->setRange(0, 1000);
  progress->setTextVisible(false);
  row->addWidget(progress);
  spinner = new QProgressBar(this);
  spinner->setObjectName(QStringLiteral("updateBannerSpinner"));
  spinner->setFixedWidth(24);
  // An empty range makes Qt show a busy indicator without a value.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  row->addWidget(spinner);
  install = new QPushButton(this);
  install->setObjectName(QStringLiteral("updateBannerInstall"));
  row->addWidget(install);
  retry = new QPushButton(this);
  retry->setObjectName(QStringLiteral("updateBannerRetry"));
  row->addWidget(retry);
  countdown = new QLabel(this);
  countdown->setObjectName(QStringLiteral("updateBannerCountdown"));
  row->addWidget(countdown);
}

// A tap counts only when the left button comes up inside the banner, so dragging off it before
// releasing cancels.
void UpdateBanner::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Q_EMIT tapped();
  }
  QFrame::mouseReleaseEvent(event);
}

UpdateGate::UpdateGate(QWidget* child, QWidget* parent, UpdateGateOptions options)
    : QWidget(parent), _controller(new UpdateGateController(std::move(options), this)) {
  setObjectName(QStringLiteral("UpdateGate"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A row of its own above the screens: the banner never lies over a control of theirs (the
  // back button, the bar's actions), in either direction.
  _strip = new QWidget(this);
  _strip->setObjectName(QStringLiteral("updateBannerStrip"));
  auto* strip = new QHBoxLayout(_strip);
  strip->setContentsMargins(kInset, kInset / 2, kInset, kInset / 2);
  _banner = new UpdateBanner(_strip);
  strip->addWidget(_banner);
  _strip->hide();
  layout->addWidget(_strip);
  if (child) layout->addWidget(child, 1);

  connect(_controller, &UpdateGateController::changed, this, &UpdateGate::_refresh);
  connect(_banner->install, &QPushButton::clicked, _controller, &UpdateGateController::install);
  connect(_banner->retry, &QPushButton::clicked, _controller, &UpdateGateController::retry);
  connect(_banner, &UpdateBanner::tapped, this,
          [this] { detach(_openDetails(), QStringLiteral("détails de la mise à jour")); });
  // The state signal belongs to QGuiApplication; under a plain QCoreApplication the cast gives
  // null and the hook is skipped.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
              if (state == Qt::ApplicationActive) _controller->applicationResumed();
            });
  }
  // Started once the signals are connected, so its first changes reach the banner. The _refresh
  // after it draws the state even if start signals nothing.
  _controller->start();
  _refresh();
}

void UpdateGate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _refresh();
}

void UpdateGate::_refresh() {
  const UpdateGateController& c = *_controller;
  if (!c.release()) {
    _strip->hide();
    return;
  }
  // The message is cut to the font the style sheet gives it.
  _banner->ensurePolished();
  const UpdateLabels& labels = c.labels();
  _banner->icon->setText(c.file() ? QStringLiteral("⤓") : QStringLiteral("⟳"));
  const int width = std::max(0, this->width() - 2 * kInset);
  // One trailing control, in this order of precedence.
  const bool downloading = c.downloading();
  const bool installing = !downloading && c.installing();
  const bool install = !downloading && !installing && c.file();
  // With both a file and an error set, install wins: retry is for an error without a file.
  const bool retry = !downloading && !installing && !install && c.error();
  const bool countdown = !downloading && !installing && !install && !retry && c.isUrgent();
  _banner->progress->setVisible(downloading);
  _banner->progress->setValue(int(std::lround(c.progress() * 1000)));
  _banner->spinner->setVisible(installing);
  _banner->install->setVisible(install);
  _banner->install->setText(labels.install);
  _banner->install->setEnabled(!c.busy());
  _banner->retry->setVisible(retry);
  _banner->retry->setText(labels.retry);
  _banner->countdown->setVisible(countdown);
  _banner->countdown->setText(QString::number(c.countdown()) + QStringLiteral(" s"));

  // The message takes what the icon and the trailing control leave.
  int trailing = 0;
  // isHidden tells whether the control itself was hidden. isVisible would also be false while the
  // strip is hidden, and the first message would be cut as if no control stood beside it.
  for (QWidget* control :
       {static_cast<QWidget*>(_banner->progress), static_cast<QWidget*>(_banner->spinner),
        static_cast<QWidget*>(_banner->install), static_cast<QWidget*>(_banner->retry),
        static_cast<QWidget*>(_banner->countdown)}) {
    if (!control->isHidden()) trailing += control->sizeHint().width() + 8;
  }
  // 20 is the row's side margins (12 + 8), the single 8 the gap after the icon. In a gate 400
  // wide, width is 384; with an icon of 16 and a trailing total of 100 the text gets 384 - 20 - 16
  // - 8 - 100 = 240. The floor of 60 keeps a narrow window from giving a zero or negative width.
  const int textWidth = std::max(60, width - 20 - _banner->icon->sizeHint().width() - 8 - trailing);
  _banner->message->setMinimumWidth(0);
  _banner->message->setMaximumWidth(textWidth);
  _banner->message->setAlignment(readingStart(*_banner->message) | Qt::AlignVCenter);
  _banner->message->setText(_twoLines(_banner->message->font(), c._bannerMessage(), textWidth));

  _strip->show();
}

// Builds the dialog from the state at opening, then suspends until it is answered. The buttons and
// the error text stay as they were at opening.
QCoro::Task<> UpdateGate::_openDetails() {
  // _details is a QPointer: it blocks a second dialog while one exists and becomes null when that
  // one is destroyed.
  if (_details || !_controller->release()) co_return;
  // The gate can be destroyed while the dialog waits; this pointer tells after the await whether
  // members may still be touched.
  QPointer self(this);
  const UpdateGateController& c = *_controller;
  const UpdateLabels& labels = c.labels();
  auto* dialog = new OverlayDialog(this, true);
  _details = dialog;
  dialog->setObjectName(QStringLiteral("updateDetailsDialog"));
  dialog->setTitle(c.isUrgent() ? labels.urgentTitle() : labels.updateAvailable);
  auto* text = new QLabel(c._bannerMessage(), dialog->card());
  text->setObjectName(QStringLiteral("updateDetailsMessage"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(readingStart(*text) | Qt::AlignTop);
  dialog->body()->addWidget(text);
  if (c.downloading()) {
    auto* bar = new QProgressBar(dialog->card());
    bar->setObjectName(QStringLiteral("updateDetailsProgress"));
    bar->setRange(0, 1000);
    bar->setValue(int(std::lround(c.progress() * 1000)));
    bar->setTextVisible(false);
    dialog->body()->addWidget(bar);
    auto* percent = new QLabel(_percent(c.progress()), dialog->card());
    percent->setObjectName(QStringLiteral("updateDetailsPercent"));
    percent->setAlignment(readingStart(*percent) | Qt::AlignVCenter);
    dialog->body()->addWidget(percent);
    // The bar is the context object, so the connection ends with it and does not outlive the
    // dialog.
    connect(_controller, &UpdateGateController::changed, bar, [bar, percent, text, this] {
      bar->setValue(int(std::lround(_controller->progress() * 1000)));
      percent->setText(_percent(_controller->progress()));
      text->setText(_controller->_bannerMessage());
    });
  }
  if (c.error()) {
    auto* error = new QLabel(*c.error(), dialog->card());
    error->setObjectName(QStringLiteral("updateDetailsError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setAlignment(readingStart(*error) | Qt::AlignTop);
    error->setProperty("role", QStringLiteral("error"));
    dialog->body()->addWidget(error);
  }
  // Close carries an empty QVariant, whose text matches neither action tested after the await.
  dialog->addAction(labels.close, QVariant(), false)
      ->setObjectName(QStringLiteral("updateDetailsClose"));
  // Installing from the details is allowed while busy: the person asked for it.
  if (c.file()) {
    dialog->addAction(labels.install, QStringLiteral("install"), true)
        ->setObjectName(QStringLiteral("updateDetailsInstall"));
  } else if (c.error()) {
    dialog->addAction(labels.retry, QStringLiteral("retry"), true)
        ->setObjectName(QStringLiteral("updateDetailsRetry"));
  }
  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  if (!self || !result) co_return;
  if (result->toString() == QLatin1String("install")) _controller->install();
  if (result->toString() == QLatin1String("retry")) _controller->retry();
}

}  // namespace corvanta
