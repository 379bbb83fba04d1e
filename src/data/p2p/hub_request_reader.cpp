#include "data/p2p/hub_request_reader.h"

#include <QUrl>
#include <algorithm>
#include <cstring>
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

int _hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Hex digits and nothing before them (no sign, no "0x", no blank), then at most blanks before
// an extension, which is dropped.
bool _parseChunkSize(QByteArrayView line, qint64& out) {
  qint64 v = 0;
  qsizetype digits = 0;
  for (; digits < line.size(); ++digits) {
    const int d = _hexDigit(line[digits]);
    if (d < 0) break;
    if (digits == 15) return false;  // past any size a limit lets through
    v = v * 16 + d;
  }
  if (digits == 0) return false;
  qsizetype rest = digits;
  while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
  if (rest < line.size() && line[rest] != ';') return false;
  out = v;
  return true;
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
  // What earlier steps read goes once a turn, not at each line: every step stays linear.
  if (_at > 0) {
    _buffer.remove(0, _at);
    _scanned = std::max<qsizetype>(0, _scanned - _at);
    _at = 0;
  }
  _buffer.append(bytes);
  _state = _step();
  return _state;
}

HubRequestReader::State HubRequestReader::finish() {
  if (_state != State::incomplete) return _state;
  _state = _phase == Phase::toClose ? State::complete : State::malformed;
  return _state;
}

bool HubRequestReader::_scanHead(qsizetype& end) {
  // One look at each byte, line end to line end, from where the last piece stopped: a head of
  // thousands of lines is given up at the first one past the limit, before its end arrives.
  const char* data = _buffer.constData();
  const qsizetype size = _buffer.size();
  end = -1;
  while (_scanned < size) {
    const void* found = std::memchr(data + _scanned, '\n', size_t(size - _scanned));
    if (!found) {
      _scanned = size;
      break;
    }
    const qsizetype at = static_cast<const char*>(found) - data;
    _scanned = at + 1;
    if (at - _at >= 3 && data[at - 1] == '\r' && data[at - 2] == '\n' && data[at - 3] == '\r') {
      end = at - 3;
      return true;
    }
    // The start line's end, then one for each header line.
    if (++_lines > kMaxHeaderLines + 1) return false;
  }
  return true;
}

HubRequestReader::State HubRequestReader::_step() {
  for (;;) {
    const qsizetype unread = _buffer.size() - _at;
    switch (_phase) {
      case Phase::head: {
        qsizetype end = -1;
        if (!_scanHead(end)) return State::malformed;
        // Three bytes of the end may be there without the fourth.
        if (end < 0) return unread > kMaxHeaderBytes + 3 ? State::malformed : State::incomplete;
        if (end - _at > kMaxHeaderBytes) return State::malformed;
        const QByteArray head = _buffer.mid(_at, end - _at);
        _framing = end + 4 - _at;
        _at = end + 4;
        if (const State s = _parseHead(head); s != State::incomplete) return s;
        break;
      }
      case Phase::body: {
        const qint64 take = std::min<qint64>(_remaining, unread);
        _request.body.append(_buffer.constData() + _at, take);
        _at += take;
        _remaining -= take;
        if (_remaining > 0) return State::incomplete;
        _phase = Phase::done;
        break;
      }
      case Phase::toClose:
        if (unread > _maxBody - _request.body.size()) return State::tooLarge;
        _request.body.append(_buffer.constData() + _at, unread);
        _at = _buffer.size();
        return State::incomplete;
      case Phase::chunkSize: {
        // A size line, extension included, is short, however it arrives.
        const qsizetype eol = _buffer.indexOf("\r\n", _at);
        // The line's own CR may be there without its LF yet.
        if (eol < 0) return unread > kMaxChunkLineBytes + 1 ? State::malformed : State::incomplete;
        if (eol - _at > kMaxChunkLineBytes) return State::malformed;
        qint64 size = 0;
        if (!_parseChunkSize(QByteArrayView(_buffer).sliced(_at, eol - _at), size)) {
          return State::malformed;
        }
        _at = eol + 2;
        if (size > _maxBody - _request.body.size()) return State::tooLarge;
        _remaining = size;
        _phase = size == 0 ? Phase::trailers : Phase::chunkData;
        break;
      }
      case Phase::chunkData: {
        const qint64 take = std::min<qint64>(_remaining, unread);
        _request.body.append(_buffer.constData() + _at, take);
        _at += take;
        _remaining -= take;
        if (_remaining > 0) return State::incomplete;
        _phase = Phase::chunkDataEnd;
        break;
      }
      case Phase::chunkDataEnd:
        if (unread < 2) return State::incomplete;
        if (_buffer.at(_at) != '\r' || _buffer.at(_at + 1) != '\n') return State::malformed;
        _at += 2;
        _phase = Phase::chunkSize;
        break;
      case Phase::trailers: {
        // Trailer fields are read past and dropped; they count against the head's limits, so
        // trailers without end are refused as a head without end is. An empty line ends them.
        const qsizetype eol = _buffer.indexOf("\r\n", _at);
        if (eol < 0) {
          return _framing + unread > kMaxHeaderBytes ? State::malformed : State::incomplete;
        }
        _framing += eol + 2 - _at;
        if (_framing > kMaxHeaderBytes) return State::malformed;
        const bool last = eol == _at;
        _at = eol + 2;
        if (last) {
          _phase = Phase::done;
        } else if (++_lines > kMaxHeaderLines) {
          return State::malformed;
        }
        break;
      }
      case Phase::done:
        return State::complete;
    }
  }
}

HubRequestReader::State HubRequestReader::_parseHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  _lines = lines.size() - 1;
  if (_lines > kMaxHeaderLines) return State::malformed;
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
    // "HTTP/1.1 200 OK": the reason may hold blanks, or be missing. A final answer only: the
    // till sends no Expect and switches no protocol, so an interim one (1xx) is no hub's.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3) return false;
    bool ok = false;
    _request.status = parts[1].toInt(&ok);
    return ok && _request.status >= 200 && _request.status <= 599;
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
