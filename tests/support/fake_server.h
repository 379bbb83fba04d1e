#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace corvanta::test {

using Header = std::pair<QByteArray, QByteArray>;

// One request as the fake server received it.
struct RecordedRequest {
  QByteArray method;
  QByteArray target;                         // as sent: origin form, or absolute via a proxy
  QString path;                              // percent-decoded, without the query
  QByteArray rawQuery;                       // as sent, without "?"
  QList<std::pair<QString, QString>> query;  // decoded like a web server does ("+" is a blank)
  QList<Header> headers;                     // in order, names as sent
  QByteArray body;

  bool hasHeader(const QByteArray& name) const;  // names compare case-insensitively
  QByteArray header(const QByteArray& name) const;
  bool hasQuery(const QString& key) const;
  QString queryValue(const QString& key) const;
  nlohmann::ordered_json json() const;  // the body as JSON; throws when it is not
};

// A scripted answer: a status with headers and body, optionally late, or never.
struct FakeResponse {
  // How a connection ends after the status and headers, before any of the body.
  // `hang`: the connection stays open and silent.
  enum class Cut { none, close, reset, hang };

  int status = 200;
  QList<Header> headers;
  QByteArray body;
  std::chrono::milliseconds delay{0};
  bool hang = false;   // read the request, never answer, keep the connection open
  bool close = false;  // read the request, then close the connection without answering
  Cut cut = Cut::none;
  // With `cut`, how many bytes of the body go out before the connection ends.
  qsizetype cutAfterBytes = 0;

  static FakeResponse json(const nlohmann::ordered_json& body, int status = 200);
  static FakeResponse empty(int status = 200);
  static FakeResponse redirect(int status, const QByteArray& location);
  static FakeResponse hanging();
  static FakeResponse closing();
  // The status and headers of `body` (its Content-Length included), then the connection
  // closed or reset without a byte of it.
  static FakeResponse cutAfterHeaders(Cut how, const nlohmann::ordered_json& body,
                                      int status = 200);
  // The status, headers and `bytes` bytes of `body` (whose full length is announced), then the
  // connection closed.
  static FakeResponse cutMidway(QByteArray body, qsizetype bytes, int status = 200);
  FakeResponse&& withHeader(QByteArray name, QByteArray value) &&;
  FakeResponse&& after(std::chrono::milliseconds wait) &&;
};

// An HTTP/1.1 server on 127.0.0.1 (port 0) that records every request and answers from a
// script: per method and path, one-shot answers first, then the standing one, else the
// fallback (404 {"message": "not found"}). Plain HTTP, or TLS with the given certificate.
class FakeServer : public QObject {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  explicit FakeServer(QObject* parent = nullptr);
  FakeServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);
  ~FakeServer() override;

  quint16 port() const;
  // "http://127.0.0.1:<port>" ("https://..." with TLS), no trailing slash.
  QString url() const;

  // Path is the decoded path without the query, e.g. "/api/v1/pos/bootstrap".
  void on(const QByteArray& method, const QString& path, FakeResponse response);
  void on(const QByteArray& method, const QString& path, Handler handler);
  void once(const QByteArray& method, const QString& path, FakeResponse response);
  void setFallback(FakeResponse response);
  // Answers every request no route takes (a whole server's API, say).
  void setFallback(Handler handler);

  const QList<RecordedRequest>& requests() const { return _requests; }
  QList<RecordedRequest> requestsTo(const QString& path) const;
  // The last request; fails the test when there is none.
  const RecordedRequest& last() const;
  int connectionsAccepted() const { return _connections; }
  void clear() { _requests.clear(); }

 private:
  struct Route;
  struct Connection;
  void _accept(QTcpSocket* socket);
  void _serve(const std::shared_ptr<Connection>& connection);
  static void _cut(QTcpSocket& socket, const QByteArray& head, FakeResponse::Cut how);
  FakeResponse _answerFor(const RecordedRequest& request);

  std::unique_ptr<QTcpServer> _server;
  bool _tls = false;
  QList<Route*> _routes;
  FakeResponse _fallback;
  Handler _fallbackHandler;
  QList<RecordedRequest> _requests;
  int _connections = 0;
};

}  // namespace corvanta::test
