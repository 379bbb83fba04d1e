#include "platform/tcp_sending.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta {

TcpSending::TcpSending(qintptr descriptor)
    : _descriptor(descriptor >= 0 ? ::dup(static_cast<int>(descriptor)) : -1) {}

TcpSending::~TcpSending() {
  if (_descriptor >= 0) ::close(static_cast<int>(_descriptor));
}

bool TcpSending::shutdownSending() {
  return _descriptor >= 0 && ::shutdown(static_cast<int>(_descriptor), SHUT_WR) == 0;
}

std::optional<int64_t> TcpSending::unacknowledgedBytes() const {
  int queued = 0;
  if (_descriptor < 0 || ::ioctl(static_cast<int>(_descriptor), SIOCOUTQ, &queued) != 0) {
    return std::nullopt;
  }
  return queued;
}

}  // namespace corvanta
