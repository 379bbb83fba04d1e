/*
 * Answers through the server's fallback, since no route is registered on it.
 */
#include "fake_proxy.h"

namespace corvanta::test {

FakeProxy::FakeProxy() { _server.setFallback(FakeResponse::json({{"via", "proxy"}})); }

QString FakeProxy::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

}  // namespace corvanta::test
