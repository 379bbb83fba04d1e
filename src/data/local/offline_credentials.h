#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvanta {

inline constexpr int kOfflineCredentialIterations = 100000;

struct OfflineCredentialOptions {
  int iterations = kOfflineCredentialIterations;
  // "saved_at" of a new member; the current time when not given.
  std::optional<QDateTime> now;
};

// The remembered sign-ins of `pos_offline_credentials`, as functions over the stored map, so
// that the settings repository only reads and writes the row. Salted members are named by a
// UUID and carry PBKDF2-HMAC-SHA-256 verifiers; members named by the SHA-256 of the credential
// text were left by an earlier version and are salted at their next use. Key derivations run on
// the global thread pool, never on the event loop.
class OfflineCredentials {
 public:
  using Map = nlohmann::ordered_json;

  // Cost of the members written from now on; older members keep their own.
  static constexpr int kIterations = kOfflineCredentialIterations;
  static constexpr int kSaltBytes = 16;
  static constexpr int kVerifierBytes = 32;

  using Options = OfflineCredentialOptions;

  // The outcome of a look-up: the staff map, and the map to store again when a legacy member
  // was salted on the way.
  struct Found {
    std::optional<Map> staff;
    std::optional<Map> updated;
  };

  // Method, identifier (both trimmed, lower case) and secret (trimmed), joined by NUL, in UTF-8.
  static QByteArray credentialText(const QString& method, const QString& identifier,
                                   const std::optional<QString>& secret);
  // Lower-case hex SHA-256 of the credential text: the name of a legacy member.
  static QString credentialHash(const QString& method, const QString& identifier,
                                const std::optional<QString>& secret);

  // The stored row decoded: an empty map when missing, empty, not JSON or not an object.
  static Map decode(const std::optional<QString>& stored);
  // Compact JSON text of the map, for the row.
  static QString encode(const Map& credentials);

  // The map with this credential remembered for `staff`: earlier members of the same credential
  // removed, one new salted member added at the end.
  static QCoro::Task<Map> remember(Map credentials, QString identifier, QString method, Map staff,
                                   std::optional<QString> secret, Options options = {});

  // The staff map of the first member, in the map's order, that this credential opens.
  static QCoro::Task<Found> find(Map credentials, QString identifier, QString method,
                                 std::optional<QString> secret, Options options = {});

  // Equal bytes, in a time that does not depend on where they differ.
  static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};

}  // namespace corvanta
