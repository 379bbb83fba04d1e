#include "platform/tcp_sending.h"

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

}  // namespace corvanta
