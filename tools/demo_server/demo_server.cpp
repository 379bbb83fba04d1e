// The demo salon server: the till's REST API under "/api/v1/pos" over an in-memory salon, so a
// newcomer can run the till end to end without a real server. Development only.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTime>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/clock.h"
#include "core/json_text.h"
#include "core/money.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "demo_salon.h"

namespace corvanta::demo {
namespace {

const QString kApi = QStringLiteral("/api/v1/pos");
// A sign-in lock whose holder has not been heard from for this long may be taken over.
constexpr qint64 kLockStaleMs = 2 * 60 * 1000;
constexpr int kMaxPairings = 50;

using Request = SalonRequest;
using Reply = SalonReply;

QString str(const Json& value) { return fromUtf8(value.get<std::string>()); }

Reply message(int status, const QString& text) { return {status, {{"message", utf8(text)}}}; }

// A pushed operation the salon refuses; it becomes a "failed" result with this text.
struct Refused {
  QString text;
};

QString hashOf(const QString& token) {
  return QString::fromLatin1(
      QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<qint64> intOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->is_number_float() ? static_cast<qint64>(it->get<double>()) : it->get<qint64>();
}

std::optional<double> numberOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

QString textOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? fromUtf8(it->get<std::string>()) : QString();
}

QString requiredText(const Json& map, const char* key) {
  const QString value = textOf(map, key);
  if (value.isEmpty()) throw Refused{QStringLiteral("« %1 » manque.").arg(QLatin1String(key))};
  return value;
}

template <typename J>
J* findBy(J& list, const char* key, const Json& value) {
  for (J& row : list) {
    if (row.contains(key) && row[key] == value) return &row;
  }
  return nullptr;
}

bool isLive(const Json& order) {
  const std::string status = order.value("status", "");
  return status != "cancelled" && status != "merged";
}

qint64 centsOf(const Json& row, const char* key) { return toCents(numberOf(row, key).value_or(0)); }

// A picture for the demo catalogue: a soft two-colour gradient drawn from `seed`, as PNG bytes
// (written by hand: the server links no image library).
QByteArray demoPicture(int seed, int size = 320) {
  static const std::array<uint32_t, 256> kCrc = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  const auto be32 = [](QByteArray& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
  };
  const auto chunk = [&](QByteArray& out, const char* type, const QByteArray& data) {
    be32(out, uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (const char b : body) crc = kCrc[(crc ^ uint8_t(b)) & 0xFF] ^ (crc >> 8);
    out.append(body);
    be32(out, crc ^ 0xFFFFFFFFu);
  };
  struct Rgb {
    int r, g, b;
  };
  static constexpr std::array<std::pair<Rgb, Rgb>, 6> kPairs{{
      {{246, 214, 218}, {201, 123, 132}},
      {{250, 232, 204}, {201, 162, 39}},
      {{222, 238, 226}, {110, 160, 130}},
      {{226, 230, 248}, {120, 130, 190}},
      {{244, 226, 240}, {170, 110, 160}},
      {{238, 232, 222}, {150, 120, 95}},
  }};
  const auto& [top, bottom] = kPairs[size_t(seed) % kPairs.size()];
  QByteArray raw;
  raw.reserve((size * 3 + 1) * size);
  for (int y = 0; y < size; ++y) {
    raw.append('\0');
    for (int x = 0; x < size; ++x) {
      const double t = (x + y) / double(2 * size);
      raw.append(char(top.r + (bottom.r - top.r) * t));
      raw.append(char(top.g + (bottom.g - top.g) * t));
      raw.append(char(top.b + (bottom.b - top.b) * t));
    }
  }
  QByteArray header;
  be32(header, uint32_t(size));
  be32(header, uint32_t(size));
  header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", qCompress(raw).mid(4));  // a zlib stream after Qt's length prefix
  chunk(png, "IEND", {});
  return png;
}

class DemoSalon {
 public:
  DemoSalon(Json fixture, Clock clock, QString statePath)
      : _fixture(std::move(fixture)), _clock(std::move(clock)), _statePath(std::move(statePath)) {
    _state = {{"reset_mark", utf8(utcIsoText(_clock()))},
              {"ticket_number_mode", _fixture["settings"].value("ticket_number_mode", "server")},
              {"tokens", Json::object()},
              {"days", Json::array()},
              {"sessions", Json::array()},
              {"orders", Json::array()},
              {"results", Json::object()},
              {"appointments_date", ""},
              {"appointments", Json::array()},
              {"next", {{"day", 1}, {"session", 1}, {"order", 1}, {"number", 1}}}};
    _load();
    _revisionBase = QString::number(_clock().toSecsSinceEpoch());
    const QString today = _clock().toLocalTime().date().toString(Qt::ISODate);
    if (_state["appointments_date"] != utf8(today)) {
      _state["appointments_date"] = utf8(today);
      _state["appointments"] = _todaysAppointments();
    }
  }

  void setPublicUrl(const QString& url) { _publicUrl = url; }

  Reply handle(const Request& r) {
    try {
      return _route(r);
    } catch (const Json::exception&) {
      return message(400, QStringLiteral("Requête invalide."));
    } catch (const std::exception&) {
      return message(500, QStringLiteral("Erreur interne du serveur de démo."));
    }
  }

  // Printed at start for the person running the demo; tokens are never printed.
  QString welcome() const {
    QString text = QStringLiteral("Salon de démo « %1 »\n").arg(str(_fixture["client"]["name"]));
    for (const Json& account : _fixture["accounts"]) {
      const Json& staff = *findBy(_fixture["staff"], "id", account["staff_id"]);
      text += QStringLiteral("  %1 (%2) : PIN %3, ou %4 / %5\n")
                  .arg(str(staff["name"]), str(staff["role"]), str(account["pin"]),
                       str(account["email"]), str(account["password"]));
    }
    text += QStringLiteral(
        "Appairage : la caisse affiche un code ; il se confirme tout seul au deuxième sondage "
        "(ou en ouvrant l'adresse du QR code).\n");
    return text;
  }

 private:
  struct Pairing {
    QString code;
    int polls = 0;
    bool confirmed = false;
    bool claimed = false;
  };
  struct Lock {
    QString tokenHash;
    qint64 seenMs = 0;
  };

  Reply _route(const Request& r) {
    if (r.method == "GET" && r.path.startsWith(QStringLiteral("/demo/pair/"))) {
      return _confirmByCode(r.path.mid(11));
    }
    if (!r.path.startsWith(kApi + QLatin1Char('/'))) return message(404, "Route inconnue.");
    const QStringList p = r.path.mid(kApi.size() + 1).split(QLatin1Char('/'));
    const auto is = [&](const char* method, std::initializer_list<const char*> parts) {
      if (r.method != method || p.size() != qsizetype(parts.size())) return false;
      qsizetype i = 0;
      for (const char* part : parts) {
        if (*part != '*' && p[i] != QLatin1String(part)) return false;
        ++i;
      }
      return true;
    };

    if (is("POST", {"pair"})) return _pairStart();
    if (is("GET", {"pair", "*"})) return _pairStatus(p[1]);
    if (is("POST", {"pair", "*", "claim"})) return _pairClaim(p[1]);

    const std::optional<QString> device = _authenticate(r);
    if (!device) return message(401, "Terminal non reconnu : appairez-le à nouveau.");
    const Json body =
        r.body.trimmed().isEmpty() ? Json::object() : Json::parse(r.body.toStdString());
    if (!body.is_object()) return message(400, "Le corps doit être un objet JSON.");

    if (is("POST", {"login"})) return _login(body, *device);
    if (is("POST", {"logout"})) return _logout(body, *device);
    if (is("POST", {"heartbeat"})) return _heartbeat(r.header("X-Staff-Id"), *device);
    if (is("GET", {"bootstrap"})) return {200, _catalog(true)};
    if (is("GET", {"catalog", "changes"})) return {200, _catalog(false)};
    if (is("GET", {"sync", "pull"}))
      return _pull(r.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded));
    if (is("POST", {"sync", "push"})) return _push(body);
    if (is("PUT", {"settings"})) return _settings(body);
    if (is("GET", {"staff", "*"})) return _staffInfo(p[1]);
    if (is("GET", {"print-jobs"})) {
      return {200, {{"jobs", Json::array()}, {"counts", {{"pending", 0}, {"failed", 0}}}}};
    }
    if (is("GET", {"phone-numbers", "recent"})) return _recentNumbers(r.query);
    if (is("GET", {"customers", "search"})) {
      return _searchCustomers(r.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    }
    if (is("POST", {"sessions", "merge"})) return _mergeSessions(body);
    return message(404, "Route inconnue.");
  }

  // --- pairing and terminals ---

  Reply _pairStart() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Pairing pairing;
    pairing.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                            QLatin1Char('0'));
    if (_pairings.size() >= kMaxPairings) _pairings.erase(_pairings.begin());
    _pairings[uuid] = pairing;
    std::fprintf(stderr, "Code d'appairage : %s\n", qPrintable(pairing.code));
    return {200,
            {{"uuid", utf8(uuid)},
             {"code", utf8(pairing.code)},
             {"pair_url", utf8(_publicUrl + QStringLiteral("/demo/pair/") + pairing.code)}}};
  }

  Reply _pairStatus(const QString& uuid) {
    const auto it = _pairings.find(uuid);
    if (it == _pairings.end()) return message(404, "Appairage inconnu.");
    // The demo confirms by itself, as if someone typed the code at the second poll.
    if (++it->second.polls >= 2) it->second.confirmed = true;
    return {200, {{"status", it->second.confirmed ? "paired" : "pending"}}};
  }

  Reply _pairClaim(const QString& uuid) {
    const auto it = _pairings.find(uuid);
    if (it == _pairings.end() || it->second.claimed) return message(404, "Appairage inconnu.");
    if (!it->second.confirmed) return message(409, "Appairage pas encore confirmé.");
    it->second.claimed = true;
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    const QString token = QString::fromLatin1(secret.toHex());
    const QString device = QStringLiteral("Caisse %1").arg(_state["tokens"].size() + 1);
    _state["tokens"][utf8(hashOf(token))] = {{"device", utf8(device)},
                                             {"paired_at", utf8(utcIsoText(_clock()))}};
    _save();
    std::fprintf(stderr, "%s appairée.\n", qPrintable(device));
    return {200, {{"token", utf8(token)}}};
  }

  Reply _confirmByCode(const QString& code) {
    for (auto& [uuid, pairing] : _pairings) {
      if (pairing.code == code && !pairing.claimed) {
        pairing.confirmed = true;
        return {200, {{"message", "Terminal appairé : la caisse continue d'elle-même."}}};
      }
    }
    return message(404, "Code inconnu ou déjà utilisé.");
  }

  // The token's hash when the request carries a known terminal token.
  std::optional<QString> _authenticate(const Request& r) {
    const QByteArray header = r.header("Authorization");
    if (!header.startsWith("Bearer ")) return std::nullopt;
    const QString hash = hashOf(QString::fromUtf8(header.mid(7).trimmed()));
    if (!_state["tokens"].contains(utf8(hash))) return std::nullopt;
    for (auto& [staffId, lock] : _locks) {
      if (lock.tokenHash == hash) lock.seenMs = _clock().toMSecsSinceEpoch();
    }
    return hash;
  }

  QString _deviceName(const QString& hash) {
    return fromUtf8(_state["tokens"][utf8(hash)].value("device", "Caisse"));
  }

  // --- staff ---

  const Json* _account(const Json& body) const {
    const QString pin = textOf(body, "pin");
    const QString email = textOf(body, "email").trimmed().toLower();
    for (const Json& account : _fixture["accounts"]) {
      if (!pin.isEmpty() && account["pin"] == utf8(pin)) return &account;
      if (!email.isEmpty() && account["email"] == utf8(email) &&
          account["password"] == body.value("password", Json())) {
        return &account;
      }
    }
    return nullptr;
  }

  Json _profile(qint64 staffId) const {
    const Json* staff = nullptr;
    for (const Json& row : _fixture["staff"]) {
      if (row["id"] == staffId) staff = &row;
    }
    if (!staff) return Json();
    Json profile = *staff;
    for (const Json& account : _fixture["accounts"]) {
      if (account["staff_id"] != staffId) continue;
      profile["email"] = account["email"];
      profile["work_mode"] = account["work_mode"];
      profile["permissions"] = account["permissions"];
      for (const Json& permission : account["permissions"]) {
        profile["can_" + permission.get<std::string>()] = true;
      }
    }
    return profile;
  }

  Reply _login(const Json& body, const QString& device) {
    if (textOf(body, "pin").isEmpty() &&
        (textOf(body, "email").isEmpty() || textOf(body, "password").isEmpty())) {
      return message(422, "Saisissez un code PIN, ou un e-mail et un mot de passe.");
    }
    const Json* account = _account(body);
    if (!account) return message(401, "Identifiants incorrects.");
    const qint64 staffId = (*account)["staff_id"].get<qint64>();
    const qint64 now = _clock().toMSecsSinceEpoch();
    const auto lock = _locks.find(staffId);
    if (lock != _locks.end() && lock->second.tokenHash != device &&
        now - lock->second.seenMs < kLockStaleMs) {
      return message(409, QStringLiteral("Ce compte est déjà ouvert sur %1.")
                              .arg(_deviceName(lock->second.tokenHash)));
    }
    _locks[staffId] = Lock{device, now};
    return {200, {{"staff", _profile(staffId)}}};
  }

  Reply _logout(const Json& body, const QString& device) {
    const auto staffId = intOf(body, "staff_id");
    if (!staffId) return message(422, "« staff_id » manque.");
    const auto lock = _locks.find(*staffId);
    if (lock != _locks.end() && lock->second.tokenHash == device) _locks.erase(lock);
    return {200, {{"status", "ok"}}};
  }

  Reply _heartbeat(const QByteArray& staffHeader, const QString& device) {
    Json answer = {{"status", "ok"},
                   {"server_time", utf8(utcIsoText(_clock()))},
                   {"orders_reset_at", _state["reset_mark"]},
                   {"staff_session", nullptr},
                   {"target_options", Json::array({utf8(_publicUrl)})}};
    bool isNumber = false;
    const qint64 staffId = staffHeader.trimmed().toLongLong(&isNumber);
    if (isNumber) {
      const auto lock = _locks.find(staffId);
      const qint64 now = _clock().toMSecsSinceEpoch();
      // A hold another till has not renewed for a while has expired, as at sign-in.
      if (lock != _locks.end() && lock->second.tokenHash != device &&
          now - lock->second.seenMs < kLockStaleMs) {
        answer["staff_session"] = {
            {"status", "revoked"},
            {"staff_id", staffId},
            {"device", {{"name", utf8(_deviceName(lock->second.tokenHash))}}}};
      } else {
        // A till still signed in after a restart of the demo takes its lock back.
        _locks[staffId] = Lock{device, now};
        answer["staff_session"] = {{"status", "active"}, {"staff_id", staffId}};
      }
    }
    return {200, answer};
  }

  Reply _staffInfo(const QString& id) {
    bool isNumber = false;
    const Json profile = _profile(id.toLongLong(&isNumber));
    if (!isNumber || profile.is_null()) return message(404, "Membre du personnel inconnu.");
    return {200, {{"staff", profile}}};
  }

  // --- catalogue ---

  Json _todaysAppointments() const {
    const QDate today = _clock().toLocalTime().date();
    Json list = Json::array();
    for (const Json& a : _fixture["appointments"]) {
      // With its offset, so a till in another zone still reads the salon's hour.
      QDateTime start(today, QTime::fromString(str(a["time"]), QStringLiteral("HH:mm")));
      start = start.toOffsetFromUtc(start.offsetFromUtc());
      const Json& table = *findBy(_fixture["tables"], "id", a["table_id"]);
      const Json profile = _profile(a["practitioner_id"].get<qint64>());
      qint64 price = 0;
      for (const Json& t : a["treatments"]) price += centsOf(t, "price");
      list.push_back(
          {{"id", a["id"]},
           {"reference", a["reference"]},
           {"status", a["status"]},
           {"status_label", a["status_label"]},
           {"customer_name", a["customer_name"]},
           {"phone", a["phone"]},
           {"reserved_at", utf8(start.toString(Qt::ISODate))},
           {"ends_at", utf8(start.addSecs(a["minutes"].get<int>() * 60).toString(Qt::ISODate))},
           {"practitioner", {{"id", profile["id"]}, {"name", profile["name"]}}},
           {"table", {{"id", table["id"]}, {"name", table["name"]}}},
           {"room", {{"name", table["room_name"]}}},
           {"treatments", a["treatments"]},
           {"price", wireAmount(price)},
           {"payment_status", "unpaid"},
           {"note", a.value("note", Json())}});
    }
    return list;
  }

  // Catalogue and configuration; the bootstrap also carries the customers.
  Json _catalog(bool bootstrap) {
    Json answer = Json::object();
    for (const char* key : {"currency", "currencies", "payment_currencies", "client", "images",
                            "settings", "delivery_methods"}) {
      answer[key] = _fixture[key];
    }
    answer["settings"]["ticket_number_mode"] = _state["ticket_number_mode"];
    if (bootstrap) {
      answer["data_owner"] = _fixture["data_owner"];
      answer["target_url"] = _fixture["target_url"];
    }
    answer["menus"] = _fixture["menus"];
    answer["tables"] = _fixture["tables"];
    for (Json& table : answer["tables"]) {
      bool occupied = false;
      for (const Json& order : _state["orders"]) {
        occupied = occupied || (order["table_id"] == table["id"] && isLive(order) &&
                                order["payment_status"] != "paid");
      }
      table["status"] = occupied ? "occupied" : "free";
    }
    answer["staff"] = _fixture["staff"];
    answer["printers"] = _fixture["printers"];
    answer["appointments"] = _state["appointments"];
    answer["products"] = _fixture["products"];
    if (bootstrap) answer["customers"] = _fixture["customers"];
    answer["revision"] = utf8(_revisionBase + QLatin1Char('.') + QString::number(_revision));
    answer["server_time"] = utf8(utcIsoText(_clock()));
    return answer;
  }

  Reply _settings(const Json& body) {
    const QString mode = textOf(body, "ticket_number_mode");
    if (mode != QLatin1String("local") && mode != QLatin1String("server")) {
      return message(422, "« ticket_number_mode » vaut « local » ou « server ».");
    }
    _state["ticket_number_mode"] = utf8(mode);
    _save();
    return {200, {{"ticket_number_mode", utf8(mode)}}};
  }

  // --- sync ---

  Reply _pull(const QString& since) {
    const QDateTime cursor = QDateTime::fromString(since, Qt::ISODateWithMs);
    // Rows changed at the cursor's millisecond are sent again: a repeat is harmless, a gap is not.
    const auto changed = [&](const Json& list) {
      Json out = Json::array();
      for (const Json& row : list) {
        if (!cursor.isValid() ||
            QDateTime::fromString(str(row["updated_at"]), Qt::ISODateWithMs) >= cursor) {
          out.push_back(row);
        }
      }
      return out;
    };
    Json sessions = changed(_state["sessions"]);
    // A session's totals change with its orders: one whose orders changed is sent again.
    for (const Json& order : changed(_state["orders"])) {
      Json* session = findBy(_state["sessions"], "id", order["staff_session_id"]);
      if (session && !findBy(sessions, "id", (*session)["id"])) sessions.push_back(*session);
    }
    for (Json& session : sessions) _addTotals(session);
    return {200,
            {{"orders", changed(_state["orders"])},
             {"customers", cursor.isValid() ? Json::array() : _fixture["customers"]},
             {"days", changed(_state["days"])},
             {"sessions", sessions},
             {"server_time", utf8(utcIsoText(_clock()))}}};
  }

  void _addTotals(Json& session) const {
    qint64 count = 0, sales = 0, cash = 0, card = 0, unpaid = 0;
    for (const Json& order : _state["orders"]) {
      if (order["staff_session_id"] != session["id"] || !isLive(order)) continue;
      ++count;
      const qint64 total = centsOf(order, "total");
      if (order["payment_status"] != "paid") {
        unpaid += total;
        continue;
      }
      sales += total;
      qint64 split = 0;
      for (const Json& payment : order.value("payments", Json::array())) {
        const qint64 amount = centsOf(payment, "amount");
        split += amount;
        (payment.value("method", "") == "card" ? card : cash) += amount;
      }
      if (split == 0) (order["payment_method"] == "card" ? card : cash) += total;
    }
    session["orders_count"] = count;
    session["sales_total"] = wireAmount(sales);
    session["cash_total"] = wireAmount(cash);
    session["card_total"] = wireAmount(card);
    session["online_total"] = 0.0;
    session["unpaid_total"] = wireAmount(unpaid);
  }

  Reply _push(const Json& body) {
    const auto operations = body.find("operations");
    if (operations == body.end() || !operations->is_array()) {
      return message(422, "« operations » doit être une liste.");
    }
    Json results = Json::array();
    for (const Json& op : *operations) {
      const Json uuid = op.is_object() ? op.value("uuid", Json()) : Json();
      if (!uuid.is_string() || uuid.get<std::string>().empty()) {
        results.push_back(
            {{"uuid", uuid}, {"status", "failed"}, {"error", "Opération sans uuid."}});
        continue;
      }
      if (_state["results"].contains(uuid)) {
        Json result = _state["results"][uuid.get<std::string>()];
        result["status"] = "duplicate";
        results.push_back(result);
        continue;
      }
      Json result = {{"uuid", uuid}};
      try {
        const Json payload = op.value("payload", Json());
        if (!payload.is_object())
          throw Refused{QStringLiteral("La charge utile doit être un objet.")};
        const Json subject = _apply(textOf(op, "type"), payload);
        result["status"] = "applied";
        result.update(subject);
        _state["results"][uuid.get<std::string>()] = result;
        ++_revision;  // tables and appointments may have changed
      } catch (const Refused& refused) {
        // Not recorded: the till sends it again and may be accepted then.
        result["status"] = "failed";
        result["error"] = utf8(refused.text);
      } catch (const Json::exception&) {
        result["status"] = "failed";
        result["error"] = "Données invalides.";
      }
      results.push_back(result);
    }
    _save();
    return {200, {{"results", results}}};
  }

  qint64 _next(const char* sequence) {
    const Json& next = _state["next"][sequence];
    const qint64 value = next.is_number_integer() ? next.get<qint64>() : 1;
    _state["next"][sequence] = value + 1;
    return value;
  }

  Json* _openSession(const Json& waiterId) {
    for (Json& s : _state["sessions"]) {
      if (s["status"] == "open" && s["waiter_id"] == waiterId) return &s;
    }
    return nullptr;
  }

  // The newest row (of the waiter's, when one is named) opened by `at` and, when `covering`,
  // not closed before it; rows without their opening time never match.
  static const Json* _openAt(const Json& rows, const Json& at, const Json* waiter, bool covering) {
    const QDateTime when = QDateTime::fromString(str(at), Qt::ISODateWithMs);
    if (!when.isValid()) return nullptr;
    const Json* found = nullptr;
    for (const Json& row : rows) {
      if (waiter && row.value("waiter_id", Json()) != *waiter) continue;
      const Json opened = row.value("opened_at", Json());
      const Json closed = row.value("closed_at", Json());
      if (!opened.is_string()) continue;
      if (QDateTime::fromString(str(opened), Qt::ISODateWithMs) > when) continue;
      if (covering && row.value("status", "") != "open" &&
          (!closed.is_string() || QDateTime::fromString(str(closed), Qt::ISODateWithMs) < when)) {
        continue;
      }
      found = &row;
    }
    return found;
  }

  Json* _order(const QString& clientUuid) {
    return findBy(_state["orders"], "client_uuid", utf8(clientUuid));
  }

  Json _subject(const Json& row, bool withNumber = false) {
    Json subject = {{"subject_id", row["id"]}};
    if (withNumber) subject["number"] = row["number"];
    return subject;
  }

  // Applies one pushed event; returns what the result names ("subject_id", "number").
  Json _apply(const QString& type, const Json& p) {
    const std::string now = utf8(utcIsoText(_clock()));
    const Json at =
        p.contains("occurred_at") && p["occurred_at"].is_string() ? p["occurred_at"] : Json(now);
    Json& days = _state["days"];
    Json& sessions = _state["sessions"];

    if (type == QLatin1String("day.opened")) {
      const QString uuid = requiredText(p, "client_uuid");
      if (Json* day = findBy(days, "client_uuid", utf8(uuid))) return _subject(*day);
      if (Json* open = findBy(days, "status", "open")) return _subject(*open);
      const QString date = QDateTime::fromString(str(at), Qt::ISODateWithMs)
                               .toLocalTime()
                               .date()
                               .toString(Qt::ISODate);
      days.push_back({{"id", _next("day")},
                      {"client_uuid", utf8(uuid)},
                      {"date", utf8(date)},
                      {"status", "open"},
                      {"opened_at", at},
                      {"closed_at", nullptr},
                      {"updated_at", now}});
      _state["next"]["number"] = 1;  // ticket numbers start again each day
      return _subject(days.back());
    }
    if (type == QLatin1String("day.closed")) {
      Json* day = findBy(days, "client_uuid", utf8(requiredText(p, "client_uuid")));
      if (!day) throw Refused{QStringLiteral("Journée inconnue.")};
      // A late till's closing of a day closed already leaves the sessions open since alone.
      if ((*day)["status"] != "open") return _subject(*day);
      for (Json& s : sessions) {
        if (s["status"] == "open")
          s.update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
      }
      day->update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
      return _subject(*day);
    }
    if (type == QLatin1String("session.opened")) {
      const QString uuid = requiredText(p, "client_uuid");
      const auto waiter = intOf(p, "waiter_id");
      if (!waiter) throw Refused{QStringLiteral("« waiter_id » manque.")};
      if (Json* s = findBy(sessions, "client_uuid", utf8(uuid))) return _subject(*s);
      if (Json* s = _openSession(*waiter)) return _subject(*s);
      const qint64 id = _next("session");
      sessions.push_back({{"id", id},
                          {"client_uuid", utf8(uuid)},
                          {"number", id},
                          {"waiter_id", *waiter},
                          {"opened_at", at},
                          {"closed_at", nullptr},
                          {"status", "open"},
                          {"updated_at", now}});
      return _subject(sessions.back());
    }
    if (type == QLatin1String("session.closed")) {
      Json* s = nullptr;
      if (const auto id = intOf(p, "session_id")) s = findBy(sessions, "id", *id);
      if (!s && !textOf(p, "client_uuid").isEmpty())
        s = findBy(sessions, "client_uuid", p["client_uuid"]);
      if (!s) throw Refused{QStringLiteral("Session inconnue.")};
      if ((*s)["status"] == "open")
        s->update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
      return _subject(*s);
    }
    if (type == QLatin1String("order.created")) {
      const QString uuid = requiredText(p, "client_uuid");
      if (Json* order = _order(uuid)) return _subject(*order, true);
      Json lines = Json::array();
      for (const Json& item : p.value("items", Json::array())) lines.push_back(_line(item));
      const Json waiter = p.value("waiter_id", Json());
      // A sale sent late belongs to the session and day that were open when it was made.
      // One made after its session or day closed, before the next opened, belongs to that one.
      const Json* session = _openAt(sessions, at, &waiter, true);
      if (!session) session = _openSession(waiter);
      if (!session) session = _openAt(sessions, at, &waiter, false);
      const Json* openDay = _openAt(days, at, nullptr, true);
      if (!openDay) openDay = _openAt(days, at, nullptr, false);
      if (!openDay) openDay = findBy(days, "status", "open");
      Json order = {{"id", _next("order")},
                    {"client_uuid", utf8(uuid)},
                    {"number", _next("number")},
                    {"local_reference", p.value("local_reference", Json())},
                    {"table_id", p.value("table_id", Json())},
                    {"waiter_id", waiter},
                    {"staff_session_id", session ? (*session)["id"] : Json()},
                    {"business_day_id", openDay ? (*openDay)["id"] : Json()},
                    {"status", "pending"},
                    {"payment_status", p.value("payment_status", "unpaid")},
                    {"payment_method", p.value("payment_method", Json())},
                    {"payments", p.value("payments", Json::array())},
                    {"reservation_id", p.value("reservation_id", Json())},
                    {"customer_name", p.value("customer_name", Json())},
                    {"customer_phone", p.value("customer_phone", Json())},
                    {"delivery", p.value("delivery", Json())},
                    {"created_at", at},
                    {"items", lines},
                    {"updated_at", now}};
      _retotal(order);
      _state["orders"].push_back(order);
      return _subject(order, true);
    }
    if (type == QLatin1String("order.paid")) {
      Json* order = _order(requiredText(p, "client_uuid"));
      if (!order) throw Refused{QStringLiteral("Commande inconnue.")};
      // Money taken stands: the sale is a sale again, with the lines it was paid for.
      qint64 paid = 0;
      for (const Json& part : p.value("payments", Json::array())) {
        if (part.is_object()) paid += centsOf(part, "amount");
      }
      if (!isLive(*order) || paid > centsOf(*order, "total")) _takeBackLines(*order, paid, now);
      if (paid > 0 && paid < centsOf(*order, "total")) _giveBackLines(*order, paid, now);
      order->update({{"payment_status", "paid"},
                     {"payment_method", p.value("payment_method", Json())},
                     {"payments", p.value("payments", Json::array())},
                     {"updated_at", now}});
      return _subject(*order, true);
    }
    if (type == QLatin1String("order.split")) return _split(p, now);
    if (type == QLatin1String("order.merged")) {
      Json* target = _order(requiredText(p, "target_client_uuid"));
      if (!target) throw Refused{QStringLiteral("Commande cible inconnue.")};
      for (const Json& source : p.value("source_client_uuids", Json::array())) {
        Json* order = source.is_string() ? _order(str(source)) : nullptr;
        if (!order || order == target) continue;
        // A paid sale keeps its lines, and takes no more: its money was taken for what it held.
        if (order->value("payment_status", "") == "paid" ||
            target->value("payment_status", "") == "paid") {
          continue;
        }
        for (Json line : (*order)["items"]) {
          line["merged_from"] = source;
          _passedThrough(line, source);
          (*target)["items"].push_back(line);
        }
        order->update({{"items", Json::array()}, {"status", "merged"}, {"updated_at", now}});
        _retotal(*order);
      }
      if (const auto table = intOf(p, "table_id")) (*target)["table_id"] = *table;
      (*target)["updated_at"] = now;
      _retotal(*target);
      return _subject(*target, true);
    }
    if (type == QLatin1String("appointment.checked_in") ||
        type == QLatin1String("appointment.completed")) {
      const auto id = intOf(p, "reservation_id");
      Json* appointment = id ? findBy(_state["appointments"], "id", *id) : nullptr;
      if (!appointment) throw Refused{QStringLiteral("Rendez-vous inconnu.")};
      if (type.endsWith(QLatin1String("checked_in"))) {
        appointment->update({{"status", "seated"}, {"status_label", "Installée"}});
      } else {
        appointment->update(
            {{"status", "completed"}, {"status_label", "Terminée"}, {"payment_status", "paid"}});
      }
      return _subject(*appointment);
    }
    throw Refused{QStringLiteral("Type d'opération inconnu : %1.").arg(type)};
  }

  // One order line, priced from the till's unit price, else from the catalogue.
  Json _line(const Json& item) {
    if (!item.is_object()) throw Refused{QStringLiteral("Ligne invalide.")};
    const Json id = item.value("menu_item_id", Json());
    const Json* catalogued = nullptr;
    for (const Json& row : _fixture["menus"][0]["items"]) {
      if (row["id"] == id) catalogued = &row;
    }
    const Json options = item.value("options", Json::array());
    qint64 unit = 0;
    if (const auto given = numberOf(item, "unit_price")) {
      unit = toCents(*given);
    } else if (catalogued) {
      unit = centsOf(*catalogued, "price");
      for (const Json& option : _fixture["menus"][0]["options"]) {
        for (const Json& chosen : options) {
          if (option["id"] == chosen) unit += centsOf(option, "price_delta");
        }
      }
    }
    const qint64 quantity = intOf(item, "quantity").value_or(1);
    const auto weight = numberOf(item, "weight");
    Json line = {{"menu_item_id", id},
                 {"name", catalogued ? (*catalogued)["name"] : Json("Article")},
                 {"unit_price", wireAmount(unit)},
                 {"quantity", quantity},
                 {"line_total", wireAmount(weight ? weighedCents(unit, *weight) : unit * quantity)},
                 {"option_ids", options}};
    if (weight) line["weight"] = *weight;
    if (item.contains("unit")) line["unit"] = item["unit"];
    return line;
  }

  static void _retotal(Json& order) {
    qint64 total = 0;
    for (const Json& line : order["items"]) total += centsOf(line, "line_total");
    order["total"] = wireAmount(total);
  }

  // Every sale a line was moved out of, so that a payment taken for it finds it however many
  // splits and merges took it further.
  void _passedThrough(Json& line, const Json& order) {
    Json& list = line["passed_through"];
    if (!list.is_array()) list = Json::array();
    list.push_back(order);
    line["moved"] = _next("move");
  }
  static bool _hasPassedThrough(const Json& line, const Json& order) {
    const auto list = line.find("passed_through");
    return list != line.end() && list->is_array() &&
           std::find(list->begin(), list->end(), order) != list->end();
  }

  // A sale paid for more than it holds now (another till split or merged lines away from it
  // meanwhile, or merged it whole) takes back the lines it went without, up to what was paid:
  // the money was taken for them. A sale they went to that is unpaid gives them up; a paid one
  // keeps them too (both were collected, and each stays counted with the lines it took money for).
  // The lines moved last come back first: the till that took the money had not seen them.
  void _takeBackLines(Json& order, qint64 paid, const std::string& now) {
    if (!isLive(order)) order["status"] = "pending";
    order["updated_at"] = now;
    const Json uuid = order["client_uuid"];
    // A sale split from another that a payment emptied meanwhile looks for what the split named
    // where that sale's lines went.
    const Json splitFrom = order.value("split_from", Json());
    struct Found {
      qint64 moved;
      Json* holder;
      size_t index;
    };
    std::vector<Found> found;
    for (Json& other : _state["orders"]) {
      if (&other == &order || !isLive(other)) continue;
      for (size_t i = 0; i < other["items"].size(); ++i) {
        const Json& line = other["items"][i];
        if (_hasPassedThrough(line, uuid) ||
            (splitFrom.is_string() && _hasPassedThrough(line, splitFrom))) {
          found.push_back({line.value("moved", qint64{0}), &other, i});
        }
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.moved > b.moved; });
    qint64 missing = paid - centsOf(order, "total");
    std::vector<Json*> gave;
    Json back = Json::array();
    for (const Found& f : found) {
      Json& line = (*f.holder)["items"][f.index];
      const qint64 unit = centsOf(line, "unit_price");
      const qint64 quantity = line["quantity"].get<qint64>();
      const qint64 taken = unit > 0 ? std::min(quantity, missing / unit) : 0;
      if (taken <= 0) continue;
      // Still marked as having been in the sale it comes from: when that sale's money arrives
      // too (both were collected), it finds the line here and holds it again.
      Json returned = line;
      returned.erase("merged_from");
      _passedThrough(returned, (*f.holder)["client_uuid"]);
      returned["quantity"] = taken;
      returned["line_total"] = wireAmount(unit * taken);
      back.push_back(returned);
      missing -= unit * taken;
      if (f.holder->value("payment_status", "") == "paid") continue;
      line["quantity"] = quantity - taken;
      line["line_total"] = wireAmount(unit * (quantity - taken));
      if (std::find(gave.begin(), gave.end(), f.holder) == gave.end()) gave.push_back(f.holder);
    }
    // A split made from this sale after it was paid moved nothing; paid too on another till, it
    // holds what the split named, as copies (both were collected).
    Json* from = nullptr;
    if (const auto source = order.find("split_from"); source != order.end() && source->is_string()) {
      from = _order(fromUtf8(source->get<std::string>()));
    }
    if (missing > 0 && from && isLive(*from) && from->value("payment_status", "") == "paid") {
      const Json& lines = (*from)["items"];
      for (auto it = lines.rbegin(); it != lines.rend() && missing > 0; ++it) {
        const qint64 unit = centsOf(*it, "unit_price");
        const qint64 taken = unit > 0 ? std::min((*it)["quantity"].get<qint64>(), missing / unit) : 0;
        if (taken <= 0) continue;
        Json copy = *it;
        copy["quantity"] = taken;
        copy["line_total"] = wireAmount(unit * taken);
        back.push_back(copy);
        missing -= unit * taken;
      }
    }
    for (Json* other : gave) {
      Json kept = Json::array();
      for (const Json& line : (*other)["items"]) {
        if (line["quantity"].get<qint64>() > 0) kept.push_back(line);
      }
      (*other)["items"] = kept;
      if (kept.empty()) (*other)["status"] = "cancelled";
      (*other)["updated_at"] = now;
      _retotal(*other);
    }
    for (Json& line : back) order["items"].push_back(std::move(line));
    _retotal(order);
  }

  // A sale paid for less than it holds now, because another till merged sales into it meanwhile,
  // gives the merged lines back to their unpaid sales, which are sales to collect again.
  // The latest merged come back first: the till that took the money had not seen them.
  void _giveBackLines(Json& order, qint64 paid, const std::string& now) {
    Json kept = Json::array();
    qint64 over = centsOf(order, "total") - paid;
    const Json lines = order["items"];
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const Json& line = *it;
      Json* from = nullptr;
      if (over >= centsOf(line, "line_total") && line.value("merged_from", Json()).is_string()) {
        from = _order(fromUtf8(line["merged_from"].get<std::string>()));
      }
      if (!from || from->value("payment_status", "") == "paid") {
        kept.push_back(line);
        continue;
      }
      Json back = line;
      back.erase("merged_from");
      (*from)["items"].push_back(back);
      (*from)["status"] = "pending";
      (*from)["updated_at"] = now;
      _retotal(*from);
      over -= centsOf(line, "line_total");
    }
    std::reverse(kept.begin(), kept.end());
    order["items"] = kept;
    _retotal(order);
  }

  // Moves the named quantities to a new order; a source left without lines is cancelled.
  Json _split(const Json& p, const std::string& now) {
    Json* source = _order(requiredText(p, "source_client_uuid"));
    if (!source) throw Refused{QStringLiteral("Commande source inconnue.")};
    const QString target = requiredText(p, "target_client_uuid");
    if (Json* existing = _order(target)) return _subject(*existing, true);
    Json moved = Json::array();
    Json& remaining = (*source)["items"];
    // Every line is read before the source changes, so a refused split changes nothing.
    Json wanted = Json::array();
    for (const Json& item : p.value("lines", Json::array())) wanted.push_back(_line(item));
    const Json lines = p.value("lines", Json::array());
    // A paid sale keeps its lines: its money was taken for them.
    if (source->value("payment_status", "") == "paid") wanted = Json::array();
    for (size_t i = 0; i < wanted.size(); ++i) {
      Json line = wanted[i];
      // The row the till names by its unit price, else the first of the item and options.
      const bool priced = lines[i].is_object() && lines[i].contains("unit_price");
      const auto fits = [&](const Json& row, bool samePrice) {
        return row["menu_item_id"] == line["menu_item_id"] &&
               row["option_ids"] == line["option_ids"] && row["quantity"].get<qint64>() > 0 &&
               (!samePrice || centsOf(row, "unit_price") == centsOf(line, "unit_price"));
      };
      Json* from = nullptr;
      for (Json& row : remaining) {
        if (!from && priced && fits(row, true)) from = &row;
      }
      for (Json& row : remaining) {
        if (!from && fits(row, false)) from = &row;
      }
      // A split is priced by what it moves: a line found on no row moves nothing.
      if (!from) continue;
      Json& row = *from;
      const qint64 taken = std::min(row["quantity"].get<qint64>(), line["quantity"].get<qint64>());
      const qint64 left = row["quantity"].get<qint64>() - taken;
      line["unit_price"] = row["unit_price"];
      line["name"] = row["name"];
      line["quantity"] = taken;
      line["line_total"] = wireAmount(centsOf(row, "unit_price") * taken);
      if (row.contains("passed_through")) line["passed_through"] = row["passed_through"];
      _passedThrough(line, (*source)["client_uuid"]);
      row["quantity"] = left;
      row["line_total"] = wireAmount(centsOf(row, "unit_price") * left);
      moved.push_back(line);
    }
    Json kept = Json::array();
    for (const Json& row : remaining) {
      if (row["quantity"].get<qint64>() > 0) kept.push_back(row);
    }
    remaining = kept;
    _retotal(*source);
    if (remaining.empty()) (*source)["status"] = "cancelled";
    (*source)["updated_at"] = now;
    Json order = *source;
    order.update({{"id", _next("order")},
                  {"client_uuid", utf8(target)},
                  {"number", _next("number")},
                  {"local_reference", p.value("local_reference", Json())},
                  {"table_id", p.value("table_id", Json())},
                  {"status", moved.empty() ? "cancelled" : "pending"},
                  {"split_from", (*source)["client_uuid"]},
                  {"payment_status", "unpaid"},
                  {"payment_method", nullptr},
                  {"payments", Json::array()},
                  {"created_at", p.value("occurred_at", Json(now))},
                  {"items", moved},
                  {"updated_at", now}});
    _retotal(order);
    _state["orders"].push_back(order);
    return _subject(order, true);
  }

  Reply _mergeSessions(const Json& body) {
    const auto waiter = intOf(body, "waiter_id");
    const auto ids = body.find("session_ids");
    if (!waiter || ids == body.end() || !ids->is_array() || ids->size() < 2) {
      return message(422, "Choisissez au moins deux sessions.");
    }
    std::vector<Json*> sources;
    for (const Json& id : *ids) {
      Json* s = findBy(_state["sessions"], "id", id);
      if (!s)
        return message(422, QStringLiteral("Session inconnue : %1.").arg(fromUtf8(id.dump())));
      sources.push_back(s);
    }
    const std::string now = utf8(utcIsoText(_clock()));
    const bool keepOpen = body.value("keep_open", false);
    const qint64 id = _next("session");
    Json merged = {{"id", id},
                   {"client_uuid", utf8(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                   {"number", id},
                   {"waiter_id", *waiter},
                   {"opened_at", (*sources.front())["opened_at"]},
                   {"closed_at", keepOpen ? Json() : Json(now)},
                   {"status", keepOpen ? "open" : "closed"},
                   {"updated_at", now}};
    for (Json* s : sources) {
      for (Json& order : _state["orders"]) {
        if (order["staff_session_id"] == (*s)["id"])
          order.update({{"staff_session_id", id}, {"updated_at", now}});
      }
      s->update({{"status", "merged"}, {"updated_at", now}});
    }
    _state["sessions"].push_back(merged);
    _addTotals(merged);
    _save();
    const std::string reference = "S-" + std::to_string(id);
    merged["reference"] = reference;
    return {200,
            {{"session", merged}, {"reference", reference}, {"message", "Sessions fusionnées."}}};
  }

  // --- customers ---

  Reply _recentNumbers(const QUrlQuery& query) {
    const int limit = std::clamp(query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 50);
    const int offset = std::max(0, query.queryItemValue(QStringLiteral("offset")).toInt());
    const Json& customers = _fixture["customers"];
    Json numbers = Json::array();
    for (int i = offset; i < int(customers.size()) && i < offset + limit; ++i) {
      const Json& c = customers[i];
      numbers.push_back({{"number", utf8(normalizePhone(textOf(c, "phone")))},
                         {"number_raw", c["phone_raw"]},
                         {"type", "incoming"},
                         {"call_count", 1},
                         {"last_call_at", c["last_order_at"]},
                         {"customer", {{"id", c["id"]}, {"name", c["name"]}}},
                         {"addresses", c["addresses"]},
                         {"orders", Json::array()}});
    }
    const int next = offset + int(numbers.size());
    return {
        200,
        {{"numbers", numbers}, {"next_offset", next}, {"has_more", next < int(customers.size())}}};
  }

  Reply _searchCustomers(const QString& text) {
    const QString q = text.trimmed();
    const QString digits = normalizePhone(q);
    Json found = Json::array();
    for (const Json& c : _fixture["customers"]) {
      const bool byName = textOf(c, "name").contains(q, Qt::CaseInsensitive);
      const bool byPhone = !digits.isEmpty() && normalizePhone(textOf(c, "phone")).contains(digits);
      if (q.isEmpty() || byName || byPhone) found.push_back(c);
    }
    return {200, {{"customers", found}}};
  }

  // --- state file ---

  void _load() {
    if (_statePath.isEmpty()) return;
    QFile file(_statePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the state file");
    const std::optional<Json> saved = parseJson(QString::fromUtf8(file.readAll()));
    if (!saved || !saved->is_object())
      throw std::runtime_error("the state file is not a JSON object");
    for (const auto& [key, value] : saved->items()) {
      if (_state.contains(key) && _state[key].type() == value.type()) _state[key] = value;
    }
  }

  void _save() {
    if (_statePath.isEmpty()) return;
    QSaveFile file(_statePath);
    if (file.open(QIODevice::WriteOnly)) {
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      file.write(QByteArray::fromStdString(_state.dump(1)));
      if (file.commit()) return;
    }
    std::fprintf(stderr, "L'état n'a pas pu être écrit dans %s.\n", qPrintable(_statePath));
  }

  Json _fixture;
  Clock _clock;
  QString _statePath;
  QString _publicUrl;
  QString _revisionBase;
  qint64 _revision = 1;
  Json _state;
  std::map<QString, Pairing> _pairings;
  std::map<qint64, Lock> _locks;
};

Json loadFixture() {
  QFile file(QStringLiteral(":/demo_salon.json"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the salon fixture is missing");
  return Json::parse(file.readAll().toStdString());
}

}  // namespace

struct Salon::Impl {
  DemoSalon salon;
};

Salon::Salon(Clock clock, QString statePath)
    : _impl(std::make_unique<Impl>(
          Impl{DemoSalon(loadFixture(), std::move(clock), std::move(statePath))})) {}

Salon::~Salon() = default;

SalonReply Salon::handle(const SalonRequest& request) { return _impl->salon.handle(request); }

void Salon::setPublicUrl(const QString& url) { _impl->salon.setPublicUrl(url); }

QString Salon::welcome() const { return _impl->salon.welcome(); }

QByteArray Salon::picture(int seed) { return demoPicture(seed); }

}  // namespace corvanta::demo
