#pragma once

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace corvanta {

class Page;
class ServiceRegistry;

// The one navigation stack of the window. It owns its pages: a removed page is disposed and
// deleted, with its timers and children.
class Navigator : public QStackedWidget {
  Q_OBJECT

 public:
  explicit Navigator(ServiceRegistry* registry = nullptr, QWidget* parent = nullptr);
  ~Navigator() override;

  ServiceRegistry* registry() const { return _registry; }

  void push(Page* page);
  // Removes the top page; the last page stays (there is nothing to go back to).
  bool pop(QVariant result = {});
  // The top page gives way to `page`.
  void replace(Page* page);
  // `page` becomes the only page: every other one is removed.
  void reset(Page* page);
  // Pushes `page` and completes when it leaves the stack: its result, or none when popped
  // without one.
  QCoro::Task<std::optional<QVariant>> pushForResult(Page* page);
  // Removes `page` wherever it is in the stack.
  void remove(Page* page, QVariant result = {});

  Page* top() const;
  // The object names of the pages, bottom first.
  QStringList routeNames() const;

 Q_SIGNALS:
  void routesChanged();

 private:
  void _take(Page* page, const QVariant& result);

  ServiceRegistry* _registry;
  QList<Page*> _pages;
};

}  // namespace corvanta
