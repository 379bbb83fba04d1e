#include "ui/navigator.h"

#include <QCoro/QCoroSignal>

#include "ui/page.h"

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
  page->_navigator = this;
  _pages.append(page);
  addWidget(page);
  setCurrentWidget(page);
  Q_EMIT routesChanged();
}

bool Navigator::pop(QVariant result) {
  if (_pages.size() < 2) return false;
  _take(_pages.last(), result);
  Q_EMIT routesChanged();
  return true;
}

void Navigator::replace(Page* page) {
  Page* old = top();
  push(page);
  if (old) {
    _take(old, {});
    Q_EMIT routesChanged();
  }
}

void Navigator::reset(Page* page) {
  const QList<Page*> old = _pages;
  push(page);
  for (auto it = old.rbegin(); it != old.rend(); ++it) _take(*it, {});
  Q_EMIT routesChanged();
}

QCoro::Task<std::optional<QVariant>> Navigator::pushForResult(Page* page) {
  auto waiting = _awaitRemoval(page);
  push(page);
  auto result = co_await waiting;
  co_return result;
}

void Navigator::remove(Page* page, QVariant result) {
  if (!_pages.contains(page)) return;
  _take(page, result);
  Q_EMIT routesChanged();
}

Page* Navigator::top() const { return _pages.isEmpty() ? nullptr : _pages.last(); }

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const Page* page : _pages) names.append(page->objectName());
  return names;
}

void Navigator::_take(Page* page, const QVariant& result) {
  _pages.removeOne(page);
  removeWidget(page);
  if (Page* shown = top()) setCurrentWidget(shown);
  page->hide();
  page->_dispose(result);
  // Later, not now: the page may be the one whose button asked for this.
  page->setParent(nullptr);
  page->deleteLater();
}

}  // namespace corvanta
