#include "ui/shell/navigator.h"

#include <QCoro/QCoroSignal>
#include <QKeyEvent>

#include "ui/shell/page.h"
#include "ui/shell/touch_input.h"

namespace corvanta {

namespace {

QCoro::Task<std::optional<QVariant>> _awaitRemoval(Page* page) {
  // Made before anything can remove the page: the task starts listening at once.
  auto removal = qCoro(page, &Page::removed);
  const QVariant result = co_await removal;
  if (!result.isValid()) co_return std::nullopt;
  co_return std::optional<QVariant>(result);
}

}  // namespace

Navigator::Navigator(ServiceRegistry* registry, QWidget* parent)
    : QStackedWidget(parent), _registry(registry) {
  setObjectName(QStringLiteral("navigator"));
}

Navigator::~Navigator() {
  // Listeners waiting for a result hear of every page that goes with the navigator.
  const QList<Page*> pages = _pages;
  _pages.clear();
  for (Page* page : pages) page->_dispose({});
}

void Navigator::push(Page* page) {
  _enter(page, int(_pages.size()));
  _changed();
}

bool Navigator::pop(QVariant result) {
  if (_pages.size() < 2) return false;
  _take(_pages.last(), result);
  _changed();
  return true;
}

bool Navigator::back() {
  Page* shown = top();
  if (_pages.size() < 2 || !shown->canLeave()) return false;
  return pop();
}

bool Navigator::replace(Page* which, Page* with) {
  const int index = int(_pages.indexOf(which));
  if (index < 0) {
    delete with;
    return false;
  }
  _enter(with, index + 1);
  _take(which, {});
  _changed();
  return true;
}

void Navigator::replace(Page* page) {
  if (Page* old = top()) {
    replace(old, page);
  } else {
    push(page);
  }
}

void Navigator::resetTo(Page* page) {
  const QList<Page*> old = _pages;
  _enter(page, int(_pages.size()));
  for (auto it = old.rbegin(); it != old.rend(); ++it) _take(*it, {});
  _changed();
}

QCoro::Task<std::optional<QVariant>> Navigator::pushForResult(Page* page) {
  auto waiting = _awaitRemoval(page);
  push(page);
  auto result = co_await waiting;
  co_return result;
}

bool Navigator::remove(Page* page, QVariant result) {
  if (_pages.size() < 2 || !_pages.contains(page)) return false;
  _take(page, result);
  _changed();
  return true;
}

Page* Navigator::top() const { return _pages.isEmpty() ? nullptr : _pages.last(); }

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const Page* page : _pages) names.append(page->objectName());
  return names;
}

void Navigator::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    back();
    event->accept();
    return;
  }
  QStackedWidget::keyPressEvent(event);
}

void Navigator::_enter(Page* page, int index) {
  _pages.insert(index, page);
  insertWidget(index, page);
  page->_join(this);
  setCurrentWidget(top());
}

void Navigator::_take(Page* page, const QVariant& result) {
  _pages.removeOne(page);
  removeWidget(page);
  if (Page* shown = top()) setCurrentWidget(shown);
  page->hide();
  // As under a dialog that closes: the rest of the tap that left stays with the page that went.
  touch::overlayClosed(window());
  page->_dispose(result);
  // Later, not now: the page may be the one whose button asked for this.
  page->setParent(nullptr);
  page->deleteLater();
}

void Navigator::_changed() {
  const bool canGoBack = _pages.size() > 1;
  for (Page* page : _pages) page->_showBack(canGoBack);
  Q_EMIT routesChanged();
}

}  // namespace corvanta
