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

}  // namespace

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
