#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace corvanta {

// One HTTP/1.1 request as the hub received it.
struct HubRequest {
  QByteArray method;
  QByteArray path;                                   // the target's path, without query or fragment
  QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased, values trimmed
  QByteArray body;

  QList<QByteArray> headerValues(const QByteArray& lowerName) const;
};

// Reads one request from the bytes of a connection as they arrive: request line, headers, then
// a body framed by Content-Length or chunked. A body above the limit is refused as soon as
// its size is known, before the rest arrives.
class HubRequestReader {
 public:
  enum class State { incomplete, complete, tooLarge, malformed };

  static constexpr qsizetype kMaxHeaderBytes = 32 * 1024;

  explicit HubRequestReader(qint64 maxBody) : _maxBody(maxBody) {}

  // Takes the next bytes; once the state is no longer incomplete, further bytes are ignored.
  State feed(const QByteArray& bytes);
  State state() const { return _state; }
  // The request line and headers are in `request()`, the body perhaps not yet.
  bool headRead() const { return _phase != Phase::head; }
  const HubRequest& request() const { return _request; }

 private:
  enum class Phase { head, body, chunkSize, chunkData, chunkDataEnd, trailers, done };
  State _parseHead(const QByteArray& head);
  State _step();

  qint64 _maxBody;
  State _state = State::incomplete;
  Phase _phase = Phase::head;
  QByteArray _buffer;
  qint64 _remaining = 0;  // of the body or the current chunk
  HubRequest _request;
};

}  // namespace corvanta
