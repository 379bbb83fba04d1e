#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/service_registry.h"

namespace corvanta {

class PosDatabase;
class SecureStore;
class SettingsRepository;

// What the root needs to choose its first screen, fixed at start-up.
struct RootStart {
  bool hasStaff = false;
  bool hasToken = false;
  std::optional<QString> resumeScreen;
  bool tableMode = false;
};

struct StartupResult {
  std::unique_ptr<ServiceRegistry> registry;
  RootStart root;
};

struct StartupOptions {
  // The whole build; past it the error screen is shown and the build's late result dropped.
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
  // Default: the platform's store (Secret Service or a user-only file; DPAPI on Windows).
  std::function<QCoro::Task<std::shared_ptr<SecureStore>>()> secureStore;
  // Default: the platform locale's name, such as "ar_MA".
  std::function<QString()> platformLocaleName;
};

// Stores a token and server address provisioned through the environment or a token file.
QCoro::Task<> provisionPairing(SettingsRepository& settings);

// The program's version as people and the server see it (the footer, the updates entry,
// "X-App-Version"): the build version ("0.1.9+10") up to its "+". Sets it for the application.
QString releaseVersion(const QString& buildVersion);

// The sentence the start-up error screen shows for a failure: what a salon can act on
// (database unreadable, data folder not writable, server address unusable, token file
// unreadable), never the technical text, which goes to the log.
QString startupFailureSentence(std::exception_ptr error);
void setApplicationVersion(const QString& buildVersion);
// The first token file that holds more than blanks, trimmed (a byte-order mark included), or
// none. A file that exists but cannot be read or is not UTF-8 throws.
std::optional<QString> tokenFromFile();
// Made once per database as a UUID v4 and never changed.
QCoro::Task<QString> resolveTerminalUuid(PosDatabase& db);
QCoro::Task<bool> resolveHubRole(PosDatabase& db);
// "fr", "ar" or "en": the stored language, else the platform's, else French.
QCoro::Task<QString> resolveLocale(SettingsRepository& settings, QString platformLocaleName);
QCoro::Task<std::optional<QString>> resolveResumeScreen(PosDatabase& db);

// Everything before the first screen: provisioning, HTTP set-up, the start values, the
// registry. A failure reaches the caller.
QCoro::Task<StartupResult> buildApplication(PosDatabase& db, StartupOptions options = {});

// Runs the build within `options.limit`. Exactly one of the two callbacks runs, once: `ready`
// with the build's result, or `failed` with the failure's short text after the failure went
// to the diagnostic log. A build that finishes after the limit is dropped.
void startApplication(PosDatabase& db, StartupOptions options,
                      std::function<void(StartupResult)> ready,
                      std::function<void(QString)> failed);

}  // namespace corvanta
