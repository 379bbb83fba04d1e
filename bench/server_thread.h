#pragma once

// The tests' fake server on a thread of its own, so that answering costs the measured event
// loop nothing, as a salon server's work is not the till's.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

#include "fake_server.h"

namespace corvanta::bench {

class ServerThread {
 public:
  // `routes` sets the server's answers, on its thread.
  explicit ServerThread(const std::function<void(test::FakeServer&)>& routes) {
    _thread.start();
    _context.moveToThread(&_thread);
    _run([&] {
      _server = std::make_unique<test::FakeServer>();
      routes(*_server);
      _url = _server->url();
    });
  }
  ~ServerThread() {
    _run([&] { _server.reset(); });
    _thread.quit();
    _thread.wait();
  }
  const QString& url() const { return _url; }

 private:
  void _run(const std::function<void()>& f) {
    QMetaObject::invokeMethod(&_context, f, Qt::BlockingQueuedConnection);
  }
  QThread _thread;
  QObject _context;
  std::unique_ptr<test::FakeServer> _server;
  QString _url;
};

}  // namespace corvanta::bench
