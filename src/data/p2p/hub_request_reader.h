#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace corvanta {

// One HTTP/1.1 request as the hub received it, or a hub's answer as the till received it.
struct HubRequest {
  QByteArray method;
  QByteArray path;                                   // the target's path, without query or fragment
  int status = 0;                                    // of an answer
  QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased, values trimmed
  QByteArray body;

  QList<QByteArray> headerValues(const QByteArray& lowerName) const;
};

// Reads one request (or one answer) from the bytes of a connection as they arrive: start line,
// headers, then a body framed by Content-Length or chunked; an answer without either runs to
// the close. A head past its limits (bytes, lines; trailers count against them) is refused as
// soon as it is, and so is a body above the limit, as soon as its size is known, before the
// rest arrives. Each byte is looked at a bounded number of times, however it is split.
class HubRequestReader {
 public:
  enum class State { incomplete, complete, tooLarge, malformed };
  enum class Kind { request, answer };

  static constexpr qsizetype kMaxHeaderBytes = 32 * 1024;
  // Header lines of a head (a till's request has 7, a hub's answer 5), trailer lines included.
  static constexpr qsizetype kMaxHeaderLines = 64;
  // A chunk's size line, extension included.
  static constexpr qsizetype kMaxChunkLineBytes = 1024;

  explicit HubRequestReader(qint64 maxBody, Kind kind = Kind::request)
      : _maxBody(maxBody), _kind(kind) {}

  // Takes the next bytes; once the state is no longer incomplete, further bytes are ignored.
  State feed(const QByteArray& bytes);
  // The other side closed: an answer read to the close is complete, anything else cut short.
  State finish();
  State state() const { return _state; }
  // The request line and headers are in `request()`, the body perhaps not yet.
  bool headRead() const { return _phase != Phase::head; }
  const HubRequest& request() const { return _request; }

 private:
  enum class Phase { head, body, toClose, chunkSize, chunkData, chunkDataEnd, trailers, done };
  State _parseHead(const QByteArray& head);
  bool _parseStartLine(const QByteArray& line);
  State _step();
  // Looks on for the head's end (its offset in `end`, else -1), counting its lines; false once
  // there are more than a head may hold.
  bool _scanHead(qsizetype& end);

  qint64 _maxBody;
  Kind _kind;
  State _state = State::incomplete;
  Phase _phase = Phase::head;
  QByteArray _buffer;
  qsizetype _at = 0;       // where the bytes not read yet start in `_buffer`
  qsizetype _scanned = 0;  // of the head: how far `_buffer` has been looked at
  qsizetype _lines = 0;    // line ends of the head so far, then its header and trailer lines
  qsizetype _framing = 0;  // bytes of the head and the trailers
  qint64 _remaining = 0;   // of the body or the current chunk
  HubRequest _request;
};

}  // namespace corvanta
