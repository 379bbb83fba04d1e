#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "core/errors.h"

namespace corvanta {

// A failed exchange with an HTTP server: what went wrong, and the server's own "message"
// when its error answer carried one. The text names method and path only.
class ApiRequestException : public ApiException {
 public:
  enum class Failure {
    status,          // the server answered with a status outside 200-299
    connectTimeout,  // no connection within the connect time-out
    receiveTimeout,  // connected, but the answer did not come in time
    tls,             // the TLS handshake failed (certificate refused, protocol error)
    connection,      // refused, reset, unknown host, proxy failure, ...
    redirect,        // a redirect that cannot be followed
  };

  ApiRequestException(Failure failure, const QString& message, int status, QString method,
                      QString path, std::optional<QString> serverMessage = std::nullopt)
      : ApiException(message, status, std::move(method), std::move(path)),
        _failure(failure),
        _serverMessage(std::move(serverMessage)) {}

  Failure failure() const { return _failure; }
  // The "message" of the server's error answer, when the answer was a map holding one.
  const std::optional<QString>& serverMessage() const { return _serverMessage; }

 private:
  Failure _failure;
  std::optional<QString> _serverMessage;
};

}  // namespace corvanta
