/*
 * Applies the theme to the window's frame once, then on Windows installs an application-wide
 * native event filter that passes later messages on to the host code. Elsewhere only the first
 * call is made.
 */
#include "platform/title_bar_theme.h"

#include "platform/host.h"

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#endif

namespace corvanta {

#ifdef Q_OS_WIN
namespace {

// Leaves the application with its owner.
class ThemeChangeFilter : public QObject, public QAbstractNativeEventFilter {
 public:
  ThemeChangeFilter(QObject* owner, quintptr window) : QObject(owner), _window(window) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType == "windows_generic_MSG") host::followThemeChange(message, _window);
    // Qt handles the message as well.
    return false;
  }

 private:
  quintptr _window;
};

}  // namespace
#endif

void followTitleBarTheme(QObject* owner, quintptr window) {
  host::applyTitleBarTheme(window);
#ifdef Q_OS_WIN
  // Needs an existing application object. The owner deletes the filter as its QObject child, and
  // the filter's base destructor takes it off the application.
  QCoreApplication::instance()->installNativeEventFilter(new ThemeChangeFilter(owner, window));
#else
  Q_UNUSED(owner);
#endif
}

}  // namespace corvanta
