#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

class PosApi;

// A pairing the server has opened: what the screen shows and polls.
struct PairingStart {
  QString uuid;
  std::optional<QString> code;
  std::optional<QString> pairUrl;
};

// "uuid" (required), "code" and "pair_url" of the start answer, each a text or absent. Throws
// InvalidDataException for any other type.
PairingStart pairingStartFrom(const Json& answer);

// The text of a failed start; a failed TLS handshake adds what `describeTls` finds out about
// the certificate the server presents. Never fails.
QCoro::Task<QString> pairingFailureDetail(std::exception_ptr error,
                                          std::function<QCoro::Task<QString>()> describeTls);

// What polling uses; all of it outlives the pairing screen.
struct PairingServices {
  // The REST client of the moment (a proxy change makes a new one).
  std::function<std::shared_ptr<PosApi>()> api;
  std::function<QCoro::Task<>(QString)> storeToken;
  // Run once the token is stored, before `claimed`: the catalogue and configuration reloads.
  std::function<QCoro::Task<>()> afterClaim;
};

// Asks the server, on every tick, whether the pairing was confirmed, then claims and stores the
// token. One poll at a time: a tick while the previous one still waits for the server is
// skipped, so a slow server never hands out the token twice. A token that cannot be stored
// ends the polling with `storeFailed`: a server hands a token out once, so asking again would
// wait for ever; a new pairing is the way on.
class PairingPoller : public QObject {
  Q_OBJECT

 public:
  explicit PairingPoller(PairingServices services,
                         std::chrono::milliseconds interval = std::chrono::seconds(3),
                         QObject* parent = nullptr);

  // Polls `uuid` from one interval from now; replaces an earlier pairing.
  void start(QString uuid);
  void stop();
  // While paused (a new start runs) ticks do nothing.
  void setPaused(bool paused) { _paused = paused; }
  bool isTicking() const { return _timer.isActive(); }
  bool isPolling() const { return _inFlight; }

  // One polling step, as a tick runs it.
  QCoro::Task<> poll();

 Q_SIGNALS:
  // The token has been stored and `afterClaim` has run.
  void claimed();
  // The claimed token could not be stored; `detail` is the error, without the token.
  void storeFailed(QString detail);

 private:
  PairingServices _services;
  QTimer _timer;
  std::optional<QString> _uuid;
  bool _paused = false;
  bool _inFlight = false;
};

}  // namespace corvanta
