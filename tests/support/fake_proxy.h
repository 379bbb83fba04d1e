#pragma once

#include <QList>
#include <QString>

#include "fake_server.h"

namespace corvanta::test {

// An HTTP proxy on 127.0.0.1 that forwards nothing: it records each request as it arrives
// (absolute-form target, CONNECT for TLS) and answers every one with the scripted response
// (200 {"via": "proxy"} unless set).
class FakeProxy {
 public:
  FakeProxy();

  quint16 port() const { return _server.port(); }
  // "127.0.0.1:<port>", the form of the proxy setting.
  QString hostPort() const;
  void setResponse(FakeResponse response) { _server.setFallback(std::move(response)); }
  const QList<RecordedRequest>& requests() const { return _server.requests(); }

 private:
  FakeServer _server;
};

}  // namespace corvanta::test
