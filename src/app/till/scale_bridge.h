#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

// One reading of the weighing-scale bridge.
struct ScaleReading {
  double weight = 0;
  QString unit;
  QString status;
  // "1.500 kg (ok)": three decimals, a blank, the unit, the status in parentheses.
  QString label;
};

// The bridge's answer when it is a JSON object, else nothing. A weight that is neither a number
// nor a text holding a decimal number, or that is not finite, reads 0; a missing unit or status
// reads as the empty text. Never fails.
std::optional<ScaleReading> parseScaleReply(const Json& reply);

// Polls "<bridge URL>/weight" while the till is open, on its own HTTP client. One request at a
// time: a tick while one runs is skipped, and a request is given up after `limit` in all, so a
// bridge that hangs never piles requests up.
class ScaleBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxReplyBytes = 64 * 1024;
  static constexpr const char* kUnavailable = "indisponible";

  explicit ScaleBridge(QString bridgeUrl,
                       std::chrono::milliseconds interval = std::chrono::seconds(1),
                       std::chrono::milliseconds limit = std::chrono::seconds(2),
                       QObject* parent = nullptr);
  ~ScaleBridge() override;

  void start();
  void stop();
  bool isPolling() const { return _inFlight; }

  // "—" until the first answer, then the last reading's label or "indisponible".
  const QString& label() const { return _label; }
  // The last weight read; kept when a later poll fails.
  double weight() const { return _weight; }
  // The unit of the last reading ("" when the bridge gave none).
  const QString& unit() const { return _unit; }
  // Whether the last poll gave a reading.
  bool lastPollSucceeded() const { return _lastOk; }
  // The weight a sale may use: only while the last poll succeeded.
  std::optional<double> usableWeight() const;

  // One poll, as a tick runs it.
  QCoro::Task<> poll();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<std::optional<QByteArray>> _fetch();

  QString _url;
  std::chrono::milliseconds _limit;
  // Shared with a request in flight, so a bridge closed meanwhile never deletes its reply.
  std::shared_ptr<QNetworkAccessManager> _client;
  QTimer _timer;
  bool _inFlight = false;
  QString _label = QStringLiteral("—");
  double _weight = 0;
  QString _unit;
  bool _lastOk = false;
};

}  // namespace corvanta
