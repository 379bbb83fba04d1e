#include "core/json_text.h"

#include <QThreadPool>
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

void releaseInBackground(Json value) {
  if (!value.is_structured() || value.empty()) return;
  auto held = std::make_shared<Json>(std::move(value));
  QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}

}  // namespace corvanta
