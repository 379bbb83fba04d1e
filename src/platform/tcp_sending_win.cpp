#include "platform/tcp_sending.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

namespace corvanta {

// Winsock has no plain count of unacknowledged bytes and no cheap second reference: the
// descriptor is borrowed, and the sender relies on the printer's close.
TcpSending::TcpSending(qintptr descriptor) : _descriptor(descriptor) {}

TcpSending::~TcpSending() = default;

bool TcpSending::shutdownSending() {
  return _descriptor >= 0 && ::shutdown(static_cast<SOCKET>(_descriptor), SD_SEND) == 0;
}

std::optional<int64_t> TcpSending::unacknowledgedBytes() const { return std::nullopt; }

}  // namespace corvanta
