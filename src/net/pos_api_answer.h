#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/json_pieces.h"

namespace corvanta {

// One answer body of the salon server, decoded, and what each REST call reads from it. Every
// reader throws InvalidDataException, naming the call (method and path), for an answer of the
// wrong shape. A reader moves the answer out (a catalogue is too large to copy on the event
// loop): read each answer once.
class PosApiAnswer {
 public:
  using Json = nlohmann::ordered_json;

  PosApiAnswer() = default;
  PosApiAnswer(std::optional<Json> answer, QString where)
      : _answer(std::move(answer)), _where(std::move(where)) {}

  // A blank body and a JSON null are no answer; anything else that is not JSON is an error.
  // Safe on any thread.
  static PosApiAnswer decode(const QByteArray& body, QString where);
  // The answer map's text, checked whole, its long list under `listKey` read an element at a
  // time later: no answer, or another value than a map, is an error. Safe on any thread.
  static JsonListText decodeMapText(QByteArray body, std::string_view listKey,
                                    const QString& where);
  // The "message" of an error answer, when it has one; never throws.
  static std::optional<QString> serverMessage(const QByteArray& body);

  const std::optional<Json>& answer() const { return _answer; }
  const QString& where() const { return _where; }

  // The answer map; no answer is an error.
  Json requiredMap() &&;
  // The answer map; no answer reads as an empty map.
  Json mapOrEmpty() &&;
  // The sign-in map; none when there is no answer.
  std::optional<Json> signIn() &&;
  // The "results" list of a push; absent or null is an empty list.
  Json pushResults() &&;
  // The numbering mode the server settled on, else the one asked for ("local" or "server").
  QString ticketNumberMode(const QString& requested) &&;
  // The "staff" map; absent or null is an empty map.
  Json staff() &&;
  // The terminal token of a claimed pairing, when given.
  std::optional<QString> token() &&;
  // The "customers" list; absent or null is an empty list.
  Json customers() &&;

 private:
  [[noreturn]] void _wrongShape(const QString& what) const;
  std::optional<Json> _keyOf(const Json& map, const char* key, Json::value_t expected,
                             const char* typeName) const;

  std::optional<Json> _answer;
  QString _where;
};

}  // namespace corvanta
