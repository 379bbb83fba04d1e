/*
 * Turns members of parsed JSON into plain C++ values, strictly or leniently. The value readers of
 * JsonFields look a member up through find(), which treats missing and null alike, then check its
 * type and convert it. The free functions hold the number rules and answer nullopt for what they
 * refuse; strict readers turn that into an exception through fail(), lenient ones pass it on. A
 * nested reader points to its parent for wording errors, so the parent must outlive it.
 */
#include "core/json_read.h"

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/money.h"
#include "core/time_text.h"

namespace corvanta {

namespace {

// Static, because a JsonFields keeps a pointer to it; a temporary would dangle.
const Json& _emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// Beyond the 64-bit range a conversion is undefined.
bool _fits(double d) {
  // The upper bound is exclusive: 2^63 is a double, but the largest int64_t is one less and would
  // round up to it.
  return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

// Expects an integer value. One above the int64_t maximum is held unsigned, and a plain
// get<int64_t>() would wrap it to a negative number.
std::optional<int64_t> _integerLiteral(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return v.get<int64_t>();
}

}  // namespace

std::optional<int64_t> lenientInteger(const Json& value) {
  // Integers skip the double below, which would turn 9007199254740993 into 9007199254740992.
  if (value.is_number_integer()) return _integerLiteral(value);
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.get<double>());
  if (!_fits(d)) return std::nullopt;
  return static_cast<int64_t>(d);
}

std::optional<int64_t> lenientCents(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double amount = value.get<double>();
  // What toCents would refuse is nothing here.
  const double cents = std::round(amount * 100.0);
  // The product can overflow to infinity even for a finite amount, as 1e307 does.
  if (!std::isfinite(cents) || std::fabs(cents) > static_cast<double>(kMaxCents)) {
    return std::nullopt;
  }
  return toCents(amount);
}

std::optional<int64_t> staffIdOf(const Json& staff) {
  if (!staff.is_object()) return std::nullopt;
  const Json* id = presentMember(staff, "id");
  return id ? staffIdValue(*id) : std::nullopt;
}

std::optional<int64_t> staffIdValue(const Json& id) {
  if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<int64_t>();
  if (id.is_number_unsigned() && id.get<uint64_t>() <= uint64_t(INT64_MAX)) {
    return id.get<int64_t>();
  }
  if (id.is_number_float()) {
    const double value = id.get<double>();
    // The bound lies just under 2^53, below which doubles hold whole numbers exactly: 7.0 gives 7,
    // while 7.5 and 1e16 give nothing.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
      return static_cast<int64_t>(value);
    }
  }
  return std::nullopt;
}

JsonFields::JsonFields(const Json& object, const char* kind, int64_t index,
                       const JsonFields* parent)
    : _object(object.is_object() ? &object : &_emptyObject()),
      _isObject(object.is_object()),
      _kind(kind),
      _index(index),
      _parent(parent) {}

bool JsonFields::has(const char* key) const { return _object->contains(key); }

const Json* JsonFields::find(const char* key) const {
  const auto it = _object->find(key);
  if (it == _object->end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* JsonFields::list(const char* key) const {
  const Json* v = find(key);
  if (v && !v->is_array()) fail(key, "a list");
  return v;
}

JsonFields JsonFields::object(const char* key, const char* kind) const {
  const Json* v = find(key);
  // The index -1 keeps a number out of the nested name.
  return JsonFields(v ? *v : _emptyObject(), kind, -1, this);
}

int64_t JsonFields::integer(const char* key) const {
  const std::optional<int64_t> v = integerOrNull(key);
  // Empty here means missing or null only; a wrong type or range has already thrown.
  if (!v) fail(key, "an integer");
  return *v;
}

std::optional<int64_t> JsonFields::integerOrNull(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // 7.0 is stored as a float and so fails here, though truncated() accepts it.
  if (!v->is_number_integer()) fail(key, "an integer");
  const std::optional<int64_t> n = _integerLiteral(*v);
  if (!n) fail(key, "an integer in range");
  return n;
}

std::optional<int64_t> JsonFields::truncated(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) fail(key, "a number");
  // Qualified because the member of the same name hides the free function.
  const std::optional<int64_t> n = corvanta::lenientInteger(*v);
  if (!n) fail(key, "a number in range");
  return n;
}

std::optional<int64_t> JsonFields::lenientInteger(const char* key) const {
  const Json* v = find(key);
  return v ? corvanta::lenientInteger(*v) : std::nullopt;
}

std::optional<QString> JsonFields::text(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(key, "a text");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> JsonFields::flag(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, "true or false");
  return v->get<bool>();
}

std::optional<int64_t> JsonFields::cents(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) fail(key, "a number");
  const std::optional<int64_t> c = corvanta::lenientCents(*v);
  if (!c) fail(key, "an amount in range");
  return c;
}

std::optional<int64_t> JsonFields::lenientCents(const char* key) const {
  const Json* v = find(key);
  return v ? corvanta::lenientCents(*v) : std::nullopt;
}

// A member that is not a string still throws, through text().
std::optional<QDateTime> JsonFields::time(const char* key) const {
  const std::optional<QString> t = text(key);
  return t ? parseIsoTime(*t) : std::nullopt;
}

QString JsonFields::jsonText(const char* key, const char* otherwise) const {
  const Json* v = find(key);
  // A string member keeps its JSON quotes and escapes.
  return v ? corvanta::jsonText(*v) : QString::fromLatin1(otherwise);
}

std::optional<QString> JsonFields::jsonTextOrNull(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  return corvanta::jsonText(*v);
}

QString JsonFields::_name() const {
  QString name = QString::fromLatin1(_kind);
  if (_index >= 0) name += QLatin1Char(' ') + QString::number(_index);
  // Outermost name first, each level joined by a comma.
  return _parent ? _parent->_name() + QStringLiteral(", ") + name : name;
}

// `expected` completes the sentence, as in: item 3: "id" is not an integer.
void JsonFields::fail(const char* key, const char* expected) const {
  throw InvalidDataException(
      QStringLiteral("%1: \"%2\" is not %3")
          .arg(_name(), QString::fromLatin1(key), QString::fromLatin1(expected)));
}

}  // namespace corvanta
