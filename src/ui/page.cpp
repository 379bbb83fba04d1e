#include "ui/page.h"

#include <QTimer>

#include "ui/navigator.h"

namespace corvanta {

Page::Page(QWidget* parent) : QWidget(parent) {}

Navigator* Page::navigator() const { return _navigator; }

ServiceRegistry* Page::registry() const { return _navigator ? _navigator->registry() : nullptr; }

void Page::finish(QVariant result) {
  if (_navigator) _navigator->remove(this, std::move(result));
}

void Page::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_shownOnce) return;
  _shownOnce = true;
  // After the frame that shows it, not while it is being laid out.
  QTimer::singleShot(0, this, [this] {
    if (!_disposed) firstShown();
  });
}

void Page::_dispose(const QVariant& result) {
  if (_disposed) return;
  _disposed = true;
  _navigator = nullptr;
  disposed();
  Q_EMIT removed(result);
}

}  // namespace corvanta
