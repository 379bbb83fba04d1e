#pragma once

#include <QUrlQuery>

#include "demo_salon.h"
#include "fake_server.h"

// The demo salon behind the loopback server: a request as the server took it, and the salon's
// reply as the server sends it. Header only: the suites that use it link the demo salon.
namespace corvanta::test {

inline demo::SalonRequest salonRequestOf(const RecordedRequest& r) {
  demo::SalonRequest request;
  request.method = r.method;
  request.path = r.path;
  request.query = QUrlQuery(QString::fromUtf8(r.rawQuery));
  for (const Header& h : r.headers) request.headers.append({h.first, h.second});
  request.body = r.body;
  return request;
}

inline FakeResponse fakeResponseOf(const demo::SalonReply& reply) {
  return reply.body.is_null() ? FakeResponse::empty(reply.status)
                              : FakeResponse::json(reply.body, reply.status);
}

}  // namespace corvanta::test
