#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/app_config.h"
#include "core/json_pieces.h"

namespace corvanta {

// The installed program's version; throwing or returning an empty text means unknown.
using VersionReader = std::function<QString()>;

struct PosApiOptions {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds receiveTimeout{std::chrono::seconds(20)};
  VersionReader versionReader;  // default: the application's version
  // Replaces the process-wide trust store when given.
  std::optional<QList<QSslCertificate>> trustStore;
};

// The one client of the salon server's REST API under "<server>/api/v1/pos".
// Errors: ApiRequestException for transport failures and statuses outside 200-299,
// InvalidDataException for answers of the wrong shape.
class PosApi {
 public:
  using Json = nlohmann::ordered_json;
  // Asked before every request, so a token stored or cleared meanwhile counts from the next one.
  using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

  struct Credentials {
    std::optional<QString> pin;
    std::optional<QString> email;
    std::optional<QString> password;
  };

  // Throws std::invalid_argument when the server URL gives a base URL without a host.
  PosApi(AppConfig config, TokenReader tokenReader, PosApiOptions options = {});
  ~PosApi();
  PosApi(const PosApi&) = delete;
  PosApi& operator=(const PosApi&) = delete;

  const AppConfig& config() const { return _config; }
  // The server URL followed by "/api/v1/pos".
  QString baseUrl() const;
  QCoro::Task<std::optional<QString>> readToken();

  // None on 401 and 422 (wrong credentials) and when the server sends no answer.
  QCoro::Task<std::optional<Json>> login(Credentials credentials);
  QCoro::Task<> logout(qint64 staffId);
  QCoro::Task<Json> heartbeat(std::optional<QString> staffId = std::nullopt);
  QCoro::Task<Json> bootstrap();
  QCoro::Task<Json> catalogChanges(std::optional<QString> since);
  QCoro::Task<Json> pull(std::optional<QString> since);
  // The same answer map as its text, checked whole off the event loop, its "orders" read an
  // element at a time: a catch-up pull is never held parsed whole.
  QCoro::Task<std::shared_ptr<JsonListText>> pullText(std::optional<QString> since);
  // The "results" list.
  QCoro::Task<Json> push(Json operations);
  // The same for a batch already written as JSON text ({"operations": [...]}), sent as it is.
  QCoro::Task<Json> pushBatch(QByteArray batch);
  // The mode the server settled on.
  QCoro::Task<QString> updateTicketNumberMode(QString mode);
  // The "staff" map.
  QCoro::Task<Json> staffInfo(qint64 staffId);
  QCoro::Task<Json> pairStart();
  QCoro::Task<Json> pairStatus(QString uuid);
  // The terminal token; none while the pairing is not ready (409) or when none is given.
  QCoro::Task<std::optional<QString>> pairClaim(QString uuid);
  QCoro::Task<Json> printJobs();
  QCoro::Task<Json> recentPhoneNumbers(int offset);
  // The "customers" list.
  QCoro::Task<Json> searchCustomers(QString text);
  QCoro::Task<Json> mergeSessions(qint64 staffId, QList<qint64> sessionIds, bool keepOpen);

  struct Shared;

 private:
  AppConfig _config;
  // Held by every call in flight too, so a call may outlive this object.
  std::shared_ptr<Shared> _shared;
};

}  // namespace corvanta
