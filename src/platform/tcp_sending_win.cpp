#include "platform/tcp_sending.h"

// SIO_TCP_INFO needs Windows 10 1703; on older systems the call fails and the count is unknown.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
// After <winsock2.h>, whose types it uses.
#include <mstcpip.h>

namespace corvanta {

namespace {

// A second reference to the same socket, so that the count can be read after Qt has closed its
// own; none when Winsock refuses.
qintptr _duplicate(qintptr descriptor) {
  if (descriptor < 0) return -1;
  WSAPROTOCOL_INFOW protocol{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(descriptor), GetCurrentProcessId(), &protocol) != 0) {
    return -1;
  }
  const SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                 &protocol, 0, WSA_FLAG_OVERLAPPED);
  return copy == INVALID_SOCKET ? -1 : static_cast<qintptr>(copy);
}

}  // namespace

TcpSending::TcpSending(qintptr descriptor)
    : _descriptor(_duplicate(descriptor)), _borrowed(descriptor) {}

TcpSending::~TcpSending() {
  if (_descriptor >= 0) ::closesocket(static_cast<SOCKET>(_descriptor));
}

bool TcpSending::shutdownSending() {
  const qintptr socket = _descriptor >= 0 ? _descriptor : _borrowed;
  return socket >= 0 && ::shutdown(static_cast<SOCKET>(socket), SD_SEND) == 0;
}

bool TcpSending::resetOnClose(bool on) {
  const qintptr socket = _descriptor >= 0 ? _descriptor : _borrowed;
  const linger option{static_cast<u_short>(on ? 1 : 0), 0};
  return socket >= 0 && ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
                                     reinterpret_cast<const char*>(&option), sizeof option) == 0;
}

TcpSending::PeerState TcpSending::readPeer() {
  if (_descriptor < 0) return PeerState::failed;
  const SOCKET socket = static_cast<SOCKET>(_descriptor);
  char dropped[4096];
  for (;;) {
    // Asked first, so that the call never waits whatever mode the copy is in.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval now{0, 0};
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready == 0) return PeerState::open;
    if (ready == SOCKET_ERROR) return PeerState::failed;
    const int n = ::recv(socket, dropped, sizeof dropped, 0);
    if (n > 0) continue;
    if (n == 0) return PeerState::closed;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return PeerState::open;
    return error == WSAECONNRESET ? PeerState::reset : PeerState::failed;
  }
}

std::optional<int64_t> TcpSending::unacknowledgedBytes() const {
  if (_descriptor < 0) return std::nullopt;
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(_descriptor), SIO_TCP_INFO, &version, sizeof version, &info,
               sizeof info, &returned, nullptr, nullptr) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(info.BytesInFlight);
}

}  // namespace corvanta
