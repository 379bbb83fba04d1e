/*
 * Works on a duplicate of Qt's descriptor through Linux socket calls. Both descriptors refer to
 * one socket, so a half-close or linger setting made through either applies to the connection,
 * while closing the duplicate leaves Qt's open.
 */
#include "platform/tcp_sending.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta {

TcpSending::TcpSending(qintptr descriptor)
    // Close-on-exec: a program the till starts must not hold the printer's connection open.
    : _descriptor(descriptor >= 0 ? ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0) : -1),
      _borrowed(descriptor) {}

TcpSending::~TcpSending() {
  if (_descriptor >= 0) ::close(static_cast<int>(_descriptor));
}

bool TcpSending::shutdownSending() {
  const qintptr fd = _descriptor >= 0 ? _descriptor : _borrowed;
  return fd >= 0 && ::shutdown(static_cast<int>(fd), SHUT_WR) == 0;
}

std::optional<int64_t> TcpSending::unacknowledgedBytes() const {
  int queued = 0;
  if (_descriptor < 0 || ::ioctl(static_cast<int>(_descriptor), SIOCOUTQ, &queued) != 0) {
    return std::nullopt;
  }
  return queued;
}

bool TcpSending::resetOnClose(bool on) {
  const qintptr fd = _descriptor >= 0 ? _descriptor : _borrowed;
  // Linger on with a timeout of zero turns the last close into a reset; {0, 0} restores the
  // ordinary close.
  const linger option{on ? 1 : 0, 0};
  return fd >= 0 &&
         ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0;
}

TcpSending::PeerState TcpSending::readPeer() {
  if (_descriptor < 0) return PeerState::failed;
  char dropped[4096];
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(_descriptor), dropped, sizeof dropped, MSG_DONTWAIT);
    // Data may hide the end of the stream behind it, so reading goes on until recv reports the
    // end, an empty queue or an error.
    if (n > 0) continue;
    if (n == 0) return PeerState::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PeerState::open;
    return errno == ECONNRESET ? PeerState::reset : PeerState::failed;
  }
}

}  // namespace corvanta
