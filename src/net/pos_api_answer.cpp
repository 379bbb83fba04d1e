/*
 * Turns a raw response body into a JSON value, then lets one reader take from it what its call
 * needs. A body passes the nesting check before any parser runs, and the parser is chosen by size.
 * The readers share one pattern: requiredMap or mapOrEmpty moves the map out, then _keyOf picks
 * one key and checks its type. Shape errors are thrown with the call's name in front, while
 * serverMessage gives none instead.
 */
#include "net/pos_api_answer.h"

#include <QThread>
#include <algorithm>

#include "core/errors.h"
#include "core/json_pieces.h"
#include "core/json_text.h"

namespace corvanta {

namespace {

// Compared with the trimmed size: 262144 bytes or more take the threaded parser, one byte less the
// linear one.
constexpr qsizetype kPiecesBytes = 256 * 1024;

// Between 1 and 4 threads: a 16-core machine gives 4.
int _parseThreads() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

}  // namespace

PosApiAnswer PosApiAnswer::decode(const QByteArray& body, QString where) {
  const QByteArray text = body.trimmed();
  if (text.isEmpty()) return PosApiAnswer(std::nullopt, std::move(where));
  if (!jsonNestingWithin(text.constBegin(), text.constEnd())) {
    throw InvalidDataException(where + QStringLiteral(": the answer is nested too deeply"));
  }
  try {
    // A whole catalogue or a day of orders: its long lists are parsed on several threads.
    Json answer = text.size() >= kPiecesBytes
                      ? parseJsonInPieces(text.constBegin(), text.constEnd(), _parseThreads())
                      : parseJsonLinear(text.constBegin(), text.constEnd());
    if (answer.is_null()) return PosApiAnswer(std::nullopt, std::move(where));
    // `where` is moved only in the return statements, so the catch below can still name the call
    // when parsing throws.
    return PosApiAnswer(std::move(answer), std::move(where));
  } catch (const Json::exception&) {
    throw InvalidDataException(where + QStringLiteral(": the answer is not JSON"));
  }
}

JsonListText PosApiAnswer::decodeMapText(QByteArray body, std::string_view listKey,
                                         const QString& where) {
  const auto wrong = [&where](const QString& what) {
    return InvalidDataException(where + QStringLiteral(": ") + what);
  };
  const QByteArray text = std::move(body).trimmed();
  if (text.isEmpty()) throw wrong(QStringLiteral("no answer"));
  if (!jsonNestingWithin(text.constBegin(), text.constEnd())) {
    throw wrong(QStringLiteral("the answer is nested too deeply"));
  }
  // Filled inside the try but checked after it, so the catch there cannot reword the shape errors
  // below.
  std::optional<JsonListText> answer;
  try {
    answer.emplace(text, listKey, _parseThreads());
  } catch (const std::exception&) {
    throw wrong(QStringLiteral("the answer is not JSON"));
  }
  // Stricter than decode: a JSON null is an error here, not an empty answer.
  if (answer->rest().is_null()) throw wrong(QStringLiteral("no answer"));
  if (!answer->rest().is_object()) throw wrong(QStringLiteral("the answer is not a map"));
  return std::move(*answer);
}

std::optional<QString> PosApiAnswer::serverMessage(const QByteArray& body) {
  if (!jsonNestingWithin(body.constBegin(), body.constEnd())) return std::nullopt;
  try {
    const Json answer = parseJsonLinear(body.constBegin(), body.constEnd());
    if (!answer.is_object()) return std::nullopt;
    const auto it = answer.find("message");
    if (it == answer.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A message of another type is given as its JSON text: {"message":{"code":7}} gives
    // {"code":7}.
    return QString::fromStdString(it->dump());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Must not return: requiredMap dereferences _answer straight after its check for none.
void PosApiAnswer::_wrongShape(const QString& what) const {
  throw InvalidDataException(_where + QStringLiteral(": ") + what);
}

PosApiAnswer::Json PosApiAnswer::requiredMap() && {
  if (!_answer) _wrongShape(QStringLiteral("no answer"));
  if (!_answer->is_object()) _wrongShape(QStringLiteral("the answer is not a map"));
  // The optional stays engaged but now holds a JSON null, so a second read fails with "the answer
  // is not a map" rather than "no answer".
  return std::move(*_answer);
}

PosApiAnswer::Json PosApiAnswer::mapOrEmpty() && {
  if (!_answer) return Json::object();
  if (!_answer->is_object()) _wrongShape(QStringLiteral("the answer is not a map"));
  return std::move(*_answer);
}

std::optional<PosApiAnswer::Json> PosApiAnswer::signIn() && {
  if (!_answer) return std::nullopt;
  if (!_answer->is_object()) _wrongShape(QStringLiteral("the answer is not a map"));
  return std::move(_answer);
}

// A key of the answer map: absent or null gives none; another type than `expected` is an error.
std::optional<PosApiAnswer::Json> PosApiAnswer::_keyOf(const Json& map, const char* key,
                                                       Json::value_t expected,
                                                       const char* typeName) const {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  // Exact type match, no conversion: {"staff":[]} throws "staff" is not a map.
  if (it->type() != expected) {
    _wrongShape(
        QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(typeName)));
  }
  return *it;
}

PosApiAnswer::Json PosApiAnswer::pushResults() && {
  // Only _answer is moved out by this call; _where stays, so _keyOf can still name the call in its
  // error.
  const Json map = std::move(*this).requiredMap();
  return _keyOf(map, "results", Json::value_t::array, "a list").value_or(Json::array());
}

QString PosApiAnswer::ticketNumberMode(const QString& requested) && {
  const Json map = std::move(*this).mapOrEmpty();
  const auto settled = _keyOf(map, "ticket_number_mode", Json::value_t::string, "a text");
  if (settled) return QString::fromStdString(settled->get<std::string>());
  // Without a settled mode, anything but exactly "local" becomes "server", even "LOCAL". A mode
  // sent by the server is returned above without such a check.
  return requested == QLatin1String("local") ? QStringLiteral("local") : QStringLiteral("server");
}

PosApiAnswer::Json PosApiAnswer::staff() && {
  const Json map = std::move(*this).mapOrEmpty();
  return _keyOf(map, "staff", Json::value_t::object, "a map").value_or(Json::object());
}

std::optional<QString> PosApiAnswer::token() && {
  const Json map = std::move(*this).mapOrEmpty();
  const auto value = _keyOf(map, "token", Json::value_t::string, "a text");
  if (!value) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

// A missing answer throws here, whereas staff() reads it as empty; only a missing or null list
// gives an empty one.
PosApiAnswer::Json PosApiAnswer::customers() && {
  const Json map = std::move(*this).requiredMap();
  return _keyOf(map, "customers", Json::value_t::array, "a list").value_or(Json::array());
}

}  // namespace corvanta
