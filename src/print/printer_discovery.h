#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_text.h"

namespace corvanta {

class PrinterBridge;

// One printer found by a search: a paired Bluetooth printer or a network printer that answered.
struct DiscoveredPrinter {
  QString type;  // "bluetooth" or "network"
  QString name;
  std::optional<QString> host;
  std::optional<int> port;
  std::optional<QString> address;
  QString source;  // "paired" or "scan"

  // type, name, host, port, address, source; the absent ones left out.
  Json toJson() const;
  bool operator==(const DiscoveredPrinter&) const = default;
};

struct PrinterDiscoveryOptions {
  std::shared_ptr<PrinterBridge> bridge;  // none: the built-in channel without a handler
  // The IPv4 and IPv6 addresses of the interfaces, loopback and link-local interfaces left out,
  // in the system's order; may throw. None: the machine's interfaces.
  std::function<QStringList()> interfaceAddresses;
  quint16 probePort = 9100;
  std::chrono::milliseconds probeTimeout{350};
};

// Printers the staff can pick on the printer settings page. Keeps nothing between calls.
// The network search tries `probePort` on every other host of each local IPv4 /24, 32 hosts
// at a time; nothing is ever sent to a host that answers.
class PrinterDiscovery {
 public:
  explicit PrinterDiscovery(PrinterDiscoveryOptions options = {});
  virtual ~PrinterDiscovery();

  // The paired Bluetooth printers, then the network printers. Never fails.
  virtual QCoro::Task<std::vector<DiscoveredPrinter>> discover();
  // The paired Bluetooth printers, after asking for the permission. Never fails.
  virtual QCoro::Task<std::vector<DiscoveredPrinter>> bluetoothPrinters();

  QCoro::Task<std::vector<DiscoveredPrinter>> _scanNetwork();
  // The host when a connection to it succeeds within the time-out; closed at once.
  QCoro::Task<std::optional<QString>> _probe(QString host);

  // The printers of the bridge's answer: maps with a non-empty address, in order.
  static std::vector<DiscoveredPrinter> readBridgeList(const Json& answer);
  // The hosts to probe for these interface addresses, each once, in first-insertion order.
  static QStringList candidateHosts(const QStringList& addresses);

  static constexpr int kBatchSize = 32;

 private:
  PrinterDiscoveryOptions _options;
};

}  // namespace corvanta
