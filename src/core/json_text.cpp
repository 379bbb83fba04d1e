#include "core/json_text.h"

namespace corvanta {

std::optional<Json> parseJson(const QString& text) {
  Json value = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

QString jsonText(const Json& value) { return QString::fromStdString(value.dump()); }

}  // namespace corvanta
