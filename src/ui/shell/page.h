#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace corvanta {

class AppStrings;
class Navigator;
class OverlayDialog;
class ServiceRegistry;

// A screen on the navigation stack. `joined` runs once, when it first enters a navigator with
// a registry, and `retranslate` then and at every change of language; `firstShown` runs once,
// after its first frame has been shown; `disposed` runs when the navigator removes it, before
// it is deleted. Its open dialogs are dismissed and its busy operations released with it.
class Page : public QWidget {
  Q_OBJECT

 public:
  explicit Page(QWidget* parent = nullptr);
  ~Page() override;

  // The navigator holding this page, or null once it has been removed.
  Navigator* navigator() const;
  // The application's registry, reached through the navigator (null outside one).
  ServiceRegistry* registry() const;
  // Leaves the stack with this result (push-for-result callers receive it). The only page
  // stays: false then.
  bool finish(QVariant result);
  // Whether a person may leave the page now (back button, Esc, Back). A page that must not be
  // left at a moment (a sale being recorded) says no.
  virtual bool canLeave() const { return true; }

  // The busy operations this page runs, counted in the registry's busy count. Whatever is
  // still raised when the page goes is released then.
  void beginActivity();
  void endActivity();
  int activityCount() const { return _activity; }

  // The dialogs this page has open now.
  QList<OverlayDialog*> openDialogs() const;

 Q_SIGNALS:
  // Removed from the stack; `result` is invalid when it was popped without one.
  void removed(QVariant result);

 protected:
  virtual void joined(ServiceRegistry& registry) { Q_UNUSED(registry) }
  virtual void retranslate(const AppStrings& strings) { Q_UNUSED(strings) }
  virtual void firstShown() {}
  virtual void disposed() {}
  void showEvent(QShowEvent* event) override;
  // A change of direction (a language change) lays the page out again, as a resize would:
  // what a page places by hand follows the new reading side.
  void changeEvent(QEvent* event) override;

 private:
  friend class Navigator;
  friend class OverlayDialog;
  void _join(Navigator* navigator);
  void _dispose(const QVariant& result);
  void _releaseOwned();
  void _retranslateNow();
  void _adopt(OverlayDialog* dialog);
  void _showBack(bool shown);

  Navigator* _navigator = nullptr;
  QPointer<ServiceRegistry> _registry;
  QList<QPointer<OverlayDialog>> _dialogs;
  int _activity = 0;
  bool _joined = false;
  bool _barsWired = false;
  bool _shownOnce = false;
  bool _disposed = false;
};

// The page that `widget` is part of (itself when it is one), or null.
Page* pageOf(QWidget* widget);

}  // namespace corvanta
