#include "core/json_text.h"

#include <QThreadPool>
#include <charconv>
#include <memory>

#include <limits>

namespace corvanta {

std::optional<Json> parseJson(const QString& text) {
  Json value = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parseBoundedJson(const QByteArray& bytes) {
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (!jsonNestingWithin(first, last)) return std::nullopt;
  Json value = Json::parse(first, last, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
