/*
 * Keeps remembered sign-ins as members of one JSON object and decides whether a typed credential
 * opens one of them. The credential is first brought into canonical bytes; PBKDF2 over those
 * bytes, with each member's own salt and cost, is then compared with the stored verifier. A salted
 * member does not show which credential it belongs to, so remember() and find() both try every
 * well-formed member of the method. The functions keep no state between calls: the map comes in by
 * value and a changed map goes back, for the caller to encode and store.
 */
#include "data/local/offline_credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QUuid>
#include <memory>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/time_text.h"

namespace corvanta {

namespace {

using Map = OfflineCredentials::Map;

// Bounds on what a stored member may ask for, so that a damaged or planted row cannot stall a
// sign-in: ten times the cost of new members at most.
constexpr int kMaxIterations = 10 * OfflineCredentials::kIterations;
// The stored verifier's length becomes the length to derive, and PBKDF2 runs all its iterations
// again for each 32-byte block of SHA-256 output; 64 bytes therefore cost two blocks at most.
constexpr qsizetype kMaxVerifierBytes = 64;

// One member decoded and checked, copied out of the map so that it can outlive changes to it; the
// name is the key that leads back to the map entry.
struct SaltedMember {
  std::string name;
  QByteArray salt;
  int iterations = 0;
  QByteArray verifier;
};

// The same form goes into the credential text and into the stored "method", so _saltedMember() can
// compare methods exactly.
QString _normalizedMethod(const QString& method) { return method.trimmed().toLower(); }

// Strict hex: QByteArray::fromHex skips what it cannot read, and a verifier must not.
std::optional<QByteArray> _hexBytes(const Map& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // Refusing empty text matters beyond tidiness: _pbkdf2() returns an empty array on failure, and
  // an empty verifier would equal it.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return QByteArray::fromHex(QByteArray::fromStdString(text));
}

// The member as a salted credential of this method, or nothing when it is not one.
std::optional<SaltedMember> _saltedMember(const std::string& name, const Map& value,
                                          const std::string& method) {
  if (!value.is_object()) return std::nullopt;
  // Members of another method drop out here, before a derivation is spent on them.
  const auto methodIt = value.find("method");
  if (methodIt == value.end() || !methodIt->is_string() ||
      methodIt->get_ref<const std::string&>() != method) {
    return std::nullopt;
  }
  const auto saltIt = value.find("salt");
  const auto iterationsIt = value.find("iterations");
  const auto verifierIt = value.find("verifier");
  if (saltIt == value.end() || iterationsIt == value.end() || verifierIt == value.end()) {
    return std::nullopt;
  }
  // A fraction or a text is refused, even 100000.0.
  if (!iterationsIt->is_number_integer()) return std::nullopt;
  // Read in 64 bits and checked before the narrowing to int: with kIterations at 100000, the
  // values 1 to 1000000 pass.
  const auto iterations = iterationsIt->get<long long>();
  if (iterations < 1 || iterations > kMaxIterations) return std::nullopt;
  auto salt = _hexBytes(*saltIt);
  auto verifier = _hexBytes(*verifierIt);
  if (!salt || !verifier || verifier->size() > kMaxVerifierBytes) return std::nullopt;
  return SaltedMember{name, *salt, static_cast<int>(iterations), *verifier};
}

// Members that are not well formed are left out but stay in the map, so neither a look-up nor a
// new sign-in fails because of them.
std::vector<SaltedMember> _saltedMembers(const Map& credentials, const std::string& method) {
  std::vector<SaltedMember> members;
  for (const auto& [name, value] : credentials.items()) {
    if (auto member = _saltedMember(name, value, method)) members.push_back(std::move(*member));
  }
  return members;
}

// PBKDF2-HMAC-SHA-256 by OpenSSL, about three times faster than Qt's digestor; empty on failure,
// which matches no verifier.
QByteArray _pbkdf2(const QByteArray& text, const QByteArray& salt, int iterations,
                   qsizetype length) {
  QByteArray key(length, Qt::Uninitialized);
  const int ok =
      PKCS5_PBKDF2_HMAC(text.constData(), static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(length), reinterpret_cast<unsigned char*>(key.data()));
  return ok == 1 ? key : QByteArray();
}

// One derivation on the global thread pool; several run side by side.
QFuture<QByteArray> _deriveInBackground(QByteArray text, QByteArray salt, int iterations,
                                        qsizetype length) {
  // The promise can only be moved, while the pool's task may have to be copyable; the shared
  // pointer also keeps the promise alive until the task has finished.
  auto promise = std::make_shared<QPromise<QByteArray>>();
  QFuture<QByteArray> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start(
      [promise, text = std::move(text), salt = std::move(salt), iterations, length] {
        promise->addResult(_pbkdf2(text, salt, iterations, length));
        // OpenSSL keeps state per thread until the thread ends; a pool thread may live on
        // until the program exits, so it is given back now.
        OPENSSL_thread_stop();
        promise->finish();
      });
  return future;
}

// For each member, whether the credential text reproduces its verifier. The derivations run
// side by side; the answer keeps the members' order.
QCoro::Task<std::vector<bool>> _matches(QByteArray text, std::vector<SaltedMember> members) {
  std::vector<QFuture<QByteArray>> derivations;
  derivations.reserve(members.size());
  // All derivations are queued before the first is awaited; queuing each one in the loop below
  // would run them one after another. Each asks for its own verifier's length, so members with
  // verifiers of different sizes can stand side by side.
  for (const SaltedMember& m : members) {
    derivations.push_back(_deriveInBackground(text, m.salt, m.iterations, m.verifier.size()));
  }
  std::vector<bool> matches;
  matches.reserve(members.size());
  // The loop does not stop at a match: both callers read matches[i] as the answer for members[i],
  // so the two lists must have equal length.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const QByteArray derived = co_await derivations[i];
    matches.push_back(OfflineCredentials::constantTimeEquals(derived, members[i].verifier));
  }
  co_return matches;
}

// Builds a complete new member around a fresh random salt, so the same credential gives a
// different verifier each time. The 16 salt bytes are stored as 32 hex digits and the 32 verifier
// bytes as 64, the form _hexBytes() reads back. The iterations are stored too, so a later change
// of the default leaves this member usable.
QCoro::Task<Map> _saltedValue(QByteArray text, std::string method, Map staff, Map savedAt,
                              int iterations) {
  QByteArray salt(OfflineCredentials::kSaltBytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(salt.begin(), salt.end());
  QFuture<QByteArray> deriving =
      _deriveInBackground(std::move(text), salt, iterations, OfflineCredentials::kVerifierBytes);
  const QByteArray verifier = co_await deriving;
  Map value = Map::object();
  value["staff"] = std::move(staff);
  value["saved_at"] = std::move(savedAt);
  value["method"] = std::move(method);
  value["salt"] = salt.toHex().toStdString();
  value["iterations"] = iterations;
  value["verifier"] = verifier.toHex().toStdString();
  co_return value;
}

// A random name says nothing about the credential, and its 36 characters cannot equal a legacy
// name, which has 64.
std::string _newMemberName() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

Map _savedAtNow(const OfflineCredentials::Options& options) {
  return utcIsoText(options.now.value_or(QDateTime::currentDateTimeUtc())).toStdString();
}

}  // namespace

// Method " PIN ", identifier "Anna" and secret " x " give "pin", NUL, "anna", NUL, "x". The NULs
// keep "ab" with "c" apart from "a" with "bc". The secret keeps its case, and a missing secret
// gives the same bytes as a blank one. Verifiers and legacy names are both computed from these
// bytes, so any change here leaves the stored members unmatched.
QByteArray OfflineCredentials::credentialText(const QString& method, const QString& identifier,
                                              const std::optional<QString>& secret) {
  QByteArray text = _normalizedMethod(method).toUtf8();
  text.append('\0');
  text.append(identifier.trimmed().toLower().toUtf8());
  text.append('\0');
  if (secret) text.append(secret->trimmed().toUtf8());
  return text;
}

QString OfflineCredentials::credentialHash(const QString& method, const QString& identifier,
                                           const std::optional<QString>& secret) {
  const QByteArray digest = QCryptographicHash::hash(credentialText(method, identifier, secret),
                                                     QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex());
}

OfflineCredentials::Map OfflineCredentials::decode(const std::optional<QString>& stored) {
  if (!stored || stored->isEmpty()) return Map::object();
  std::optional<Map> map = parseJson(*stored);
  return map && map->is_object() ? std::move(*map) : Map::object();
}

// The ordered map writes its members in insertion order, so the order find() goes by survives
// storing and decoding.
QString OfflineCredentials::encode(const Map& credentials) {
  return QString::fromStdString(credentials.dump());
}

// The parameters are values because the coroutine must own them across its awaits. The result
// builds on the map as it was passed in; a change made to the stored row meanwhile is not in it.
QCoro::Task<OfflineCredentials::Map> OfflineCredentials::remember(Map credentials,
                                                                  QString identifier,
                                                                  QString method, Map staff,
                                                                  std::optional<QString> secret,
                                                                  Options options) {
  if (!credentials.is_object()) credentials = Map::object();
  const QByteArray text = credentialText(method, identifier, secret);
  const std::string normalized = _normalizedMethod(method).toStdString();

  // The same credential remembered earlier, salted or not, gives way to the new member.
  std::vector<SaltedMember> members = _saltedMembers(credentials, normalized);
  auto matching = _matches(text, members);
  const std::vector<bool> matches = co_await matching;
  // More than one member may match, and all of them go. Erasing by name is sound here because the
  // names are copies, not references into the map.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (matches[i]) credentials.erase(members[i].name);
  }
  // Does nothing when there is no legacy member of that name.
  credentials.erase(credentialHash(method, identifier, secret).toStdString());

  auto salting =
      _saltedValue(text, normalized, std::move(staff), _savedAtNow(options), options.iterations);
  Map value = co_await salting;
  credentials[_newMemberName()] = std::move(value);
  co_return credentials;
}

// Tries the salted members first and the legacy name only when none of them yields a staff map.
// `updated` is set only on the legacy path; until the caller stores it, the next sign-in repeats
// the conversion.
QCoro::Task<OfflineCredentials::Found> OfflineCredentials::find(Map credentials, QString identifier,
                                                                QString method,
                                                                std::optional<QString> secret,
                                                                Options options) {
  if (!credentials.is_object()) co_return Found{};
  const QByteArray text = credentialText(method, identifier, secret);
  const std::string normalized = _normalizedMethod(method).toStdString();

  const std::vector<SaltedMember> members = _saltedMembers(credentials, normalized);
  auto matching = _matches(text, members);
  const std::vector<bool> matches = co_await matching;
  // A matching member without a staff object is passed over and the search goes on.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!matches[i]) continue;
    const Map& member = credentials.at(members[i].name);
    const auto staff = member.find("staff");
    if (staff != member.end() && staff->is_object()) co_return Found{*staff, std::nullopt};
  }

  // A member left by an earlier version: accepted once more, then stored salted.
  const std::string legacyName = credentialHash(method, identifier, secret).toStdString();
  const auto legacy = credentials.find(legacyName);
  if (legacy == credentials.end() || !legacy->is_object()) co_return Found{};
  const auto staffIt = legacy->find("staff");
  if (staffIt == legacy->end() || !staffIt->is_object()) co_return Found{};
  // Copied before the erase below, which removes the entry the iterators point into.
  Map staff = *staffIt;
  const auto savedAtIt = legacy->find("saved_at");
  // The old time is carried over, so salting does not make a sign-in look newly saved.
  Map savedAt = savedAtIt != legacy->end() ? *savedAtIt : _savedAtNow(options);

  auto salting = _saltedValue(text, normalized, staff, std::move(savedAt), options.iterations);
  Map value = co_await salting;
  credentials.erase(legacyName);
  credentials[_newMemberName()] = std::move(value);
  co_return Found{std::move(staff), std::move(credentials)};
}

bool OfflineCredentials::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
  // The length is no secret: every verifier of one member has the same.
  if (a.size() != b.size()) return false;
  // Differences are gathered with OR, so a bit once set stays set: 0x41 against 0x43 leaves 0x02,
  // whatever follows. Returning at the first difference would let the time show its position.
  unsigned char difference = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace corvanta
