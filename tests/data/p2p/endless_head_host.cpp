/*
 * Listens on a port the system picks and answers one connection at a time on its own thread. After
 * reading the request head it either proves itself to a ping, when it has a seal, or sends header
 * lines until the other side cuts the connection or the host is destroyed. The stop flag and the
 * two flood figures are atomics because the thread and the test share them; the other members are
 * set before the thread starts.
 */
#include "endless_head_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/json_text.h"

namespace corvanta::test {

namespace {

// The head of the request, or what came before the other side stopped.
QByteArray readHead(int fd) {
  QByteArray head;
  char buffer[4096];
  while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
    pollfd p{fd, POLLIN, 0};
    // The 2 seconds bound one wait, not the whole head: they start again after any bytes that
    // arrive. On a timeout or a close the caller gets what was read so far.
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, n);
  }
  return head;
}

QByteArray headerOf(const QByteArray& head, const QByteArray& name) {
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype at = 0;
  while (at < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the test process.
    const ssize_t n = send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
  }
  return true;
}

}  // namespace

EndlessHeadHost::EndlessHeadHost(QString address, std::optional<P2PSeal> seal, QString uuid,
                                 std::chrono::milliseconds pace)
    : _address(std::move(address)), _seal(std::move(seal)), _uuid(std::move(uuid)), _pace(pace) {
  _listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, _address.toLatin1().constData(), &at.sin_addr);
  socklen_t length = sizeof at;
  if (bind(_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(_listener, 16) != 0 ||
      getsockname(_listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    ADD_FAILURE() << "cannot listen on " << _address.toStdString();
    return;
  }
  // The bind asked for port 0, so the real port is known only from getsockname. It must be stored
  // before the thread starts, as the proof uses it.
  _port = ntohs(at.sin_port);
  _thread = std::thread([this] { _serve(); });
}

EndlessHeadHost::~EndlessHeadHost() {
  _stop = true;
  // The thread still polls the listener until it sees the stop flag, so it is joined before the
  // socket is closed.
  if (_thread.joinable()) _thread.join();
  if (_listener >= 0) close(_listener);
}

void EndlessHeadHost::_serve() {
  while (!_stop) {
    pollfd p{_listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(_listener, nullptr, nullptr);
    if (fd < 0) continue;
    _answer(fd);
    close(fd);
  }
}

void EndlessHeadHost::_answer(int fd) {
  const auto accepted = std::chrono::steady_clock::now();
  const QByteArray head = readHead(fd);
  if (_seal && head.startsWith("GET /p2p/ping")) {
    const auto challenge =
        P2PSeal::decode(headerOf(head, P2PSeal::kChallengeHeader), P2PSeal::kChallengeBytes);
    if (!challenge) return;
    const P2PSeal::Dialled here{_address, _port};
    const Json ping{
        {"uuid", utf8(_uuid)},
        {"name", "Caisse"},
        {"role", "hub"},
        {"port", _port},
        {"time", kHubTime},
        {"proof", P2PSeal::encode(_seal->proof(*challenge, _uuid, here, kHubTime)).toStdString()}};
    const QByteArray body = QByteArray::fromStdString(ping.dump());
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return;
  }
  // Never blocked for long, so a stop is seen.
  timeval wait{0, 100 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  QByteArray lines;
  // With a pace, one line goes out per round. Without one, 1024 lines are joined into a block of
  // about 25 KB, so that the flood is not slowed by a system call for each short line.
  for (int i = 0; i < (_pace.count() ? 1 : 1024); ++i) {
    lines += "X-Padding-" + QByteArray::number(i) + ": aaaaaaaa\r\n";
  }
  bool open = sendAll(fd, "HTTP/1.1 200 OK\r\n");
  while (open && !_stop) {
    const ssize_t n = send(fd, lines.constData(), size_t(lines.size()), MSG_NOSIGNAL);
    // A send that timed out means only that the other side is not reading at the moment, so the
    // connection still counts as open. Other errors are taken as the cut.
    open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    if (_pace.count()) std::this_thread::sleep_for(_pace);
  }
  // A flood ended by the destructor was not cut by the other side, so it is not counted or timed.
  if (_stop) return;
  ++_floods;
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - accepted)
                        .count();
  qint64 longest = _longestMs;
  // Keeps the maximum: a failed exchange reloads longest with the stored value, and the loop ends
  // once that is at least ms. With 40 stored, a flood of 30 ms changes nothing.
  while (ms > longest && !_longestMs.compare_exchange_weak(longest, ms)) {
  }
}

}  // namespace corvanta::test
