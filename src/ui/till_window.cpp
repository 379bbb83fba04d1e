/*
 * Makes a top-level window that holds one content widget at a time and, in full-screen mode, keeps
 * itself over one screen. `present` replaces the content, copies its look to the window and shows
 * the window the first time only. An added, removed or new primary screen leads to
 * `_followScreen`, which picks the screen and has `_coverScreen` apply its geometry.
 */
#include "ui/till_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/title_bar_theme.h"

namespace corvanta {

namespace {

// The ordinary window's first size, for development.
constexpr QSize kWindowedSize(1280, 800);

}  // namespace

TillWindow::Mode TillWindow::modeFromEnvironment() {
  // Only the exact value 1 gives the ordinary window; an unset variable or any other text means
  // full screen.
  return qEnvironmentVariable("CORVANTA_WINDOWED") == QStringLiteral("1") ? Mode::Windowed
                                                                          : Mode::FullScreen;
}

// A screen that is going away may still be listed, so `leaving` is skipped at each step. A screen
// containing (0, 0) comes first, then the primary, then the first other one; null when none is
// left.
QScreen* TillWindow::screenAtOrigin(const QScreen* leaving) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* screen : screens) {
    if (screen != leaving && screen->geometry().contains(QPoint(0, 0))) return screen;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != leaving) return primary;
  for (QScreen* screen : screens) {
    if (screen != leaving) return screen;
  }
  return nullptr;
}

TillWindow::TillWindow(Mode mode, QWidget* parent) : QWidget(parent), _mode(mode) {
  setObjectName(QStringLiteral("TillWindow"));
  setWindowTitle(QStringLiteral("Corvanta"));
  if (_mode == Mode::FullScreen) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  } else {
    setWindowFlags(Qt::Window);
    resize(kWindowedSize);
  }
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);

  if (_mode == Mode::FullScreen) {
    auto* application = qGuiApp;
    connect(application, &QGuiApplication::screenAdded, this, [this] { _followScreen(); });
    connect(application, &QGuiApplication::primaryScreenChanged, this, [this] { _followScreen(); });
    connect(application, &QGuiApplication::screenRemoved, this, [this](QScreen* removed) {
      _followScreen(removed);
      // Once it is gone, another screen may hold (0, 0).
      QTimer::singleShot(0, this, [this] { _followScreen(); });
    });
    _followScreen();
  }
}

TillWindow::~TillWindow() { clear(); }

void TillWindow::present(std::unique_ptr<QWidget> content) {
  if (!content) return;
  // The old content is deleted before the new one is taken; a null argument has already returned
  // without touching it. `release` then passes ownership on to this window as the parent.
  clear();
  _content = content.release();
  _content->setParent(this);
  _layout->addWidget(_content);
  // Dialogs and message bars live on this window, beside the content: they take its look and
  // its direction.
  _takeLookOf(_content);
  _content->installEventFilter(this);
  if (_presented) return;
  _presented = true;
  if (_mode == Mode::FullScreen) _coverScreen();
  // Laid out at the final size before the first frame: never shown empty or half drawn.
  _layout->activate();
  // `winId()` creates the native window if there is none yet, so the handle exists before
  // `show()`.
  followTitleBarTheme(this, winId());
  show();
}

void TillWindow::clear() {
  if (!_content) return;
  QWidget* old = _content;
  // `_content` is already null here, so events sent during the deletion no longer match in
  // `eventFilter`.
  _content = nullptr;
  _layout->removeWidget(old);
  delete old;
}

void TillWindow::_takeLookOf(QWidget* content) {
  setStyleSheet(content->styleSheet());
  setPalette(content->palette());
  setLayoutDirection(content->layoutDirection());
}

bool TillWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _content && event->type() == QEvent::LayoutDirectionChange) {
    _takeLookOf(_content);
  }
  return QWidget::eventFilter(watched, event);
}

void TillWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Ends the event loop even if other windows are still open.
  QCoreApplication::exit(0);
}

void TillWindow::_followScreen(const QScreen* leaving) {
  QScreen* target = screenAtOrigin(leaving);
  // The old geometry connection goes when the target changes, or the window would still react to a
  // screen it has left. With an unchanged target the connection stays and just the geometry is
  // applied again.
  if (target != _screen) {
    disconnect(_screenGeometry);
    _screen = target;
    if (_screen) {
      _screenGeometry =
          connect(_screen, &QScreen::geometryChanged, this, &TillWindow::_coverScreen);
    }
  }
  _coverScreen();
}

void TillWindow::_coverScreen() {
  // The whole screen, not its available part: the taskbar is covered too.
  if (_screen) setGeometry(_screen->geometry());
}

}  // namespace corvanta
