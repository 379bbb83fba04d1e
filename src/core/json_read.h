#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

// The server's JSON, read member by member. A missing or null member gives nothing (the caller
// picks the default); a value of another type than the one expected throws
// InvalidDataException naming the object and the member, never the value. The lenient readers
// give nothing instead of failing.
class JsonFields {
 public:
  // `object` must outlive the reader; a value that is not an object reads as empty. `kind` and
  // `index` name the object in errors ("item 3"); `parent` prefixes its own name.
  JsonFields(const Json& object, const char* kind, int64_t index = -1,
             const JsonFields* parent = nullptr);

  bool isObject() const { return _isObject; }
  // Present, null included.
  bool has(const char* key) const;
  // Present and not null.
  const Json* find(const char* key) const;
  // A list, or nothing when missing or null.
  const Json* list(const char* key) const;
  // The member when it is an object, else an empty object.
  JsonFields object(const char* key, const char* kind) const;

  // An integer literal (no fraction, no exponent); missing or null fails too.
  int64_t integer(const char* key) const;
  // An integer literal, or nothing.
  std::optional<int64_t> integerOrNull(const char* key) const;
  // Any number, truncated toward zero.
  std::optional<int64_t> truncated(const char* key) const;
  // A number truncated toward zero; anything else gives nothing.
  std::optional<int64_t> lenientInteger(const char* key) const;
  std::optional<QString> text(const char* key) const;
  std::optional<bool> flag(const char* key) const;
  // A decimal amount as cents, halves away from zero.
  std::optional<int64_t> cents(const char* key) const;
  std::optional<int64_t> lenientCents(const char* key) const;
  // ISO-8601 text; text that cannot be read as a time gives nothing.
  std::optional<QDateTime> time(const char* key) const;
  // The member as compact JSON text, `otherwise` when missing or null.
  QString jsonText(const char* key, const char* otherwise) const;
  std::optional<QString> jsonTextOrNull(const char* key) const;

  [[noreturn]] void fail(const char* key, const char* expected) const;

 private:
  QString _name() const;

  const Json* _object;
  bool _isObject;
  const char* _kind;
  int64_t _index;
  const JsonFields* _parent;
};

// The id of a staff map: its "id" when that is a whole number (7 or 7.0, never "7"). The one
// reading of it for the session, the cart, the idle gate and the sync pass.
std::optional<int64_t> staffIdOf(const Json& staff);
// A staff id value read by the same rule (whole numbers, 5.0 included).
std::optional<int64_t> staffIdValue(const Json& id);

// A JSON number truncated toward zero; anything else, or a number beyond 64 bits, is nothing.
std::optional<int64_t> lenientInteger(const Json& value);
// A JSON number as cents, halves away from zero; anything else, or an amount beyond kMaxCents,
// is nothing.
std::optional<int64_t> lenientCents(const Json& value);

}  // namespace corvanta
