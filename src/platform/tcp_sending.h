#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace corvanta {

// What Qt does not offer on a connected TCP socket's sending side: a half-close, and how much
// of what was written the peer has not acknowledged yet. It holds its own reference to the
// socket, so that the count can still be read after Qt has closed its descriptor on the peer's
// close or reset.
class TcpSending {
 public:
  explicit TcpSending(qintptr descriptor);
  ~TcpSending();
  TcpSending(const TcpSending&) = delete;
  TcpSending& operator=(const TcpSending&) = delete;

  // Sends FIN: the peer reads the end of the data while the socket still reads its answers.
  bool shutdownSending();
  // Bytes (and the FIN) still waiting for the peer's acknowledgement; nothing when the system
  // cannot tell.
  std::optional<int64_t> unacknowledgedBytes() const;

 private:
  qintptr _descriptor = -1;  // our own reference, -1 when the system gave none
  qintptr _borrowed = -1;    // Qt's, valid while Qt keeps the socket open
};

}  // namespace corvanta
