#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// Null when absent.
template <typename T>
Json jsonOrNull(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, QString>) {
    return utf8(*v);
  } else {
    return *v;
  }
}

// An empty object with room for `members` keys. Growing an ordered object copies its members
// (their keys are const), nested values included: size it up front when writing large ones.
inline Json objectWithRoom(size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// The member, or a null value when it is missing or `object` is not an object.
inline const Json& memberOrNull(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// An object's member, or nullptr when it is absent or null.
inline const Json* presentMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The value as a 64-bit signed integer; nothing when it is not an integer or lies outside that
// range (a large unsigned number would otherwise wrap to another id).
std::optional<int64_t> jsonInt64(const Json& value);

// JSON from outside nested deeper than this is refused before it is parsed: the library copies,
// compares and writes nested values recursively, so a deep enough value overflows the stack.
inline constexpr int kMaxJsonNesting = 512;
// Whether no list or object in the text lies deeper than `limit`; brackets inside strings do not
// count. Malformed text is not judged here: the parser refuses it.
bool jsonNestingWithin(const char* first, const char* last, int limit = kMaxJsonNesting);

// Whether the text is one JSON object nested no deeper than `limit`, as parseJson would read it
// (but for a leading byte order mark, which it skips, and a NUL, where it stops reading), without
// building it: one pass over the
// text, so that it may be spliced as it is into a larger text. With `key`, `member` gets the
// value of the object's own member of that name when it is a text (the last one, as parseJson
// keeps it), none otherwise.
bool isJsonObjectText(std::string_view text, const char* key = nullptr,
                      std::optional<std::string>* member = nullptr, int limit = kMaxJsonNesting);

// Frees a large value on a pool thread: freeing a whole catalogue takes milliseconds.
void releaseInBackground(Json value);

// Json::parse in time linear in the text, with the same result (a repeated key keeps its first
// place and takes the last value) and the same parse_error on malformed text. The library's own
// parse looks up every key of an object among those before it, which a text of many keys turns
// quadratic. Nesting is not bounded here: the caller checks it first.
Json parseJsonLinear(const char* first, const char* last);
// An object of these members in this order, built in linear time; a repeated key keeps its
// first place and takes the last value.
Json objectOfMembers(std::vector<std::pair<std::string, Json>> members);

// Parses stored JSON text; malformed text gives nothing, never an error.
std::optional<Json> parseJson(const QString& text);
// Parses JSON bytes from outside; malformed or too deeply nested text gives nothing.
std::optional<Json> parseBoundedJson(const QByteArray& bytes);
// Compact JSON text.
QString jsonText(const Json& value);

// Pieces of compact JSON text written straight from values, as jsonText would write them, for
// texts written often enough that building the tree first is the cost.
void appendJsonString(std::string& out, const QString& text);
void appendJsonInteger(std::string& out, int64_t n);
// The number, or null when absent.
void appendJsonInteger(std::string& out, const std::optional<int64_t>& n);
// The text, or null when absent.
void appendJsonString(std::string& out, const std::optional<QString>& text);

}  // namespace corvanta
