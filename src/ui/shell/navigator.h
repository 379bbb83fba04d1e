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
// deleted, with its timers and children. The last page always stays: there is nothing to go
// back to. Esc and the Back key go back, as does the back button of the pages' app bars.
class Navigator : public QStackedWidget {
  Q_OBJECT

 public:
  explicit Navigator(ServiceRegistry* registry = nullptr, QWidget* parent = nullptr);
  ~Navigator() override;

  ServiceRegistry* registry() const { return _registry; }

  void push(Page* page);
  // Removes the top page; false when it is the only one.
  bool pop(QVariant result = {});
  // What a person's "back" does: pops the top page unless it is the only one or refuses to be
  // left (`Page::canLeave`).
  bool back();
  // `with` takes the place of `which` in the stack (shown when `which` was on top). False, and
  // `with` is deleted, when `which` is not in the stack.
  bool replace(Page* which, Page* with);
  // The top page gives way to `page`.
  void replace(Page* page);
  // Pushes `page` and removes every other page.
  void resetTo(Page* page);
  void reset(Page* page) { resetTo(page); }
  // Pushes `page` and completes when it leaves the stack: its result, or none when popped
  // without one.
  QCoro::Task<std::optional<QVariant>> pushForResult(Page* page);
  // Removes `page` wherever it is in the stack; false when it is not there or is the only
  // page.
  bool remove(Page* page, QVariant result = {});

  Page* top() const;
  int depth() const { return int(_pages.size()); }
  // The object names of the pages, bottom first.
  QStringList routeNames() const;

 Q_SIGNALS:
  void routesChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _enter(Page* page, int index);
  void _take(Page* page, const QVariant& result);
  void _changed();

  ServiceRegistry* _registry;
  QList<Page*> _pages;
};

}  // namespace corvanta
