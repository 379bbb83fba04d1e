#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "data/p2p/p2p_seal.h"

namespace corvanta::test {

// A host on the link, served from a thread of its own so that the till's event loop is measured
// alone: it answers with a status line and then header lines without end, as fast as the other
// side takes them, or one at each pace. Given the salon's seal it is a hub holding the secret: it
// proves itself at the challenge and floods only its answer to the push.
class EndlessHeadHost {
 public:
  static constexpr qint64 kHubTime = 1900000000;

  // `pace`: the wait between two header lines; none, as fast as they are taken.
  explicit EndlessHeadHost(QString address, std::optional<P2PSeal> seal = std::nullopt,
                           QString uuid = {},
                           std::chrono::milliseconds pace = std::chrono::milliseconds(0));
  ~EndlessHeadHost();
  EndlessHeadHost(const EndlessHeadHost&) = delete;
  EndlessHeadHost& operator=(const EndlessHeadHost&) = delete;

  quint16 port() const { return _port; }
  QString address() const { return _address; }
  // Connections flooded, and the longest time from a connection's accept to its cut.
  int floods() const { return _floods; }
  std::chrono::milliseconds longestFlood() const { return std::chrono::milliseconds(_longestMs); }

 private:
  void _serve();
  void _answer(int fd);

  QString _address;
  std::optional<P2PSeal> _seal;
  QString _uuid;
  std::chrono::milliseconds _pace;
  int _listener = -1;
  quint16 _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<int> _floods{0};
  std::atomic<qint64> _longestMs{0};
  std::thread _thread;
};

}  // namespace corvanta::test
