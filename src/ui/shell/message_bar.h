#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "i18n/app_strings.h"

class QTimer;

namespace corvanta {

struct MessageBarAction {
  QString label;
  std::function<void()> handler;
};

// The transient bars of a window: one at a time, floating at the bottom. A bar without an
// action goes after its duration; one with an action stays until it is closed, used or
// replaced. While a dialog is open the bar stays at the bottom when the card leaves it the
// room there, else stands under the app bar above the card, else waits until the dialog
// closes: it never lies over a dialog's actions nor over the app bar. A screen's main action
// (keepClear) stays where the hand expects it: the bar narrows beside it, or stands above it.
// A bar that a page shows for itself goes when another page covers it.
class MessageBarHost : public QWidget {
  Q_OBJECT

 public:
  explicit MessageBarHost(QWidget* window, SteadyClock clock = steadySystemClock());

  void show(const QString& message, const QString& closeLabel,
            std::optional<MessageBarAction> action = std::nullopt,
            std::chrono::milliseconds duration = std::chrono::seconds(6), QWidget* owner = nullptr);
  void hideCurrent();
  // The bar now shown (or waiting for a dialog to close), or null.
  QFrame* current() const { return _bar; }
  // Whether the current bar waits for the open dialog to close.
  bool isWaiting() const { return _bar && _waiting; }
  // A bar never lies over `widget` while it shows (a screen's main action, its cart buttons).
  void keepClear(QWidget* widget);

  // The host of `widget`'s window, made on first use.
  static MessageBarHost* of(QWidget* widget);
  // Places the bar of `window`'s host again (a dialog opened or closed there); nothing when it
  // has none.
  static void follow(QWidget* window);

 Q_SIGNALS:
  // A bar came, went or moved.
  void placed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _place();
  void _tick();
  int _heightFor(int width) const;
  // Moves the bottom band (`x`, `width`, `top`, `height`) off the widgets kept clear.
  void _clearOfKept(int& x, int& width, int& top, int& height) const;

  SteadyClock _clock;
  QPointer<QFrame> _bar;
  QPointer<QWidget> _owner;
  bool _owned = false;
  bool _waiting = false;
  std::optional<std::chrono::milliseconds> _duration;
  std::optional<std::chrono::milliseconds> _hideAt;
  QList<QPointer<QWidget>> _kept;
  QTimer* _ticker;
};

// Shows `message` in the bar host of the screen, replacing the bar shown there.
void showDismissibleSnackBar(MessageBarHost* messenger, const QString& closeLabel,
                             const QString& message,
                             std::optional<MessageBarAction> action = std::nullopt,
                             std::chrono::milliseconds duration = std::chrono::seconds(6),
                             QWidget* owner = nullptr);

// What a failed action a person started shows: `actionFailed`, then the error's text as the
// detail, with `secrets` (a token typed, a password) and URL credentials removed.
QString actionFailedMessage(const AppStrings& strings, std::exception_ptr error,
                            const QStringList& secrets = {});
// Shows that message in the bar host of `context`'s window (when `context` is still there)
// and logs it under `what`.
void showActionFailed(QWidget* context, const AppStrings& strings, const QString& what,
                      std::exception_ptr error, const QStringList& secrets = {});

class Page;

// Runs an action a person started on `page`, without waiting for it. Its failure shows as
// `actionFailed` while the page is still on the stack, else it is only logged.
void runPageAction(Page* page, QCoro::Task<> task, const QString& what);

}  // namespace corvanta
