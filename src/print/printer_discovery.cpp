/*
 * Looks for printers in two ways and returns both as one list of records. Paired Bluetooth devices
 * come from the bridge's JSON answer; network printers come from turning the machine's own IPv4
 * addresses into candidate hosts and opening a TCP connection to each. A ProbeSocket starts its
 * attempt in its constructor and settles once, so callers check done() before they wait for its
 * signal. Failures of the bridge or of the interface listing shorten the result instead of
 * reaching the caller.
 */
#include "print/printer_discovery.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include "print/printer_bridge.h"

namespace corvanta {

namespace {

// Stands in when the options give no interfaceAddresses. IPv6 addresses are returned too;
// candidateHosts drops one such as 2001:db8::5 because it does not split into four dotted parts.
QStringList _systemAddresses() {
  QStringList out;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    if (nic.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.isLoopback() || ip.isLinkLocal()) continue;
      out.append(ip.toString());
    }
  }
  return out;
}

// Absent and null give an empty text, and a value of another kind gives its JSON text, so the
// number 42 reads as "42".
QString _text(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

// Ends at the socket's first outcome: connected, an error, or the time-out.
class ProbeSocket : public QObject {
  Q_OBJECT

 public:
  // The signals are connected and the timer started before connectToHost, so an outcome reported
  // during that call is not missed. The host is parsed as a literal address, which keeps name
  // lookups out of the time limit.
  ProbeSocket(const QString& host, quint16 port, std::chrono::milliseconds limit) {
    connect(&_socket, &QTcpSocket::connected, this, [this] { _finish(true); });
    connect(&_socket, &QTcpSocket::errorOccurred, this, [this] { _finish(false); });
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] { _finish(false); });
    _timer.start(limit);
    _socket.connectToHost(QHostAddress(host), port);
  }
  bool done() const { return _done; }
  bool connected() const { return _connected; }

 Q_SIGNALS:
  void finished();

 private:
  // The first outcome wins and later calls return at once. The signal goes out last, when both
  // flags are final and the socket is closed, so a waiter resumed by it reads the settled result
  // and no member is touched afterwards.
  void _finish(bool connected) {
    if (_done) return;
    _done = true;
    _connected = connected;
    _timer.stop();
    // Detached before the abort, so that closing the socket cannot report a second outcome here.
    _socket.disconnect(this);
    _socket.abort();
    Q_EMIT finished();
  }

  QTcpSocket _socket;
  QTimer _timer;
  bool _done = false;
  bool _connected = false;
};

}  // namespace

Json DiscoveredPrinter::toJson() const {
  Json out = Json::object();
  out["type"] = type.toStdString();
  out["name"] = name.toStdString();
  if (host) out["host"] = host->toStdString();
  if (port) out["port"] = *port;
  if (address) out["address"] = address->toStdString();
  out["source"] = source.toStdString();
  return out;
}

// Fills the two gaps the options may leave, so the methods below use the bridge and the address
// source without testing them.
PrinterDiscovery::PrinterDiscovery(PrinterDiscoveryOptions options) : _options(std::move(options)) {
  if (!_options.bridge) _options.bridge = std::make_shared<PrinterBridge>();
  if (!_options.interfaceAddresses) _options.interfaceAddresses = &_systemAddresses;
}

PrinterDiscovery::~PrinterDiscovery() = default;

std::vector<DiscoveredPrinter> PrinterDiscovery::readBridgeList(const Json& answer) {
  std::vector<DiscoveredPrinter> out;
  if (!answer.is_array()) return out;
  for (const Json& item : answer) {
    if (!item.is_object()) continue;
    const QString name = _text(item, "name");
    const QString address = _text(item, "address");
    // The address is what identifies a paired printer, so an entry without one is dropped, while a
    // missing name is replaced by the address.
    if (address.isEmpty()) continue;
    out.push_back(DiscoveredPrinter{QStringLiteral("bluetooth"), name.isEmpty() ? address : name,
                                    std::nullopt, std::nullopt, address, QStringLiteral("paired")});
  }
  return out;
}

QStringList PrinterDiscovery::candidateHosts(const QStringList& addresses) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& address : addresses) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) continue;
    if (address.startsWith(QLatin1String("169.254.")) || address == QLatin1String("127.0.0.1")) {
      continue;
    }
    const QString prefix = parts.mid(0, 3).join(QLatin1Char('.'));
    bool ok = false;
    int own = parts[3].toInt(&ok, 10);
    if (!ok) own = 0;
    for (int i = 1; i <= 254; ++i) {
      if (i == own) continue;
      const QString host = prefix + QLatin1Char('.') + QString::number(i);
      if (seen.contains(host)) continue;
      seen.insert(host);
      out.append(host);
    }
  }
  return out;
}

QCoro::Task<std::vector<DiscoveredPrinter>> PrinterDiscovery::discover() {
  std::vector<DiscoveredPrinter> out;
  try {
    auto listing = _options.bridge->listBluetoothPrinters();
    const Json answer = co_await listing;
    // Assigned only once the whole answer is read, so a failure leaves the list empty for the
    // network printers.
    out = readBridgeList(answer);
  } catch (...) {
    // No channel, or no Bluetooth: the network printers alone.
  }
  auto scan = _scanNetwork();
  std::vector<DiscoveredPrinter> network = co_await scan;
  out.insert(out.end(), network.begin(), network.end());
  co_return out;
}

QCoro::Task<std::vector<DiscoveredPrinter>> PrinterDiscovery::bluetoothPrinters() {
  try {
    auto permission = _options.bridge->requestBluetoothPermission();
    // The request's result is not looked at: only an exception prevents the listing, and it ends
    // in an empty list.
    co_await permission;
    auto listing = _options.bridge->listBluetoothPrinters();
    const Json answer = co_await listing;
    co_return readBridgeList(answer);
  } catch (...) {
    co_return std::vector<DiscoveredPrinter>{};
  }
}

QCoro::Task<std::vector<DiscoveredPrinter>> PrinterDiscovery::_scanNetwork() {
  QStringList addresses;
  try {
    addresses = _options.interfaceAddresses();
  } catch (...) {
    co_return std::vector<DiscoveredPrinter>{};
  }
  const QStringList candidates = candidateHosts(addresses);
  std::vector<DiscoveredPrinter> out;
  for (qsizetype start = 0; start < candidates.size(); start += kBatchSize) {
    const qsizetype end = std::min<qsizetype>(start + kBatchSize, candidates.size());
    // Creating the probes starts them, so up to 32 run side by side and a batch lasts as long as
    // its slowest one. 253 candidates make 8 batches, the last with 29 hosts.
    std::vector<std::unique_ptr<ProbeSocket>> batch;
    for (qsizetype i = start; i < end; ++i) {
      batch.push_back(
          std::make_unique<ProbeSocket>(candidates[i], _options.probePort, _options.probeTimeout));
    }
    for (auto& probe : batch) {
      // A probe may settle while an earlier one is awaited. Its signal has then already gone out,
      // and waiting for it would never end.
      if (!probe->done()) {
        auto finished = qCoro(probe.get(), &ProbeSocket::finished);
        co_await finished;
      }
    }
    // Read by index after the whole batch has settled, so printers are listed in candidate order,
    // not in the order they answered.
    for (qsizetype i = start; i < end; ++i) {
      if (!batch[static_cast<size_t>(i - start)]->connected()) continue;
      out.push_back(DiscoveredPrinter{QStringLiteral("network"), candidates[i], candidates[i],
                                      int(_options.probePort), std::nullopt,
                                      QStringLiteral("scan")});
    }
  }
  co_return out;
}

// The host is taken by value and the socket lives in the coroutine's frame, so both last through
// the wait.
QCoro::Task<std::optional<QString>> PrinterDiscovery::_probe(QString host) {
  ProbeSocket probe(host, _options.probePort, _options.probeTimeout);
  if (!probe.done()) {
    auto finished = qCoro(&probe, &ProbeSocket::finished);
    co_await finished;
  }
  if (probe.connected()) co_return host;
  co_return std::nullopt;
}

}  // namespace corvanta

#include "printer_discovery.moc"
