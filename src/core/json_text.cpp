#include "core/json_text.h"

#include <QThreadPool>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace corvanta {

namespace {

// Objects up to this size look their keys up one by one; larger ones through a hash table.
constexpr size_t kScannedMembers = 16;

// Builds the value bottom up: an object's members are gathered as they come and made into the
// object once it closes, each key looked up once.
class LinearBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return _put(Json(nullptr)); }
  bool boolean(bool value) { return _put(Json(value)); }
  bool number_integer(number_integer_t value) { return _put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return _put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return _put(Json(value)); }
  bool string(string_t& value) { return _put(Json(std::move(value))); }
  bool binary(binary_t& value) { return _put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    _frames.emplace_back();
    _frames.back().isObject = true;
    return true;
  }
  bool key(string_t& key) {
    _frames.back().key = std::move(key);
    return true;
  }
  bool end_object() {
    Frame frame = std::move(_frames.back());
    _frames.pop_back();
    return _put(objectOfMembers(std::move(frame.members)));
  }
  bool start_array(std::size_t) {
    _frames.emplace_back();
    return true;
  }
  bool end_array() {
    Json list = Json::array();
    list.get_ref<Json::array_t&>() = std::move(_frames.back().elements);
    _frames.pop_back();
    return _put(std::move(list));
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& error) {
    // A number past a double's range comes as out_of_range; to every reader it is a text that
    // does not parse, as the library's non-throwing parse treats it.
    if constexpr (std::is_same_v<Exception, Json::parse_error>) {
      throw error;
    } else {
      throw Json::parse_error::create(101, position, error.what(), nullptr);
    }
  }

  Json result;

 private:
  struct Frame {
    bool isObject = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    Json::array_t elements;
  };

  bool _put(Json value) {
    if (_frames.empty()) {
      result = std::move(value);
    } else if (Frame& top = _frames.back(); top.isObject) {
      top.members.emplace_back(std::move(top.key), std::move(value));
    } else {
      top.elements.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> _frames;
};

// The library's own reading, building nothing: depth counted, the one member asked for kept.
// For what the quick scan below leaves to it.
class ObjectTextCheck {
 public:
  ObjectTextCheck(const char* key, std::optional<std::string>* member, int limit)
      : _key(key), _member(member), _limit(limit) {}

  bool null() { return _scalar(); }
  bool boolean(bool) { return _scalar(); }
  bool number_integer(Json::number_integer_t) { return _scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return _scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return _scalar(); }
  bool binary(Json::binary_t&) { return false; }
  bool string(Json::string_t& value) {
    if (_depth == 0) return false;
    if (_atKey) *_member = std::move(value);
    _atKey = false;
    return true;
  }
  bool start_object(std::size_t) { return _open(); }
  bool key(Json::string_t& name) {
    _atKey = _depth == 1 && _key && _member && name == _key;
    return true;
  }
  bool end_object() {
    --_depth;
    return true;
  }
  // Only inside the object: a list at the top is another kind of value.
  bool start_array(std::size_t) { return _depth > 0 && _open(); }
  bool end_array() {
    --_depth;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool _scalar() {
    if (_atKey) _member->reset();
    _atKey = false;
    return _depth > 0;
  }
  bool _open() {
    if (_atKey) _member->reset();
    _atKey = false;
    return ++_depth <= _limit;
  }

  const char* _key;
  std::optional<std::string>* _member;
  int _limit;
  int _depth = 0;
  bool _atKey = false;
};

// One pass over the text by the JSON grammar, as the library reads it (UTF-8 and surrogate pairs
// checked), many times faster than its reading: a push checks every payload it sends. A number
// with an exponent, or of more than 300 characters, leaves the text to the library, which
// decides whether it lies within a double's range.
class ObjectTextScan {
 public:
  enum Verdict { refused, taken, unsure };

  ObjectTextScan(std::string_view text, const char* key, std::optional<std::string>* member,
                 int limit)
      : _p(text.data()),
        _end(text.data() + text.size()),
        _key(key),
        _member(member),
        _limit(limit) {}

  Verdict run() {
    _blanks();
    if (_p == _end || *_p != '{' || !_object(1)) return refused;
    _blanks();
    if (_p != _end) return refused;
    return _unsure ? unsure : taken;
  }

 private:
  void _blanks() {
    while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }
  bool _take(char c) {
    if (_p == _end || *_p != c) return false;
    ++_p;
    return true;
  }

  // At its '{'.
  bool _object(int depth) {
    if (depth > _limit) return false;
    ++_p;
    _blanks();
    if (_take('}')) return true;
    for (;;) {
      const char* name = _p;
      if (!_string()) return false;
      const bool asked = depth == 1 && _member && _key && _named(name, _p);
      _blanks();
      if (!_take(':')) return false;
      _blanks();
      const char* value = _p;
      if (!_value(depth)) return false;
      if (asked) {
        _member->reset();
        if (*value == '"') *_member = _text(value, _p);
      }
      _blanks();
      if (_take('}')) return true;
      if (!_take(',')) return false;
      _blanks();
    }
  }
  // At its '['.
  bool _array(int depth) {
    if (depth > _limit) return false;
    ++_p;
    _blanks();
    if (_take(']')) return true;
    for (;;) {
      if (!_value(depth)) return false;
      _blanks();
      if (_take(']')) return true;
      if (!_take(',')) return false;
      _blanks();
    }
  }
  // Within a container at `depth`.
  bool _value(int depth) {
    if (_p == _end) return false;
    switch (*_p) {
      case '{':
        return _object(depth + 1);
      case '[':
        return _array(depth + 1);
      case '"':
        return _string();
      case 't':
        return _word("true");
      case 'f':
        return _word("false");
      case 'n':
        return _word("null");
      default:
        return _number();
    }
  }
  bool _word(std::string_view word) {
    if (std::string_view(_p, std::min<size_t>(word.size(), _end - _p)) != word) return false;
    _p += word.size();
    return true;
  }
  bool _digits() {
    const char* from = _p;
    while (_p != _end && *_p >= '0' && *_p <= '9') ++_p;
    return _p != from;
  }
  bool _number() {
    const char* from = _p;
    _take('-');
    if (_p == _end || *_p < '0' || *_p > '9') return false;
    // No leading zero: "01" ends the number after its "0", and the text is refused there.
    if (!_take('0')) _digits();
    if (_take('.') && !_digits()) return false;
    if (_p != _end && (*_p == 'e' || *_p == 'E')) {
      ++_p;
      if (!_take('+')) _take('-');
      if (!_digits()) return false;
      _unsure = true;
    }
    if (_p - from > 300) _unsure = true;
    return true;
  }
  // At its opening quote; past its closing one.
  bool _string() {
    if (!_take('"')) return false;
    while (_p != _end) {
      const auto c = static_cast<unsigned char>(*_p);
      if (c == '"') {
        ++_p;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!_escape()) return false;
      } else if (c >= 0x80) {
        if (!_utf8()) return false;
      } else {
        ++_p;
      }
    }
    return false;
  }
  // The code unit of "\uXXXX" at `_p`, moved past; -1 when it is none.
  int _unit() {
    if (_end - _p < 6 || _p[0] != '\\' || _p[1] != 'u') return -1;
    int unit = 0;
    for (int i = 2; i < 6; ++i) {
      const char h = _p[i];
      const int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      unit = unit * 16 + d;
    }
    _p += 6;
    return unit;
  }
  bool _escape() {
    if (_end - _p < 2) return false;
    switch (_p[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        _p += 2;
        return true;
      case 'u': {
        const int unit = _unit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        const int low = _unit();
        return low >= 0xDC00 && low <= 0xDFFF;
      }
      default:
        return false;
    }
  }
  // A well-formed UTF-8 sequence at `_p`, moved past.
  bool _utf8() {
    const auto at = [this](ptrdiff_t i) {
      return _end - _p > i ? static_cast<unsigned char>(_p[i]) : 0u;
    };
    const unsigned lead = at(0);
    unsigned low = 0x80, high = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (int i = 1; i <= more; ++i) {
      const unsigned c = at(i);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
    }
    _p += more + 1;
    return true;
  }
  // The text of the string token between `from` and `to`, quotes included: as it is, unless it
  // holds escapes, which the library reads (should it refuse one, the text is left to it).
  std::optional<std::string> _text(const char* from, const char* to) {
    const std::string_view token(from + 1, static_cast<size_t>(to - from - 2));
    if (token.find('\\') == std::string_view::npos) return std::string(token);
    try {
      return Json::parse(from, to).get<std::string>();
    } catch (const Json::exception&) {
      _unsure = true;
      return std::nullopt;
    }
  }
  bool _named(const char* from, const char* to) {
    const std::string_view token(from + 1, static_cast<size_t>(to - from - 2));
    if (token.find('\\') == std::string_view::npos) return token == _key;
    return _text(from, to) == std::optional<std::string>(_key);
  }

  const char* _p;
  const char* _end;
  const char* _key;
  std::optional<std::string>* _member;
  int _limit;
  bool _unsure = false;
};

}  // namespace

bool isJsonObjectText(std::string_view text, const char* key, std::optional<std::string>* member,
                      int limit) {
  if (member) member->reset();
  const ObjectTextScan::Verdict verdict = ObjectTextScan(text, key, member, limit).run();
  if (verdict != ObjectTextScan::unsure) return verdict == ObjectTextScan::taken;
  if (member) member->reset();
  // Past the blanks it is an object: no byte order mark, which the library would skip.
  ObjectTextCheck check(key, member, limit);
  return Json::sax_parse(text.begin(), text.end(), &check);
}

Json objectOfMembers(std::vector<std::pair<std::string, Json>> members) {
  Json object = Json::object();
  auto& map = object.get_ref<Json::object_t&>();
  // Room for all of them up front: the keys stay where they are while the table points at them.
  map.reserve(members.size());
  if (members.size() <= kScannedMembers) {
    for (auto& [key, value] : members) {
      const auto same = std::find_if(
          map.begin(), map.end(), [&key = key](const auto& member) { return member.first == key; });
      if (same != map.end()) {
        same->second = std::move(value);
      } else {
        map.emplace_back(std::move(key), std::move(value));
      }
    }
    return object;
  }
  std::unordered_map<std::string_view, size_t> places;
  places.reserve(members.size());
  for (auto& [key, value] : members) {
    const auto place = places.find(key);
    if (place != places.end()) {
      (map.begin() + static_cast<std::ptrdiff_t>(place->second))->second = std::move(value);
      continue;
    }
    map.emplace_back(std::move(key), std::move(value));
    places.emplace(map.back().first, map.size() - 1);
  }
  return object;
}

Json parseJsonLinear(const char* first, const char* last) {
  LinearBuilder builder;
  Json::sax_parse(first, last, &builder);
  return std::move(builder.result);
}

std::optional<Json> parseJson(const QString& text) {
  const std::string bytes = text.toStdString();
  try {
    return parseJsonLinear(bytes.data(), bytes.data() + bytes.size());
  } catch (const Json::parse_error&) {
    return std::nullopt;
  }
}

std::optional<Json> parseBoundedJson(const QByteArray& bytes) {
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (!jsonNestingWithin(first, last)) return std::nullopt;
  try {
    return parseJsonLinear(first, last);
  } catch (const Json::parse_error&) {
    return std::nullopt;
  }
}

std::optional<int64_t> jsonInt64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

bool jsonNestingWithin(const char* first, const char* last, int limit) {
  int depth = 0;
  bool inString = false;
  for (const char* c = first; c != last; ++c) {
    if (inString) {
      if (*c == '\\' && c + 1 != last) {
        ++c;
      } else if (*c == '"') {
        inString = false;
      }
    } else if (*c == '"') {
      inString = true;
    } else if (*c == '[' || *c == '{') {
      if (++depth > limit) return false;
    } else if (*c == ']' || *c == '}') {
      --depth;
    }
  }
  return true;
}

QString jsonText(const Json& value) { return QString::fromStdString(value.dump()); }

void appendJsonString(std::string& out, const QString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const QByteArray bytes = text.toUtf8();
  out.push_back('"');
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void appendJsonInteger(std::string& out, int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void appendJsonInteger(std::string& out, const std::optional<int64_t>& n) {
  if (n) {
    appendJsonInteger(out, *n);
  } else {
    out += "null";
  }
}

void appendJsonString(std::string& out, const std::optional<QString>& text) {
  if (text) {
    appendJsonString(out, *text);
  } else {
    out += "null";
  }
}

void releaseInBackground(Json value) {
  if (!value.is_structured() || value.empty()) return;
  auto held = std::make_shared<Json>(std::move(value));
  QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}

}  // namespace corvanta
