#pragma once

#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <memory>

#include "app/orders/orders_screen_model.h"
#include "app/shell/service_registry.h"
#include "core/clock.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "ui/shell/touch_input.h"

namespace corvanta::test {

// A clock the test moves by hand.
class ManualClock {
 public:
  ManualClock()
      : _now(std::make_shared<QDateTime>(QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC))) {}
  Clock clock() const {
    return [now = _now] { return *now; };
  }
  // The same time as a steady clock: moves only when the test moves it.
  SteadyClock steady() const {
    return [now = _now] { return std::chrono::milliseconds(now->toMSecsSinceEpoch()); };
  }
  std::chrono::milliseconds steadyNow() const {
    return std::chrono::milliseconds(_now->toMSecsSinceEpoch());
  }
  void advance(qint64 seconds) { *_now = _now->addSecs(seconds); }
  void advanceMs(qint64 ms) { *_now = _now->addMSecs(ms); }
  QDateTime now() const { return *_now; }

 private:
  std::shared_ptr<QDateTime> _now;
};

// QTest stamps its events on a time line of its own (each click 500 ms after the one before),
// whatever the real time: the input guard's clock stands still in the widget suites, so a dialog
// opens at the time of the input before it. A test that times a dialog's first moments moves a
// ManualClock of its own.
inline const bool kStillInputGuardClock = [] {
  touch::setClock([] { return std::chrono::milliseconds(0); });
  return true;
}();

// Saves what `widget` shows as build/screens/<name>.png, for a look.
inline void saveScreen(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(CORVANTA_SCREENS_DIR));
  QApplication::processEvents();
  widget->grab().save(QStringLiteral(CORVANTA_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

// A finger on `window`'s touch screen, as the window system hands it on: each event goes to the
// widget under the point (the moves and the release to the one that got the press), stamped
// with the time since the finger first came down, or with `clock`'s time when given; the second
// press of a quick pair comes as a double click.
class Finger {
 public:
  explicit Finger(QWidget* window, SteadyClock clock = {})
      : _window(window), _clock(std::move(clock)) {
    _since.start();
  }

  // `at` in the window's coordinates.
  void press(QPoint at, bool doubleClick = false) {
    _down = _window->childAt(at);
    if (!_down) _down = _window;
    _send(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, Qt::LeftButton);
  }
  void move(QPoint at) { _send(QEvent::MouseMove, at, Qt::LeftButton); }
  void release(QPoint at) {
    _send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    _down = nullptr;
  }
  void tap(QPoint at, bool doubleClick = false) {
    press(at, doubleClick);
    release(at);
  }
  // From `from` to `to` in ten moves, 15 ms apart.
  void drag(QPoint from, QPoint to) {
    press(from);
    for (int step = 1; step <= 10; ++step) {
      processEventsFor(std::chrono::milliseconds(15));
      move(from + (to - from) * step / 10);
    }
    release(to);
  }

 private:
  void _send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    if (!_down) return;
    const QPoint global = _window->mapToGlobal(at);
    QMouseEvent event(type, QPointF(_down->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    event.setTimestamp(_clock ? ulong(_clock().count()) : ulong(1'000'000'000 + _since.elapsed()));
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(_down, &event);
  }

  QWidget* _window;
  SteadyClock _clock;
  QPointer<QWidget> _down;
  QElapsedTimer _since;
};

// Peers that stay on the loopback: no beacon leaves the machine from a screen under test.
inline P2POptions loopbackPeers() {
  P2POptions o;
  o.bindAddress = QHostAddress(QHostAddress::LocalHost);
  o.beaconPort = 0;
  o.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  o.beaconTargetPort = 9;
  o.hubPort = 0;
  o.connectTimeout = std::chrono::milliseconds(1000);
  o.requestTimeout = std::chrono::milliseconds(1000);
  return o;
}

// Whether a person can bring `widget` into view inside `window`: scrolled to when it lies in a
// scroll area, then wholly inside the window, not cut off.
inline bool reachableNow(QWidget* widget, QWidget* window) {
  if (!widget->isVisible()) return false;
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
      scroll->ensureWidgetVisible(widget, 0, 0);
      QApplication::processEvents();
      const QRect inViewport(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
      if (!scroll->viewport()->rect().contains(inViewport)) return false;
    }
  }
  const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
  return window->rect().contains(inWindow);
}

// Reachable once the screen has settled: reads that land late (a badge, a list) move the layout,
// so the check is tried again until it holds or a few seconds pass.
inline bool reachable(QWidget* widget, QWidget* window) {
  return waitUntil([&] { return reachableNow(widget, window); }, std::chrono::seconds(3));
}

// A registry over the test's own database and a file secure store.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStart start;
    start.database = &db;
    start.secureStore =
        std::make_shared<FileSecureStore>(testDataDir() + QStringLiteral("/secure"));
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    start.p2p = loopbackPeers();
    registry = std::make_unique<ServiceRegistry>(std::move(start));
  }
  // An orders screen's passes outlive it until the server answers, and reads that screens
  // closed by the test had started still end on this database.
  void TearDown() override {
    waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; });
    processEventsFor(std::chrono::milliseconds(150));
  }

  // Never freed, as in the application: work a screen left running (a pass waiting for the
  // server) may still reach it after the test.
  PosDatabase& db = *new PosDatabase;
  std::unique_ptr<ServiceRegistry> registry;
};

}  // namespace corvanta::test
