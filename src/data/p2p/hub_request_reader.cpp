#include "data/p2p/hub_request_reader.h"

#include <QUrl>
#include <limits>

namespace corvanta {

namespace {

// Non-negative decimal without sign or blanks; a length too long to hold saturates.
bool _parseLength(const QByteArray& text, qint64& out) {
  if (text.isEmpty()) return false;
  qint64 v = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v > (std::numeric_limits<qint64>::max() - 9) / 10 ? std::numeric_limits<qint64>::max()
                                                          : v * 10 + (ch - '0');
  }
  out = v;
  return true;
}

bool _parseChunkSize(QByteArray line, qint64& out) {
  const qsizetype ext = line.indexOf(';');
  if (ext >= 0) line.truncate(ext);
  line = line.trimmed();
  if (line.isEmpty() || line.size() > 15) return false;
  bool ok = false;
  out = line.toLongLong(&ok, 16);
  return ok && out >= 0;
}

}  // namespace

QList<QByteArray> HubRequest::headerValues(const QByteArray& lowerName) const {
  QList<QByteArray> values;
  for (const auto& [name, value] : headers) {
    if (name == lowerName) values.push_back(value);
  }
  return values;
}

HubRequestReader::State HubRequestReader::feed(const QByteArray& bytes) {
  if (_state != State::incomplete) return _state;
  _buffer.append(bytes);
  _state = _step();
  return _state;
}

HubRequestReader::State HubRequestReader::finish() {
  if (_state != State::incomplete) return _state;
  _state = _phase == Phase::toClose ? State::complete : State::malformed;
  return _state;
}

HubRequestReader::State HubRequestReader::_step() {
  for (;;) {
    switch (_phase) {
      case Phase::head: {
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
          return _buffer.size() > kMaxHeaderBytes ? State::malformed : State::incomplete;
        }
        if (end > kMaxHeaderBytes) return State::malformed;
        const QByteArray head = _buffer.left(end);
        _buffer.remove(0, end + 4);
        if (const State s = _parseHead(head); s != State::incomplete) return s;
        break;
      }
      case Phase::body: {
        const qint64 take = std::min<qint64>(_remaining, _buffer.size());
        _request.body.append(_buffer.constData(), take);
        _buffer.remove(0, take);
        _remaining -= take;
        if (_remaining > 0) return State::incomplete;
        _phase = Phase::done;
        break;
      }
      case Phase::toClose:
        if (_buffer.size() > _maxBody - _request.body.size()) return State::tooLarge;
        _request.body.append(_buffer);
        _buffer.clear();
        return State::incomplete;
      case Phase::chunkSize: {
        const qsizetype eol = _buffer.indexOf("\r\n");
        if (eol < 0) return _buffer.size() > 1024 ? State::malformed : State::incomplete;
        qint64 size = 0;
        if (!_parseChunkSize(_buffer.left(eol), size)) return State::malformed;
        _buffer.remove(0, eol + 2);
        if (size > _maxBody - _request.body.size()) return State::tooLarge;
        _remaining = size;
        _phase = size == 0 ? Phase::trailers : Phase::chunkData;
        break;
      }
      case Phase::chunkData: {
        const qint64 take = std::min<qint64>(_remaining, _buffer.size());
        _request.body.append(_buffer.constData(), take);
        _buffer.remove(0, take);
        _remaining -= take;
        if (_remaining > 0) return State::incomplete;
        _phase = Phase::chunkDataEnd;
        break;
      }
      case Phase::chunkDataEnd:
        if (_buffer.size() < 2) return State::incomplete;
        if (!_buffer.startsWith("\r\n")) return State::malformed;
        _buffer.remove(0, 2);
        _phase = Phase::chunkSize;
        break;
      case Phase::trailers: {
        // Trailer fields are read past and dropped; an empty line ends the message.
        const qsizetype eol = _buffer.indexOf("\r\n");
        if (eol < 0) {
          return _buffer.size() > kMaxHeaderBytes ? State::malformed : State::incomplete;
        }
        _buffer.remove(0, eol + 2);
        if (eol == 0) _phase = Phase::done;
        break;
      }
      case Phase::done:
        return State::complete;
    }
  }
}

HubRequestReader::State HubRequestReader::_parseHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  if (!_parseStartLine(lines.front().trimmed())) return State::malformed;

  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return State::malformed;
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) return State::malformed;
    _request.headers.push_back({name.toLower(), line.mid(colon + 1).trimmed()});
  }

  const QList<QByteArray> encodings = _request.headerValues("transfer-encoding");
  const QList<QByteArray> lengths = _request.headerValues("content-length");
  if (!encodings.isEmpty()) {
    // Both framings at once is how requests are smuggled.
    if (!lengths.isEmpty() || encodings.size() != 1 || encodings[0].toLower() != "chunked") {
      return State::malformed;
    }
    _phase = Phase::chunkSize;
    return State::incomplete;
  }
  qint64 length = 0;
  if (!lengths.isEmpty()) {
    for (const QByteArray& text : lengths) {
      qint64 v = 0;
      if (!_parseLength(text, v)) return State::malformed;
      if (&text != &lengths.front() && v != length) return State::malformed;
      length = v;
    }
    if (length > _maxBody) return State::tooLarge;
  } else if (_kind == Kind::answer) {
    _phase = Phase::toClose;
    return State::incomplete;
  }
  _remaining = length;
  _phase = Phase::body;
  return State::incomplete;
}

bool HubRequestReader::_parseStartLine(const QByteArray& line) {
  if (_kind == Kind::answer) {
    // "HTTP/1.1 200 OK": the reason may hold blanks, or be missing.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3) return false;
    bool ok = false;
    _request.status = parts[1].toInt(&ok);
    return ok && _request.status >= 100 && _request.status <= 999;
  }
  const QList<QByteArray> requestLine = line.split(' ');
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) return false;
  _request.method = requestLine[0];
  QByteArray target = requestLine[1];
  if (target.startsWith("http://") || target.startsWith("https://")) {
    target = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) target = "/";
  }
  if (!target.startsWith('/') || _request.method.isEmpty()) return false;
  qsizetype cut = target.indexOf('?');
  if (const qsizetype hash = target.indexOf('#'); hash >= 0 && (cut < 0 || hash < cut)) cut = hash;
  _request.path = cut >= 0 ? target.left(cut) : target;
  return true;
}

}  // namespace corvanta
