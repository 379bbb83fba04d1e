#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvanta {

class SettingsRepository;

// The scanner's five settings as the scanner page shows them.
struct ScannerSettings {
  bool enabled = false;
  QString brand = QStringLiteral("hid_generic");
  QString mode = QStringLiteral("usb");
  QString port;
  QString bridgeUrl;

  // Stops, with the defaults, as soon as `stillShown` (when given) says the page has gone.
  static QCoro::Task<ScannerSettings> load(SettingsRepository& settings,
                                           std::function<bool()> stillShown = {});
};

// The last code a scanner bridge reports, asked for every second while the bridge is in use.
// A tick is skipped while a poll runs; each poll has a limit for the whole request and a size
// limit, and only http and https addresses are asked.
class ScannerBridgePoller : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
  static constexpr int kMaxAnswerNesting = 16;
  static inline const QString kUnavailable = QStringLiteral("indisponible");

  explicit ScannerBridgePoller(QObject* parent = nullptr);
  ~ScannerBridgePoller() override;

  void setEnabled(bool on) { _enabled = on; }
  void setMode(const QString& mode) { _mode = mode; }
  void setBridgeUrl(const QString& url) { _url = url.trimmed(); }
  void setInterval(std::chrono::milliseconds interval) { _timer.setInterval(interval); }
  // The whole request's limit, from its start to its last byte.
  void setRequestLimit(std::chrono::milliseconds limit) { _limit = limit; }

  // Restarts the ticks.
  void start();
  void stop();
  const QString& lastCode() const { return _lastCode; }
  bool polling() const { return _inFlight; }
  // One poll now, unless one runs or the bridge is not in use.
  void pollOnce();

  // The address asked: the bridge's address, trimmed, then "/scan"; none when the bridge is not
  // in use or the address is not http or https.
  static std::optional<QString> scanAddress(bool enabled, const QString& mode, const QString& url);
  // The code of an answer, or none when it leaves the last code as it was; an answer nested
  // deeper than kMaxAnswerNesting reads as unavailable.
  static std::optional<QString> codeOf(const QByteArray& body);

 Q_SIGNALS:
  void lastCodeChanged(const QString& code);
  void pollEnded();

 private:
  void _poll(const QString& address);
  void _setCode(const QString& code);

  QTimer _timer;
  std::chrono::milliseconds _limit{2000};
  bool _enabled = false;
  QString _mode = QStringLiteral("usb");
  QString _url;
  QString _lastCode = QStringLiteral("—");
  bool _inFlight = false;
  std::unique_ptr<QNetworkAccessManager> _client;
  QPointer<QNetworkReply> _reply;
};

// The serial ports a scanner may use: /dev/ttyUSB0..9 then /dev/ttyACM0..9 under `folder`.
QStringList scannerPortCandidates(const QString& folder = QStringLiteral("/dev"));
// The candidates that exist, never opened.
QStringList existingScannerPorts(const QString& folder = QStringLiteral("/dev"));
// "Ports testés: a, b" with up to four ports, or "Ports testés: aucun".
QString scannerPortsMessage(const QStringList& existing);

}  // namespace corvanta
