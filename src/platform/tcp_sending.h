#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace corvanta {

// What Qt does not offer on a connected TCP socket's sending side: a half-close, how much of
// what was written the peer has not acknowledged yet, and how the peer ended the connection
// (Qt reports an orderly close and a reset alike). It holds its own reference to the socket, so
// that it can go on once Qt has let go of its descriptor.
class TcpSending {
 public:
  explicit TcpSending(qintptr descriptor);
  ~TcpSending();
  TcpSending(const TcpSending&) = delete;
  TcpSending& operator=(const TcpSending&) = delete;

  // Whether the system gave a reference of our own: without one, reading stays with Qt and
  // the peer's end is not known here.
  bool ownsReference() const { return _descriptor >= 0; }

  // Sends FIN: the peer reads the end of the data while the socket still reads its answers.
  bool shutdownSending();
  // Bytes (and the FIN) still waiting for the peer's acknowledgement; nothing when the system
  // cannot tell.
  std::optional<int64_t> unacknowledgedBytes() const;

  // On: the last close of the socket, a crash of the process included, resets the connection
  // and drops what was not sent yet, instead of sending it later behind the till's back.
  // Off: an ordinary close, which lets the peer read everything.
  bool resetOnClose(bool on);

  enum class PeerState {
    open,    // nothing more to read for now (what the peer sent was read and dropped)
    closed,  // the peer ended its side in order
    reset,   // the peer reset the connection: what it had not read is lost
    failed   // another error of the connection
  };
  // Reads and drops what the peer sent, without waiting, until there is nothing to read or the
  // connection ended. Only with a reference of our own.
  PeerState readPeer();

 private:
  qintptr _descriptor = -1;  // our own reference, -1 when the system gave none
  qintptr _borrowed = -1;    // Qt's, valid while Qt keeps the socket open
};

}  // namespace corvanta
