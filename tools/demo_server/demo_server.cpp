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
#include "salon_book.h"
#include "salon_json.h"

namespace corvanta::demo {
namespace {

// Routes each till request to a handler that reads a fixed salon fixture, a mutable JSON state and
// an order book, and turns failures into JSON replies with a status code. A till first pairs to
// get a token; the other "/api/v1/pos" routes need that token, whose hash then identifies the till
// for sign-in locks and device names. Handlers that change the kept state or the book finish with
// a save, which writes both into one file when a path was given. Pairings and sign-in locks live
// only in memory, so they end with the process while tokens can outlast it.
const QString kApi = QStringLiteral("/api/v1/pos");
// A sign-in lock whose holder has not been heard from for this long may be taken over.
constexpr qint64 kLockStaleMs = 2 * 60 * 1000;
// Starting a pairing needs no token, so the cap keeps abandoned ones from piling up in memory.
constexpr int kMaxPairings = 50;

using Request = SalonRequest;
using Reply = SalonReply;

// Shapes a refusal as {"message": text}; `text` is shown to a person at the till, hence the
// French.
Reply message(int status, const QString& text) { return {status, {{"message", utf8(text)}}}; }

// Hex SHA-256 of a token. The state holds this form as the key, so the token itself cannot be read
// back from the state file.
QString hashOf(const QString& token) {
  return QString::fromLatin1(
      QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A picture for the demo catalogue: a soft two-colour gradient drawn from `seed`, as PNG bytes
// (written by hand: the server links no image library).
QByteArray demoPicture(int seed, int size = 320) {
  // The CRC-32 table PNG requires, built once on the first call and shared by later ones.
  static const std::array<uint32_t, 256> kCrc = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  // PNG stores its integers most significant byte first: 320 becomes 00 00 01 40.
  const auto be32 = [](QByteArray& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
  };
  // Appends one PNG chunk: data length, four-letter type, data, CRC. The CRC covers type and data
  // but not the length, which is why `body` joins just those two.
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
  // Colour pairs from the top-left corner to the bottom-right one. The seed picks a pair modulo
  // six, so seeds 1 and 7 give the same picture.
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
  // Each row takes one filter byte and three bytes per pixel: (320 * 3 + 1) * 320 = 307520 bytes
  // at the default size.
  raw.reserve((size * 3 + 1) * size);
  for (int y = 0; y < size; ++y) {
    // Every PNG row begins with its filter type; 0 means the pixels follow unfiltered. Without
    // this byte a decoder would read the rows shifted.
    raw.append('\0');
    for (int x = 0; x < size; ++x) {
      // Runs along the diagonal from 0 at the first pixel to 638 / 640 at the last, so a channel
      // never passes its end colour.
      const double t = (x + y) / double(2 * size);
      raw.append(char(top.r + (bottom.r - top.r) * t));
      raw.append(char(top.g + (bottom.g - top.g) * t));
      raw.append(char(top.b + (bottom.b - top.b) * t));
    }
  }
  QByteArray header;
  be32(header, uint32_t(size));
  be32(header, uint32_t(size));
  // Eight bits per channel, colour type 2 (RGB without alpha), then the standard compression,
  // filter method and no interlacing. The pixel loop above must keep to this layout.
  header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", qCompress(raw).mid(4));  // a zlib stream after Qt's length prefix
  chunk(png, "IEND", {});
  return png;
}

// Holds the salon's data and the handlers behind Salon. `_fixture` is read as the unchanging base;
// what requests change goes into `_state`, `_book` or the in-memory maps.
class DemoSalon {
 public:
  // Sets defaults, loads the saved state over them, then refreshes the appointments. The order
  // matters: loading accepts only keys that already exist here with the same type, and the date
  // check needs the loaded date. Throws when the state file exists but cannot be used.
  DemoSalon(Json fixture, Clock clock, Salon::Options options)
      : _fixture(std::move(fixture)),
        _clock(std::move(clock)),
        _statePath(std::move(options.statePath)),
        _book(_fixture["menus"][0], _clock, SalonBook::Options{options.lenient}) {
    _state = {{"reset_mark", utf8(utcIsoText(_clock()))},
              {"ticket_number_mode", _fixture["settings"].value("ticket_number_mode", "server")},
              {"tokens", Json::object()},
              {"results", Json::object()},
              {"appointments_date", ""},
              {"appointments", Json::array()}};
    _load();
    // The start time prefixes the catalogue revision, because the counter after it begins at 1
    // again on each run.
    _revisionBase = QString::number(_clock().toSecsSinceEpoch());
    const QString today = _clock().toLocalTime().date().toString(Qt::ISODate);
    // Within the same day the saved appointments keep their statuses, such as seated. On another
    // day, or with no saved date, they are built afresh from the fixture.
    if (_state["appointments_date"] != utf8(today)) {
      _state["appointments_date"] = utf8(today);
      _state["appointments"] = _todaysAppointments();
    }
  }

  // The address goes into pairing links and heartbeat answers, and is empty until this is called,
  // so set it before serving tills.
  void setPublicUrl(const QString& url) { _publicUrl = url; }

  // The single entry for requests. Json::exception derives from std::exception, so it must be
  // caught first; otherwise a malformed body would be answered with 500 instead of 400.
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
      // One arg() call with all five values replaces the markers in a single pass, so a "%1"
      // inside a name or password is left as it is. Chained calls would substitute it.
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
  // A pairing moves from pending to confirmed to claimed. The uuid is its key in `_pairings`,
  // while the code is what a person sees.
  struct Pairing {
    QString code;
    int polls = 0;
    bool confirmed = false;
    bool claimed = false;
  };
  // Which till has a staff member's account open, and when that till last made an authenticated
  // request.
  struct Lock {
    QString tokenHash;
    qint64 seenMs = 0;
  };

  // Tries routes in order. The pairing routes stand before the token check because a till has no
  // token yet, and the confirmation link sits outside the API prefix because it is opened from a
  // QR code.
  Reply _route(const Request& r) {
    if (r.method == "GET" && r.path.startsWith(QStringLiteral("/demo/pair/"))) {
      // Skips the 11 characters of "/demo/pair/", leaving the code.
      return _confirmByCode(r.path.mid(11));
    }
    if (!r.path.startsWith(kApi + QLatin1Char('/'))) return message(404, "Route inconnue.");
    // "/api/v1/pos/staff/7" becomes {"staff", "7"}, so a handler finds its variable part at p[1].
    const QStringList p = r.path.mid(kApi.size() + 1).split(QLatin1Char('/'));
    // Matches the method and every segment; "*" accepts any single segment, and the number of
    // segments must be equal. {"staff", "*"} takes "staff/7" but not "staff/7/x".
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
    // Parsed only after the token check, so an unknown till gets 401 whatever it sends. An empty
    // body counts as an empty object, and a parse error leaves as an exception that handle()
    // answers with 400.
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
    if (is("POST", {"sync", "push"})) return _push(body, _terminal(*device, r));
    if (is("PUT", {"settings"})) return _settings(body);
    if (is("GET", {"staff", "*"})) return _staffInfo(p[1]);
    // The demo has no print queue; the fixed empty answer keeps the till's request from ending in
    // 404.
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
    // Pads with zeros to six digits: 4217 is shown as "004217".
    pairing.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                            QLatin1Char('0'));
    // Makes room before adding, so the map stays at 50 or fewer. It is ordered by uuid, so the
    // entry dropped is the one whose uuid sorts first.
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

  // Trades a confirmed pairing for a token, once: a second claim gets 404, the same as an unknown
  // uuid. An unconfirmed one gets 409 and can be claimed later.
  Reply _pairClaim(const QString& uuid) {
    const auto it = _pairings.find(uuid);
    if (it == _pairings.end() || it->second.claimed) return message(404, "Appairage inconnu.");
    if (!it->second.confirmed) return message(409, "Appairage pas encore confirmé.");
    it->second.claimed = true;
    // 32 random bytes become a token of 64 hex characters. It leaves the server only in this
    // reply; a till that loses it has to pair again.
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    const QString token = QString::fromLatin1(secret.toHex());
    // Counted before the new token is stored, so the first till is "Caisse 1". Tokens are never
    // removed here, which keeps the numbers from repeating.
    const QString device = QStringLiteral("Caisse %1").arg(_state["tokens"].size() + 1);
    _state["tokens"][utf8(hashOf(token))] = {{"device", utf8(device)},
                                             {"paired_at", utf8(utcIsoText(_clock()))}};
    _save();
    std::fprintf(stderr, "%s appairée.\n", qPrintable(device));
    return {200, {{"token", utf8(token)}}};
  }

  Reply _confirmByCode(const QString& code) {
    // A claimed pairing is passed over, so opening an old link again answers 404.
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
    // Any authenticated request renews the locks this till holds, not just a heartbeat, so a till
    // in use does not lose its sign-in.
    for (auto& [staffId, lock] : _locks) {
      if (lock.tokenHash == hash) lock.seenMs = _clock().toMSecsSinceEpoch();
    }
    return hash;
  }

  // Needs the hash of a known token. For another hash, operator[] would add a null entry and
  // value() would throw on it.
  QString _deviceName(const QString& hash) {
    return fromUtf8(_state["tokens"][utf8(hash)].value("device", "Caisse"));
  }

  // The till a request comes from: its name as paired, and the uuid it gives in
  // `X-Terminal-Uuid`, else one that stands for its token.
  Terminal _terminal(const QString& hash, const Request& r) {
    QString uuid = QString::fromUtf8(r.header("X-Terminal-Uuid")).trimmed();
    if (uuid.isEmpty()) {
      static const QUuid kTokens = QUuid::fromString(u"6f1d2a9e-3c4b-4e8f-9a7d-5b2c1e0f4a38");
      // A version 5 uuid is computed from its inputs, so the same token gives the same terminal
      // uuid on each request and after a restart. Changing the namespace value would change them
      // all.
      uuid = QUuid::createUuidV5(kTokens, hash).toString(QUuid::WithoutBraces);
    }
    return {uuid, _deviceName(hash)};
  }

  // --- staff ---

  const Json* _account(const Json& body) const {
    // Either a PIN or an email with password identifies an account. The email is lowercased before
    // comparing, so fixture emails must be lowercase. Empty values are skipped, and a missing
    // password compares as null, which matches no string.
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

  // Joins the staff row with its account's email, work mode and permissions, or returns null for
  // an unknown id. Staff without an account get the plain row.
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
        // Also spells each permission as a flag: "refund" would give "can_refund": true. A
        // permission not held has no flag rather than a false one.
        profile["can_" + permission.get<std::string>()] = true;
      }
    }
    return profile;
  }

  // Checks the form (422), the credentials (401), then the lock (409), so the other till's name is
  // told only to someone with valid credentials.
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
    // The same till may sign in again at once. Another till is refused while the holder was seen
    // less than 120000 ms ago; at exactly 120000 ms it takes the account over.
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
    // Only the holder's own lock is released. A late sign-out from a till that lost the account
    // leaves the new holder alone and still gets "ok".
    if (lock != _locks.end() && lock->second.tokenHash == device) _locks.erase(lock);
    return {200, {{"status", "ok"}}};
  }

  Reply _heartbeat(const QByteArray& staffHeader, const QString& device) {
    Json answer = {{"status", "ok"},
                   {"server_time", utf8(utcIsoText(_clock()))},
                   {"orders_reset_at", _state["reset_mark"]},
                   {"staff_session", nullptr},
                   {"target_options", Json::array({utf8(_publicUrl)})}};
    // With a missing or non-numeric staff header the till counts as signed out, so `staff_session`
    // stays null and no lock changes.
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
    // A failed conversion yields 0, so `isNumber` is checked too and a text id cannot pass for
    // staff 0.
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
      // Summed in whole cents, so adding prices brings no rounding; wireAmount() turns the total
      // back into the form sent.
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
    // Must follow the loop that copies the settings, or the fixture's mode would overwrite the one
    // chosen through _settings().
    answer["settings"]["ticket_number_mode"] = _state["ticket_number_mode"];
    if (bootstrap) {
      answer["data_owner"] = _fixture["data_owner"];
      answer["target_url"] = _fixture["target_url"];
    }
    answer["menus"] = _fixture["menus"];
    answer["tables"] = _fixture["tables"];
    for (Json& table : answer["tables"]) {
      // Worked out from the book on each request, so a table's status needs no copy to keep in
      // step.
      table["status"] = _book.tableBusy(table["id"]) ? "occupied" : "free";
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
    Json answer = _book.changedSince(cursor);
    answer["customers"] = cursor.isValid() ? Json::array() : _fixture["customers"];
    answer["server_time"] = utf8(utcIsoText(_clock()));
    return {200, answer};
  }

  // Handles operations in order, each with its own result, so one refusal does not stop the rest.
  // Outcomes are remembered by uuid, which lets a till resend a batch after a lost reply without
  // applying anything twice.
  Reply _push(const Json& body, const Terminal& terminal) {
    const auto operations = body.find("operations");
    if (operations == body.end() || !operations->is_array()) {
      return message(422, "« operations » doit être une liste.");
    }
    Json results = Json::array();
    for (const Json& op : *operations) {
      const Json uuid = op.is_object() ? op.value("uuid", Json()) : Json();
      // Without a uuid the outcome could not be remembered for a resend, so the operation is
      // refused before anything is applied.
      if (!uuid.is_string() || uuid.get<std::string>().empty()) {
        results.push_back(
            {{"uuid", uuid}, {"status", "failed"}, {"error", "Opération sans uuid."}});
        continue;
      }
      if (_state["results"].contains(uuid)) {
        // Works on a copy: the stored entry stays "applied" while the second and later answers say
        // "duplicate" with the same subject.
        Json result = _state["results"][uuid.get<std::string>()];
        // A refusal for good is answered again as it was.
        if (result["status"] == "applied") result["status"] = "duplicate";
        results.push_back(result);
        continue;
      }
      Json result = {{"uuid", uuid}};
      try {
        const Json payload = op.value("payload", Json());
        if (!payload.is_object())
          throw Refused{QStringLiteral("La charge utile doit être un objet.")};
        const QString type = textOf(op, "type");
        const Json subject = SalonBook::takes(type) ? _book.apply(type, payload, terminal)
                                                    : _appointment(type, payload);
        result["status"] = "applied";
        result.update(subject);
        // Recorded only once the operation has gone through, so one that throws leaves no
        // "applied" entry behind.
        _state["results"][uuid.get<std::string>()] = result;
        ++_revision;  // tables and appointments may have changed
      } catch (const Refused& refused) {
        result["status"] = "failed";
        result["error"] = utf8(refused.text);
        // Otherwise not kept: the till sends it again and may be accepted then.
        if (refused.final) _state["results"][uuid.get<std::string>()] = result;
      } catch (const Json::exception&) {
        result["status"] = "failed";
        result["error"] = "Données invalides.";
      }
      results.push_back(result);
    }
    // One write for the whole batch, before the reply, so the outcomes are saved by the time the
    // till reads them.
    _save();
    return {200, {{"results", results}}};
  }

  // Takes the types the book does not, and refuses unknown ones. The pointer leads into `_state`,
  // so update() changes the kept appointment itself, and the next save includes it.
  Json _appointment(const QString& type, const Json& p) {
    if (type != QLatin1String("appointment.checked_in") &&
        type != QLatin1String("appointment.completed")) {
      throw Refused{QStringLiteral("Type d'opération inconnu : %1.").arg(type)};
    }
    const auto id = intOf(p, "reservation_id");
    Json* appointment = id ? findBy(_state["appointments"], "id", *id) : nullptr;
    if (!appointment) throw Refused{QStringLiteral("Rendez-vous inconnu.")};
    if (type.endsWith(QLatin1String("checked_in"))) {
      appointment->update({{"status", "seated"}, {"status_label", "Installée"}});
    } else {
      appointment->update(
          {{"status", "completed"}, {"status_label", "Terminée"}, {"payment_status", "paid"}});
    }
    return {{"subject_id", (*appointment)["id"]}};
  }

  Reply _mergeSessions(const Json& body) {
    const auto waiter = intOf(body, "waiter_id");
    const auto ids = body.find("session_ids");
    if (!waiter || ids == body.end() || !ids->is_array() || ids->size() < 2) {
      return message(422, "Choisissez au moins deux sessions.");
    }
    Json merged;
    try {
      // A refusal becomes 422 and skips the save. A `keep_open` that is not a boolean throws a
      // Json exception instead, which handle() answers with 400.
      merged = _book.mergeSessions(*waiter, *ids, body.value("keep_open", false));
    } catch (const Refused& refused) {
      return message(422, refused.text);
    }
    _save();
    // The reference is derived from the id, so session 12 is "S-12".
    const std::string reference = "S-" + std::to_string(merged["id"].get<qint64>());
    merged["reference"] = reference;
    return {200,
            {{"session", merged}, {"reference", reference}, {"message", "Sessions fusionnées."}}};
  }

  // --- customers ---

  Reply _recentNumbers(const QUrlQuery& query) {
    // A missing or unreadable limit converts to 0 and is raised to 1; 200 is lowered to 50.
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
    // Counts the rows actually sent: with 12 customers, offset 10 and limit 5, two rows go out,
    // `next_offset` is 12 and `has_more` is false.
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
      // An empty string is contained in every number, so without the first test a search that
      // yields no digits would match all customers.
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
      // Unknown keys and values of another type are ignored, so the defaults keep their shape. The
      // book's members in the same file are passed over here and read by restore().
      if (_state.contains(key) && _state[key].type() == value.type()) _state[key] = value;
    }
    _book.restore(*saved);
  }

  // QSaveFile writes to a temporary file and replaces the old one on commit, so a failed write
  // leaves the previous state whole. A failure is only reported; the change stays in memory and
  // the request still succeeds.
  void _save() {
    if (_statePath.isEmpty()) return;
    QSaveFile file(_statePath);
    if (file.open(QIODevice::WriteOnly)) {
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      // One file, the book's members beside the salon's.
      Json all = _state;
      // Members of the same name would be overwritten by the book's, so the two sets of names must
      // stay distinct.
      all.update(_book.state());
      file.write(QByteArray::fromStdString(all.dump(1)));
      if (file.commit()) return;
    }
    std::fprintf(stderr, "L'état n'a pas pu être écrit dans %s.\n", qPrintable(_statePath));
  }

  // Members are initialised in this order, and `_book` is built from `_fixture` and `_clock`, so
  // both must stay above it.
  Json _fixture;
  Clock _clock;
  QString _statePath;
  QString _publicUrl;
  QString _revisionBase;
  qint64 _revision = 1;
  // Saved whole, so a key added here needs a default in the constructor or _load() will ignore it.
  Json _state;
  SalonBook _book;
  std::map<QString, Pairing> _pairings;
  std::map<qint64, Lock> _locks;
};

// Reads the salon from the resources built into the program. A missing or malformed fixture
// throws, so no Salon is constructed without its data.
Json loadFixture() {
  QFile file(QStringLiteral(":/demo_salon.json"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the salon fixture is missing");
  return Json::parse(file.readAll().toStdString());
}

}  // namespace

// Keeps DemoSalon, which is local to this file, out of the header.
struct Salon::Impl {
  DemoSalon salon;
};

Salon::Salon(Clock clock, QString statePath) : Salon(std::move(clock), Options{false, statePath}) {}

Salon::Salon(Clock clock, Options options)
    : _impl(std::make_unique<Impl>(
          Impl{DemoSalon(loadFixture(), std::move(clock), std::move(options))})) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Salon::~Salon() = default;

SalonReply Salon::handle(const SalonRequest& request) { return _impl->salon.handle(request); }

void Salon::setPublicUrl(const QString& url) { _impl->salon.setPublicUrl(url); }

QString Salon::welcome() const { return _impl->salon.welcome(); }

QByteArray Salon::picture(int seed) { return demoPicture(seed); }

}  // namespace corvanta::demo
