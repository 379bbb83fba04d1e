#pragma once

#include <QVariant>
#include <QWidget>

namespace corvanta {

class Navigator;
class ServiceRegistry;

// A screen on the navigation stack. `firstShown` runs once, after its first frame has been
// shown; `disposed` runs when the navigator removes it, before it is deleted.
class Page : public QWidget {
  Q_OBJECT

 public:
  explicit Page(QWidget* parent = nullptr);

  // The navigator holding this page, or null once it has been removed.
  Navigator* navigator() const;
  // The application's registry, reached through the navigator (null outside one).
  ServiceRegistry* registry() const;
  // Leaves the stack with this result (push-for-result callers receive it).
  void finish(QVariant result);

 Q_SIGNALS:
  // Removed from the stack; `result` is invalid when it was popped without one.
  void removed(QVariant result);

 protected:
  virtual void firstShown() {}
  virtual void disposed() {}
  void showEvent(QShowEvent* event) override;

 private:
  friend class Navigator;
  void _dispose(const QVariant& result);

  Navigator* _navigator = nullptr;
  bool _shownOnce = false;
  bool _disposed = false;
};

}  // namespace corvanta
