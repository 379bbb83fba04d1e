#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <optional>

#include "core/errors.h"
#include "core/json_text.h"
#include "data/local/outbox_repository.h"
#include "data/p2p/hub_request_reader.h"
#include "data/p2p/p2p_options.h"
#include "data/p2p/p2p_seal.h"

namespace corvanta {

// A push the hub refuses as the sender's fault: answered 400 with the reason and, when one
// operation is at fault, its uuid.
class RefusedPush : public InvalidDataException {
 public:
  explicit RefusedPush(const QString& reason, std::optional<QString> operationUuid = {})
      : InvalidDataException(reason), _operationUuid(std::move(operationUuid)) {}
  const std::optional<QString>& operationUuid() const { return _operationUuid; }

 private:
  std::optional<QString> _operationUuid;
};

// The hub's HTTP server: other terminals push their pending operations here when the server
// cannot be reached, and the hub's own sync sends them on. One request per connection. The ping
// answers a till's challenge with the proof that this hub holds the salon secret, bound to the
// address and port the till dialled and to the hub's clock; a push is taken only with a head MAC
// under that secret, timed after this start, fresh and never seen before, and sealed; its
// answer is sealed.
class P2PNode : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxPushBytes = 1024 * 1024;
  // Connections open at once. At the cap the oldest one that has not sent a whole request
  // makes room for the next; when every one has, the next is closed as it comes.
  static constexpr int kMaxConnections = 64;
  static constexpr const char* kContentType = "application/json; charset=utf-8";
  // Nonces of sealed pushes kept to refuse a replay; each is dropped once its time is too old.
  static constexpr int kMaxSeenNonces = 50000;
  // The time of the latest push stored, in `sync_state_entries`: a later run takes none timed
  // at or before it.
  static constexpr const char* kPushHorizonKey = "p2p_push_horizon";

  P2PNode(OutboxRepository& outbox, QString uuid, QString name, QString role,
          P2POptions options = {}, QObject* parent = nullptr);
  ~P2PNode() override;

  // Keeps the secret, binds the server and returns the bound port; fails when it cannot bind.
  QCoro::Task<quint16> start(QString secret);
  // The bound port, or 8765 when no server is bound.
  quint16 port() const;
  // Closes the server and cuts open connections; nothing when there is none.
  QCoro::Task<> stop();
  bool isRunning() const { return _server != nullptr; }

  // Checks every operation of a push body, then stores them all in one transaction while
  // `wanted` still holds, and gives how many there were (an operation twice counts twice and
  // is stored once). Only the event types the till itself queues are taken, each with an object
  // payload carrying its key fields; a bad element, or a body that is not JSON in UTF-8, throws
  // RefusedPush and stores nothing.
  // With the time of its seal, the latest one stored is kept with the rows.
  static QCoro::Task<int64_t> storePush(OutboxRepository& outbox, QByteArray body,
                                        std::function<bool()> wanted,
                                        std::optional<qint64> sealedAt = std::nullopt);

  // Why a request was refused, as the hub's log says it.
  enum class Refusal {
    none,
    pingWithBody,
    credentialTwice,
    clearSecret,
    noSecret,
    noSeal,
    unreadableTime,
    tooOld,
    tooFarAhead,
    alreadyTaken,
    unreadableNonce,
    nonceSeen,
    wrongMac,
    doesNotOpen,
    tooManyNonces,
  };
  // A refused push is logged at most once this often for each reason, with how many more were
  // refused since: a flood of them does not fill the log.
  static constexpr qint64 kRefusalLogEveryMs = 10'000;

  QCoro::Task<> _dispatch(QPointer<QTcpSocket> socket, HubRequest request);
  QCoro::Task<> _handlePush(QPointer<QTcpSocket> socket, HubRequest request,
                            P2PSeal::Sealed sealed);
  int openConnections() const { return _connections; }
  void _json(QTcpSocket* socket, int status, const Json& map);

 private:
  void _accept();
  void _watch(QTcpSocket* socket);
  bool _dropOldestWaiting();
  struct HeadCheck {
    int status = 0;  // 0: the request may go on once its head is read
    Refusal why = Refusal::none;
    qint64 time = 0;  // the push's, when it gave one
  };
  // The time and nonce of a push's seal, when they are there once each, fresh and unseen;
  // else why not.
  std::optional<P2PSeal::Sealed> _sealOf(const HubRequest& request, HeadCheck& check) const;
  HeadCheck _checkHead(const HubRequest& request) const;
  void _refuseHead(QTcpSocket* socket, const HeadCheck& check);
  void _logRefusal(const QTcpSocket* socket, const HeadCheck& check);
  bool _remember(const P2PSeal::Sealed& sealed, Refusal& why);
  void _sealedJson(QTcpSocket* socket, int status, const Json& map, const QByteArray& pushNonce);
  void _write(QTcpSocket* socket, int status, const QByteArray& head, const QByteArray& body);
  // The hub's clock, which the tills time their pushes by: the wall clock, except that it never
  // goes back; a step back of the wall clock while the hub runs (NTP, a hand) leaves it running
  // on the steady clock from where it was, until the wall clock catches up.
  qint64 _now() const { return _nowMs() / 1000; }
  qint64 _nowMs() const;

  OutboxRepository& _outbox;
  QString _uuid;
  QString _name;
  QString _role;
  P2POptions _options;
  QPointer<QTcpServer> _server;
  P2PSeal _seal{QString()};
  QHash<QByteArray, qint64> _seenNonces;  // nonce, its push's time
  qint64 _notBefore = 0;                  // of a push's time, for this run
  mutable qint64 _clockMs = 0;            // the hub's clock at `_steadyMs` of the steady one
  mutable qint64 _steadyMs = 0;
  mutable qint64 _clockBehindLoggedMs = 0;  // how far the wall clock was behind when last said
  static constexpr qint64 kClockStepMs = 2000;
  struct RefusalLog {
    std::optional<qint64> loggedAt;  // steady ms
    int unsaid = 0;                  // refused since, not logged
  };
  QHash<int, RefusalLog> _refusalLog;  // by reason
  int _connections = 0;
  // The connections that have not sent a whole request yet, oldest first.
  QList<QPointer<QTcpSocket>> _waiting;
};

}  // namespace corvanta
