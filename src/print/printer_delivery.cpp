#include "print/printer_delivery.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QNetworkProxy>
#include <QPromise>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>

#include "core/delete_later.h"
#include "platform/raw_spooler.h"
#include "platform/tcp_sending.h"

namespace corvanta {

std::chrono::milliseconds DeliveryTimings::deadlineFor(qsizetype bytes) const {
  constexpr qsizetype kChunk = 64 * 1024;
  const qsizetype chunks = (bytes + kChunk - 1) / kChunk;
  return base + perChunk * chunks;
}

namespace {

constexpr auto kPollStart = std::chrono::milliseconds(1);
// Short: the moment every byte is acknowledged is recorded, and a crash after it reprints.
constexpr auto kPollMax = std::chrono::milliseconds(5);

// One delivery over one connection, driven by the socket's signals. Phases: connecting,
// writing (Qt's buffer into the kernel), draining (FIN sent, waiting for the acknowledgement of
// every byte), lingering (all acknowledged, waiting for the printer's close).
//
// Once every byte is in the kernel the job reads the connection itself, below Qt: Qt reports a
// reset as an orderly close, and a printer that takes a small ticket into its buffer and then
// closes without reading it answers with a reset.
class TcpPrintJob : public QObject {
 public:
  TcpPrintJob(QString host, int port, QByteArray bytes, DeliveryTimings timings,
              std::function<void()> acknowledged)
      : _host(std::move(host)),
        _port(port),
        _bytes(std::move(bytes)),
        _timings(timings),
        _acknowledgedCall(std::move(acknowledged)) {
    _timer.setSingleShot(true);
    _poll.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] { _onTimeout(); });
    connect(&_poll, &QTimer::timeout, this, [this] { _onPoll(); });
    connect(&_socket, &QTcpSocket::connected, this, [this] { _onConnected(); });
    connect(&_socket, &QTcpSocket::bytesWritten, this, [this] { _onBytesWritten(); });
    connect(&_socket, &QTcpSocket::readyRead, this, [this] { _socket.readAll(); });
    connect(&_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { _onError(e); });
    connect(&_socket, &QTcpSocket::disconnected, this, [this] { _onClosed(); });
  }

  void start(std::function<void()> resume) {
    _resume = std::move(resume);
    // A printer on the shop's network is never reached through a proxy.
    _socket.setProxy(QNetworkProxy::NoProxy);
    _timer.start(_timings.connect);
    _socket.connectToHost(_host, static_cast<quint16>(_port));
  }

  const std::optional<QString>& error() const { return _error; }

 private:
  enum class Phase { connecting, writing, draining, lingering, finished };

  void _onConnected() {
    _phase = Phase::writing;
    _timer.start(_timings.deadlineFor(_bytes.size()));
    _sending = std::make_unique<TcpSending>(_socket.socketDescriptor());
    // Until the printer has every byte, a till that dies mid-send resets the connection:
    // the system must not finish a ticket that the next run prints again.
    _sending->resetOnClose(true);
    if (_bytes.isEmpty()) {
      // On the next turn: Qt is still inside its own connection step here.
      QMetaObject::invokeMethod(
          this, [this] { _startDrain(); }, Qt::QueuedConnection);
      return;
    }
    if (_socket.write(_bytes) != _bytes.size()) {
      _fail(QStringLiteral("Writing to the printer failed: %1").arg(_socket.errorString()));
    }
  }

  void _onBytesWritten() {
    if (_phase == Phase::writing && _socket.bytesToWrite() == 0) _startDrain();
  }

  void _startDrain() {
    if (_phase != Phase::writing) return;
    _phase = Phase::draining;
    if (!_sending->shutdownSending()) {
      _fail(QStringLiteral("The connection to the printer could not be ended cleanly."));
      return;
    }
    if (_sending->ownsReference()) {
      // From here on the connection is read through our own reference only; Qt lets go of
      // its descriptor, which leaves the connection itself open.
      _socket.disconnect(this);
      _socket.abort();
      _readsBelowQt = true;
    }
    _pollEvery = kPollStart;
    _onPoll();
  }

  void _onPoll() {
    if (_phase != Phase::draining && _phase != Phase::lingering) return;
    if (_readsBelowQt) {
      switch (_sending->readPeer()) {
        case TcpSending::PeerState::open:
          break;
        case TcpSending::PeerState::closed:
          _onClosed();
          return;
        case TcpSending::PeerState::reset:
          _fail(QStringLiteral("Printer %1:%2 reset the connection without printing the ticket.")
                    .arg(_host)
                    .arg(_port));
          return;
        case TcpSending::PeerState::failed:
          _fail(QStringLiteral("Printer %1:%2: the connection failed.").arg(_host).arg(_port));
          return;
      }
    }
    if (_phase == Phase::draining) {
      const std::optional<int64_t> left = _sending->unacknowledgedBytes();
      // Where the system cannot tell, all that is left is to wait for the printer's close.
      if (!left || *left == 0) _onAcknowledged();
    }
    // Below Qt nothing signals the printer's close: it is looked for as the acknowledgements.
    if (_phase == Phase::draining || _readsBelowQt) {
      _poll.start(_pollEvery);
      _pollEvery = std::min(_pollEvery * 2, kPollMax);
    }
  }

  void _onAcknowledged() {
    _phase = Phase::lingering;
    _acknowledged = true;
    // The printer holds every byte: an ordinary close from now on, so that it reads them all.
    _sending->resetOnClose(false);
    _timer.start(_timings.linger);
    if (_acknowledgedCall) _acknowledgedCall();
  }

  // The printer closed in order: a success only when it had acknowledged every byte.
  void _onClosed() {
    if (_phase == Phase::finished) return;
    if (_phase == Phase::draining || _phase == Phase::lingering) {
      const std::optional<int64_t> left = _sending->unacknowledgedBytes();
      if ((left && *left == 0) || (!left && _acknowledged)) {
        _succeed();
        return;
      }
    }
    _fail(QStringLiteral("The printer closed the connection before taking the whole ticket."));
  }

  void _onError(QAbstractSocket::SocketError e) {
    if (_phase == Phase::finished) return;
    if (e == QAbstractSocket::RemoteHostClosedError) {
      _onClosed();
      return;
    }
    _fail(QStringLiteral("Printer %1:%2: %3").arg(_host).arg(_port).arg(_socket.errorString()));
  }

  void _onTimeout() {
    switch (_phase) {
      case Phase::connecting:
        _fail(QStringLiteral("Printer %1:%2 did not answer in time.").arg(_host).arg(_port));
        return;
      case Phase::lingering:
        _succeed();
        return;
      default:
        _fail(QStringLiteral("Printer %1:%2 stopped taking the ticket.").arg(_host).arg(_port));
        return;
    }
  }

  void _succeed() { _finish(std::nullopt); }
  void _fail(const QString& message) { _finish(message); }

  void _finish(std::optional<QString> error) {
    if (_phase == Phase::finished) return;
    const bool acknowledged = !error;
    _phase = Phase::finished;
    _error = std::move(error);
    _timer.stop();
    _poll.stop();
    _socket.disconnect(this);
    // Every byte taken: an orderly close (what the printer sent was read). Otherwise there is
    // nothing left to protect.
    if (acknowledged) {
      if (_readsBelowQt) _sending->readPeer();
      _socket.close();
    } else {
      _socket.abort();
    }
    _sending.reset();
    // Resumed from the event loop, never inside a socket signal: the caller deletes this job.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [resume = _resume] { resume(); }, Qt::QueuedConnection);
  }

  QString _host;
  int _port;
  QByteArray _bytes;
  DeliveryTimings _timings;
  std::function<void()> _acknowledgedCall;
  QTcpSocket _socket{this};
  QTimer _timer{this};
  QTimer _poll{this};
  std::unique_ptr<TcpSending> _sending;
  std::chrono::milliseconds _pollEvery = kPollStart;
  Phase _phase = Phase::connecting;
  bool _acknowledged = false;
  bool _readsBelowQt = false;
  std::optional<QString> _error;
  std::function<void()> _resume;
};

struct TcpJobAwaiter {
  TcpPrintJob* job;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> caller) {
    job->start([caller] { caller.resume(); });
  }
  void await_resume() const noexcept {}
};

template <class T>
QFuture<T> _onWorker(std::function<T()> fn) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, fn = std::move(fn)] {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
      } else {
        promise->addResult(fn());
      }
    } catch (const std::exception& e) {
      promise->setException(std::make_exception_ptr(DeliveryError(std::string(e.what()))));
    } catch (...) {
      promise->setException(std::make_exception_ptr(DeliveryError(std::string("spooler"))));
    }
    promise->finish();
  });
  return future;
}

}  // namespace

QCoro::Task<> sendOverTcp(QString host, int port, QByteArray bytes, DeliveryTimings timings,
                          std::function<void()> acknowledged) {
  if (host.trimmed().isEmpty()) throw DeliveryError(QStringLiteral("No printer host."));
  if (port < 1 || port > 65535) throw DeliveryError(QStringLiteral("No valid printer port."));
  std::unique_ptr<TcpPrintJob, DeleteLater> job(
      new TcpPrintJob(std::move(host), port, std::move(bytes), timings, std::move(acknowledged)));
  TcpJobAwaiter wait{job.get()};
  co_await wait;
  if (job->error()) throw DeliveryError(*job->error());
}

SpoolerAccess SpoolerAccess::system() { return {&RawSpooler::listPrinters, &RawSpooler::printRaw}; }

QCoro::Task<QStringList> listSpoolerPrinters(SpoolerAccess spooler) {
  QFuture<QStringList> future = _onWorker<QStringList>(spooler.listPrinters);
  QStringList names = co_await future;
  co_return names;
}

QCoro::Task<> printOnSpooler(SpoolerAccess spooler, QString name, QByteArray bytes) {
  QFuture<bool> future = _onWorker<bool>([spooler, name, bytes] {
    spooler.printRaw(name, bytes);
    return true;
  });
  co_await future;
}

}  // namespace corvanta
