#include "ui/shell/touch_input.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QScroller>
#include <QStyleHints>
#include <QWheelEvent>

#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"

namespace corvanta::touch {

namespace {

constexpr char kGuardName[] = "corvantaInputGuard";
constexpr char kDragScrolls[] = "corvantaDragScrolls";

SteadyClock& _clock() {
  static SteadyClock clock = steadySystemClock();
  return clock;
}

// `later` comes after `earlier` by less than `limit`, on the input events' time line.
bool _within(ulong later, ulong earlier, std::chrono::milliseconds limit) {
  const qint64 gap = qint64(later) - qint64(earlier);
  return gap >= 0 && gap < limit.count();
}

bool _inside(QWidget* widget, const QWidget* dialog) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == dialog) return true;
  }
  return false;
}

bool _inOpenDialog(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* dialog = qobject_cast<OverlayDialog*>(w)) {
      return dialog->isVisible() && !dialog->isFinished();
    }
  }
  return false;
}

// The bar looks empty while there is nothing to scroll: views that keep their bar for a steady
// layout show no full-length handle.
void _followRange(QScrollBar* bar) {
  const auto update = [bar] {
    theme::setState(bar, "scrollable", bar->maximum() > bar->minimum());
  };
  QObject::connect(bar, &QScrollBar::rangeChanged, bar, update);
  update();
}

class InputGuard : public QObject {
 public:
  using QObject::QObject;

  void closed(QWidget* window) {
    _closedAt.start();
    _closedWindow = window;
    _closedAtPress = _lastPress;
    _closedAtTime = _lastInputTime;
  }

  void opened(QWidget* dialog) {
    _opened = dialog;
    // The moment of opening on the events' own time line: the last input, plus what the dialog
    // took to come (a read before it).
    const qint64 since =
        _lastInputAt ? std::max<qint64>(0, (_clock()() - *_lastInputAt).count()) : 0;
    _openedAtTime = _lastInputAt ? ulong(qint64(_lastInputTime) + since) : 0;
    _openingPress = _lastInputAt ? _lastPress : std::nullopt;
    _openingPressTime = _lastPressTime;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
        _polish(watched);
        return false;
      case QEvent::Wheel:
        return _wheel(watched, event);
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return _press(watched, static_cast<QMouseEvent*>(event));
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
        return _follow(watched, static_cast<QMouseEvent*>(event));
      default:
        return false;
    }
  }

 private:
  enum class Sequence { none, onDialog, dropped };

  static void _polish(QObject* watched) {
    // The wheel must not give a drop-down the focus on its way through.
    if (qobject_cast<QComboBox*>(watched) || qobject_cast<QAbstractSpinBox*>(watched)) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
    }
    if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
      // A drop-down's list picks with the press itself.
      if (area->window()->windowType() != Qt::Popup) enableDragScrolling(area);
    }
  }

  static bool _wheel(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->hasFocus()) return false;
    if (!qobject_cast<QComboBox*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget)) return false;
    // Ignored and handled: the application hands it to the parent, which scrolls.
    event->ignore();
    return true;
  }

  bool _press(QObject* watched, QMouseEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const QPoint at = event->globalPosition().toPoint();
    // The rest of the closing tap: soon after the close, at its place, and as soon after its
    // last event as the second press of a double click (pressed again by the same finger).
    const bool sameTap = _closedWindow && _closedWindow == widget->window() &&
                         _closedAt.isValid() && _closedAt.elapsed() < kCloseGuard.count() &&
                         _closedAtPress &&
                         (at - *_closedAtPress).manhattanLength() <= kTapDistance &&
                         event->timestamp() - _closedAtTime <
                             ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Too soon on a dialog that just opened, or the second press of the double tap that
    // opened it.
    const bool openingTap =
        _opened && _openedAtTime != 0 && _inside(widget, _opened) &&
        (_within(event->timestamp(), _openedAtTime, kOpenGuard) ||
         (_openingPress && (at - *_openingPress).manhattanLength() <= kTapDistance &&
          _within(event->timestamp(), _openingPressTime, kDoubleTap)));
    _lastPress = at;
    _lastPressTime = event->timestamp();
    _noteInput(event);
    if (sameTap || openingTap) {
      _sequence = Sequence::dropped;
      return true;
    }
    _sequence = _inOpenDialog(widget) ? Sequence::onDialog : Sequence::none;
    return false;
  }

  bool _follow(QObject* watched, QMouseEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) _noteInput(event);
    if (event->type() == QEvent::MouseMove && event->buttons() == Qt::NoButton) return false;
    switch (_sequence) {
      case Sequence::none:
        return false;
      case Sequence::dropped:
        return true;
      case Sequence::onDialog: {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && !_inOpenDialog(widget);
      }
    }
    return false;
  }

  void _noteInput(QMouseEvent* event) {
    _lastInputTime = event->timestamp();
    _lastInputAt = _clock()();
  }

  QElapsedTimer _closedAt;
  QPointer<QWidget> _closedWindow;
  std::optional<QPoint> _closedAtPress;
  std::optional<QPoint> _lastPress;
  ulong _closedAtTime = 0;
  ulong _lastInputTime = 0;
  // When the last input came, by the guard's clock.
  std::optional<std::chrono::milliseconds> _lastInputAt;
  ulong _lastPressTime = 0;
  QPointer<QWidget> _opened;
  ulong _openedAtTime = 0;
  std::optional<QPoint> _openingPress;
  ulong _openingPressTime = 0;
  Sequence _sequence = Sequence::none;
};

InputGuard* _guard() {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application) return nullptr;
  return application->findChild<InputGuard*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly);
}

}  // namespace

void install(QApplication& application) {
  if (application.findChild<InputGuard*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly))
    return;
  auto* guard = new InputGuard(&application);
  guard->setObjectName(QLatin1String(kGuardName));
  application.installEventFilter(guard);
}

void overlayClosed(QWidget* window) {
  if (InputGuard* guard = _guard(); guard && window) guard->closed(window);
}

void overlayOpened(QWidget* dialog) {
  if (InputGuard* guard = _guard(); guard && dialog) guard->opened(dialog);
}

void setClock(SteadyClock clock) { _clock() = clock ? std::move(clock) : steadySystemClock(); }

void enableDragScrolling(QAbstractScrollArea* area) {
  if (!area || area->property(kDragScrolls).toBool()) return;
  area->setProperty(kDragScrolls, true);
  if (auto* view = qobject_cast<QAbstractItemView*>(area)) {
    // The content follows the finger pixel by pixel.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  }
  // A finger on a touch screen arrives as the left mouse button.
  QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
  QScroller* scroller = QScroller::scroller(area->viewport());
  QScrollerProperties properties = scroller->scrollerProperties();
  // A till's lists stop at their ends: no rubber band.
  properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                             QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                             QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  // The press reaches the control at once (a tap is never late or lost); the scroller takes the
  // rest of the gesture once it turns into a drag, so the control never sees its release.
  properties.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0);
  scroller->setScrollerProperties(properties);
  _followRange(area->verticalScrollBar());
  _followRange(area->horizontalScrollBar());
}

}  // namespace corvanta::touch
