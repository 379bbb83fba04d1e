#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace corvanta {

// The one top-level window of the till, titled "Corvanta": borderless and above other windows
// over the whole screen at (0, 0), taskbar included, whatever size was asked, following that
// screen; an ordinary window when CORVANTA_WINDOWED=1. It holds the till or the start-up error
// screen and is shown once that is laid out at the window's size. Closing it ends the event
// loop with exit code 0.
class TillWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { FullScreen, Windowed };

  // Windowed when CORVANTA_WINDOWED is 1.
  static Mode modeFromEnvironment();
  // The screen holding the point (0, 0), else the primary one; never `leaving`.
  static QScreen* screenAtOrigin(const QScreen* leaving = nullptr);

  explicit TillWindow(Mode mode = modeFromEnvironment(), QWidget* parent = nullptr);
  ~TillWindow() override;

  Mode mode() const { return _mode; }
  QScreen* targetScreen() const { return _screen; }
  QWidget* content() const { return _content; }

  // Replaces the content (deleting the old one); the first content shows the window.
  void present(std::unique_ptr<QWidget> content);
  // Deletes the content, before the services it borrows go.
  void clear();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _followScreen(const QScreen* leaving = nullptr);
  void _takeLookOf(QWidget* content);
  void _coverScreen();
  // The ordinary window within the available part of its screen, frame included.
  void _fitToScreen();

  Mode _mode;
  QVBoxLayout* _layout = nullptr;
  QPointer<QWidget> _content;
  QPointer<QScreen> _screen;
  QMetaObject::Connection _screenGeometry;
  bool _presented = false;
};

}  // namespace corvanta
