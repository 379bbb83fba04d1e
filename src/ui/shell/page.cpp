/*
 * Runs a screen's life between entering and leaving a navigator. `_join` links the page, wires its
 * back buttons and, once there is a registry, starts its translation. `_dispose` unlinks it,
 * dismisses its dialogs, gives back its busy count and emits `removed`. `_disposed` silences a
 * first-show timer or language change that arrives after that.
 */
#include "ui/shell/page.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QTimer>

#include "app/shell/service_registry.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {

Page::Page(QWidget* parent) : QWidget(parent) {}

Page::~Page() {
  // Deleted without the navigator (a test, the window closing): the same release.
  _releaseOwned();
}

Navigator* Page::navigator() const { return _navigator; }

ServiceRegistry* Page::registry() const { return _navigator ? _navigator->registry() : nullptr; }

bool Page::finish(QVariant result) {
  if (!_navigator) return false;
  return _navigator->remove(this, std::move(result));
}

void Page::beginActivity() {
  ++_activity;
  if (_registry) _registry->adjustActivity(1);
}

void Page::endActivity() {
  // An end without a begin is ignored, so the page's count never falls below zero.
  if (_activity == 0) return;
  --_activity;
  if (_registry) _registry->adjustActivity(-1);
}

QList<OverlayDialog*> Page::openDialogs() const {
  QList<OverlayDialog*> open;
  for (const QPointer<OverlayDialog>& dialog : _dialogs) {
    if (dialog && !dialog->isFinished()) open.append(dialog);
  }
  return open;
}

void Page::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LayoutDirectionChange) return;
  // The size has not changed, so Qt would send no resize event by itself; this one carries the
  // same size as old and new.
  QResizeEvent again(size(), size());
  QCoreApplication::sendEvent(this, &again);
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

void Page::_join(Navigator* navigator) {
  _navigator = navigator;
  if (!_barsWired) {
    _barsWired = true;
    for (AppBar* bar : findChildren<AppBar*>()) {
      connect(bar, &AppBar::backRequested, this, [this] {
        // Checked at the click, not when wiring: a covered page must not pop the one above it.
        if (_navigator && _navigator->top() == this) _navigator->back();
      });
    }
  }
  ServiceRegistry* r = navigator->registry();
  // Without a registry `_joined` stays false, so a later `_join` can still do the rest.
  if (_joined || !r) return;
  _joined = true;
  _registry = r;
  connect(&r->localeProvider, &ValueEntryBase::changed, this, &Page::_retranslateNow);
  joined(*r);
  _retranslateNow();
}

void Page::_showBack(bool shown) {
  for (AppBar* bar : findChildren<AppBar*>()) bar->setBackVisible(shown);
}

void Page::_retranslateNow() {
  if (_disposed || !_registry) return;
  retranslate(_registry->stringsProvider.get());
}

void Page::_adopt(OverlayDialog* dialog) {
  _dialogs.removeIf([](const QPointer<OverlayDialog>& d) { return d.isNull(); });
  _dialogs.append(dialog);
}

void Page::_dispose(const QVariant& result) {
  if (_disposed) return;
  // Set before anything is released, so a second call made from a dialog's waiter or a `removed`
  // handler returns at once.
  _disposed = true;
  _navigator = nullptr;
  _releaseOwned();
  disposed();
  Q_EMIT removed(result);
}

void Page::_releaseOwned() {
  // Dismissed, not deleted: a deleted dialog never resumes its waiter.
  const QList<QPointer<OverlayDialog>> dialogs = std::exchange(_dialogs, {});
  // The member list is already empty, so a waiter resumed by `dismiss` can change it without
  // disturbing this loop.
  for (const QPointer<OverlayDialog>& dialog : dialogs) {
    if (dialog) dialog->dismiss();
  }
  if (_activity > 0 && _registry) _registry->adjustActivity(-_activity);
  // With 2 operations raised the registry gets -2; the zero keeps the destructor from giving them
  // back again.
  _activity = 0;
}

Page* pageOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* page = qobject_cast<Page*>(w)) return page;
  }
  return nullptr;
}

}  // namespace corvanta
