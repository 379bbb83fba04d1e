#include "ui/shell/till_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/title_bar_theme.h"

namespace corvanta {

namespace {

// The ordinary window's first size, for development; smaller when the screen is.
constexpr QSize kWindowedSize(1280, 800);

}  // namespace

TillWindow::Mode TillWindow::modeFromEnvironment() {
  return qEnvironmentVariable("CORVANTA_WINDOWED") == QStringLiteral("1") ? Mode::Windowed
                                                                          : Mode::FullScreen;
}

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
    _fitToScreen();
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
  followTitleBarTheme(this, winId());
  show();
  // The frame is known once shown: the window keeps to the screen with it.
  if (_mode == Mode::Windowed) QTimer::singleShot(0, this, [this] { _fitToScreen(); });
}

void TillWindow::clear() {
  if (!_content) return;
  QWidget* old = _content;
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
  QCoreApplication::exit(0);
}

void TillWindow::_followScreen(const QScreen* leaving) {
  QScreen* target = screenAtOrigin(leaving);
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

void TillWindow::_fitToScreen() {
  QScreen* target = screenAtOrigin();
  if (!target) return;
  const QRect available = target->availableGeometry();
  const QSize frame = frameGeometry().size() - geometry().size();
  const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
  if (size().width() <= room.width() && size().height() <= room.height() &&
      available.contains(frameGeometry())) {
    return;
  }
  resize(size().boundedTo(room));
  // Its frame starts inside the screen.
  const QPoint corner(
      std::clamp(frameGeometry().left(), available.left(),
                 std::max(available.left(), available.right() - frameGeometry().width() + 1)),
      std::clamp(frameGeometry().top(), available.top(),
                 std::max(available.top(), available.bottom() - frameGeometry().height() + 1)));
  move(corner);
}

void TillWindow::_coverScreen() {
  // The whole screen, not its available part: the taskbar is covered too.
  if (_screen) setGeometry(_screen->geometry());
}

}  // namespace corvanta
