/*
 * Brings the application from an open database to a registry ready for the first screen.
 * startApplication runs buildApplication against a time limit, and a flag shared by the two lets
 * only the first to finish call back, with the result or with a sentence for the error screen. The
 * build keeps a fixed order: secure store, pairing values from the environment or a token file,
 * certificates and proxy, then the stored settings, the server address and the token belonging to
 * it. A step that fails throws, and the error is sorted into a user sentence at the end while its
 * details go to the log.
 */
#include "app/shell/startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "app/shell/detach.h"
#include "app/shell/server_choice.h"
#include "app/shell/startup_log.h"
#include "core/errors.h"
#include "data/local/app_state_repository.h"
#include "data/local/data_directory.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/local/token_files.h"
#include "i18n/fixed_texts.h"
#include "net/http_client_factory.h"
#include "net/proxy_choice.h"
#include "net/trust_store.h"
#include "platform/internet_settings.h"
#include "platform/root_certificate_export.h"
#include "platform/secure_store.h"
#include "platform/secure_store_scoped.h"

namespace corvanta {

namespace {

const QString kTerminalUuidKey = QStringLiteral("terminal_uuid");
const QString kHubKey = QStringLiteral("p2p_is_hub");
const QString kResumeKey = QStringLiteral("resume_screen");

bool _isLanguage(const QString& code) {
  return code == QLatin1String("fr") || code == QLatin1String("ar") || code == QLatin1String("en");
}

QString _trimmedToken(QString text) {
  // trimmed() does not remove U+FEFF, the byte order mark some editors put first, so the two are
  // stripped in turn: a mark, a space and "abc" give "abc".
  text = text.trimmed();
  while (text.startsWith(QChar(0xFEFF))) text = text.mid(1).trimmed();
  return text;
}

QCoro::Task<std::shared_ptr<SecureStore>> _platformSecureStore() {
  auto making = createSecureStore();
  std::unique_ptr<SecureStore> store = co_await making;
  co_return std::shared_ptr<SecureStore>(std::move(store));
}

QCoro::Task<std::optional<QString>> _readEntry(PosDatabase& db, QString key) {
  // `table` is part of `db` and captured by reference, so `db` must live until the task ends;
  // `key` is copied into the work for the same reason.
  const SyncStateEntriesTable& table = db.syncStateEntries;
  return db.run(
      [&table, key](Connection& c) { return SettingsRepository::readEntry(c, table, key); });
}

QCoro::Task<QString> _readOrMakeUuid(PosDatabase& db) {
  const SyncStateEntriesTable& table = db.syncStateEntries;
  const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Reading and writing share one transaction, so no other write can come between them and leave
  // two identifiers in use. When one is already stored, `fresh` is simply dropped.
  return db.transaction([&table, fresh](Connection& c) {
    if (std::optional<QString> stored = SettingsRepository::readEntry(c, table, kTerminalUuidKey)) {
      return *stored;
    }
    SettingsRepository::writeEntry(c, table, kTerminalUuidKey, fresh);
    return fresh;
  });
}

// The technical text to the log, the sentence to the screen.
void _fail(const std::function<void(QString)>& failed, const QString& text, const QString& kind,
           const QString& sentence) {
  // The environment token is named explicitly so that it is scrubbed from the log wherever the
  // error text happens to contain it.
  const QString logged = scrubSecrets(text, {qEnvironmentVariable("CORVANTA_TOKEN").trimmed()});
  logDiagnostic(FixedTexts::startupFailedLog(logged) + QLatin1Char('\n') + kind);
  failed(sentence);
}

QCoro::Task<> _runBuild(PosDatabase& db, StartupOptions options, std::shared_ptr<bool> settled,
                        std::function<void(StartupResult)> ready,
                        std::function<void(QString)> failed) {
  std::exception_ptr error;
  try {
    auto build = buildApplication(db, std::move(options));
    StartupResult result = co_await build;
    // Past the limit the error screen stays: the late result is dropped.
    if (*settled) co_return;
    *settled = true;
    ready(std::move(result));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // The time limit may have passed during the build; `failed` has then already been called, and
  // this later error is dropped.
  if (*settled) co_return;
  *settled = true;
  _fail(failed, errorText(error), errorKind(error), startupFailureSentence(error));
}

}  // namespace

QString startupFailureSentence(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DatabaseException& e) {
    // SQLite's primary codes: READONLY 8, PERM 3, CANTOPEN 14, FULL 13, IOERR 10.
    switch (e.code() & 0xFF) {
      // The mask removes the extended part of the code: 266, a failed read, & 0xFF = 10 and lands
      // here, while 11, a corrupt file, goes to the default.
      case 3:
      case 8:
      case 10:
      case 13:
      case 14:
        return FixedTexts::startupFolderNotWritable();
      default:
        return FixedTexts::startupDatabaseUnreadable();
    }
  } catch (const FileSystemException& e) {
    // The sentence is picked by the wording of the exceptions thrown in tokenFromFile and
    // provisionPairing, so changing those texts means changing these tests too.
    if (e.message().contains(QLatin1String("token file"), Qt::CaseInsensitive)) {
      return FixedTexts::startupTokenFileUnreadable();
    }
    return FixedTexts::startupFolderNotWritable();
  } catch (const InvalidDataException& e) {
    if (e.dataMessage().contains(QLatin1String("server address"))) {
      return FixedTexts::startupAddressUnusable();
    }
    if (e.dataMessage().contains(QLatin1String("token file"), Qt::CaseInsensitive)) {
      return FixedTexts::startupTokenFileUnreadable();
    }
  } catch (...) {
  }
  // Also reached by an InvalidDataException whose text matches neither test above.
  return FixedTexts::startupUnexpected();
}

QString releaseVersion(const QString& buildVersion) {
  // Drops the build number: "1.4.2+37" gives "1.4.2", and a version without "+" stays whole.
  return buildVersion.section(QLatin1Char('+'), 0, 0).trimmed();
}

void setApplicationVersion(const QString& buildVersion) {
  QCoreApplication::setApplicationVersion(releaseVersion(buildVersion));
}

QCoro::Task<> provisionPairing(SettingsRepository& settings) {
  const QString fromEnvironment = qEnvironmentVariable("CORVANTA_TOKEN").trimmed();
  // A token in the environment replaces the stored one at every start; a token file is looked at
  // only when nothing is stored, so a file left behind cannot overwrite a later pairing.
  if (!fromEnvironment.isEmpty()) {
    auto storing = settings.setToken(fromEnvironment);
    co_await storing;
  } else {
    auto reading = settings.token();
    const std::optional<QString> stored = co_await reading;
    if (stored.value_or(QString()).isEmpty()) {
      if (const std::optional<QString> fromFile = tokenFromFile()) {
        auto storing = settings.setToken(*fromFile);
        co_await storing;
      }
    }
  }
  const QString baseUrl = qEnvironmentVariable("CORVANTA_BASE_URL").trimmed();
  if (!baseUrl.isEmpty()) {
    // Checked before it is stored: a bad one would stay and fail every later start.
    if (!isUsableServerAddress(baseUrl)) {
      throw InvalidDataException(QStringLiteral(
          "the server address of CORVANTA_BASE_URL is not an http or https address with a host"));
    }
    auto storing = settings.setBaseUrl(baseUrl);
    co_await storing;
  }
}

std::optional<QString> tokenFromFile() {
  // The first candidate with a non-blank token wins. Missing and blank files are passed over, but
  // one that exists and cannot be read or decoded throws, and the later candidates are not tried.
  for (const QString& path : tokenFileCandidates()) {
    QFile file(path);
    if (!file.exists()) continue;
    if (!file.open(QIODevice::ReadOnly)) {
      throw FileSystemException(QStringLiteral("Cannot read the token file \"%1\"").arg(path));
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever bytes it got and no error, so a partly read token is caught only
    // by this check.
    if (file.error() != QFileDevice::NoError) {
      throw FileSystemException(QStringLiteral("Cannot read the token file \"%1\"").arg(path));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Converting to QString is what runs the decoder; hasError() tells nothing about these bytes
    // until then.
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
      throw InvalidDataException(
          QStringLiteral("the token file \"%1\" is not UTF-8 text").arg(path));
    }
    const QString token = _trimmedToken(text);
    if (!token.isEmpty()) return token;
  }
  return std::nullopt;
}

QCoro::Task<QString> resolveTerminalUuid(PosDatabase& db) {
  auto stored = _readOrMakeUuid(db);
  const QString uuid = co_await stored;
  co_return uuid;
}

QCoro::Task<bool> resolveHubRole(PosDatabase& db) {
  auto read = _readEntry(db, kHubKey);
  const std::optional<QString> value = co_await read;
  // A missing entry or any value other than "1" means the till is no hub.
  co_return value&&* value == QLatin1String("1");
}

QCoro::Task<QString> resolveLocale(SettingsRepository& settings, QString platformLocaleName) {
  auto reading = settings.locale();
  const std::optional<QString> stored = co_await reading;
  if (stored && _isLanguage(*stored)) co_return QString(*stored);
  // Keeps the language part of the system name: "ar_DZ" gives "ar", while "de_DE" gives "de",
  // which is not offered, and falls through to "fr".
  const QString platform = platformLocaleName.section(QLatin1Char('_'), 0, 0).toLower();
  if (_isLanguage(platform)) co_return platform;
  co_return QStringLiteral("fr");
}

QCoro::Task<std::optional<QString>> resolveResumeScreen(PosDatabase& db) {
  // Awaited in this coroutine so that the repository, a local, lives until its read has finished.
  AppStateRepository appState(db);
  auto read = appState.get(kResumeKey);
  const std::optional<QString> value = co_await read;
  co_return value;
}

QCoro::Task<StartupResult> buildApplication(PosDatabase& db, StartupOptions options) {
  if (!options.secureStore) options.secureStore = &_platformSecureStore;
  if (!options.platformLocaleName)
    options.platformLocaleName = [] { return QLocale::system().name(); };

  auto makingStore = options.secureStore();
  std::shared_ptr<SecureStore> userStore = co_await makingStore;
  // Every data folder of the user shares the store: each keeps its own entries in it.
  std::shared_ptr<SecureStore> secureStore =
      scopedSecureStore(std::move(userStore), dataDirectoryStoreScope());
  // Borrows both the database and the store; `secureStore` is declared first and so outlives it.
  SettingsRepository settings(db, *secureStore);

  // Runs before the address and token are read below, so values given in the environment already
  // count for this start.
  auto provisioning = provisionPairing(settings);
  co_await provisioning;

  std::unique_ptr<RootCertificateExport> roots = systemRootCertificateExport();
  // Gets a plain pointer, so `roots` has to stay alive until the load has been awaited.
  auto loadingRoots = loadWindowsRootCertificates(roots.get());
  co_await loadingRoots;
  warmServerSecurityContext();

  // Read as the proxy dialog reads it, so "http://h:3128/" saved there still means h:3128.
  auto readingProxy = settings.networkProxy();
  const std::optional<QString> proxySetting = co_await readingProxy;
  auto choosing = proxyForSetting(proxySetting.value_or(QString()));
  const std::optional<QString> proxy = co_await choosing;
  installHttpOverrides(proxy);

  // One after another: a task still running when an earlier one failed would outlive
  // `settings` and `secureStore`. The database runs its work in turn anyway.
  auto uuidTask = resolveTerminalUuid(db);
  const QString terminalUuid = co_await uuidTask;
  auto hubTask = resolveHubRole(db);
  const bool isHub = co_await hubTask;
  auto baseUrlTask = settings.baseUrl();
  const std::optional<QString> storedBaseUrl = co_await baseUrlTask;
  auto localeTask = resolveLocale(settings, options.platformLocaleName());
  const QString locale = co_await localeTask;
  auto staffTask = settings.staff();
  const std::optional<Json> staff = co_await staffTask;
  auto resumeTask = resolveResumeScreen(db);
  const std::optional<QString> resume = co_await resumeTask;

  QString baseUrl = storedBaseUrl.value_or(QString()).trimmed();
  if (baseUrl.isEmpty()) baseUrl = AppConfig::defaultBaseUrl();
  if (!isUsableServerAddress(baseUrl)) {
    // A stored address no server can answer must not lock the till out: the default serves.
    logDiagnostic(QStringLiteral("Adresse du serveur enregistrée inutilisable (%1) : adresse "
                                 "par défaut utilisée.")
                      .arg(scrubSecrets(baseUrl)));
    // Just this run uses the default; the stored address is not rewritten.
    baseUrl = AppConfig::defaultBaseUrl();
  }
  // Paired only with a token this server issued.
  auto tokenTask = settings.tokenFor(baseUrl);
  // Read after the address is final: when the default has replaced an unusable address, the token
  // is looked up for the default, and without one the till starts unpaired.
  const std::optional<QString> token = co_await tokenTask;

  RootStart root;
  root.hasStaff = staff.has_value();
  root.hasToken = !token.value_or(QString()).isEmpty();
  root.resumeScreen = resume;
  // Matches homeScreenFor: just the string "table" selects the tables board, and a missing or
  // differently typed "work_mode" does not.
  if (staff) {
    const auto mode = staff->find("work_mode");
    root.tableMode =
        mode != staff->end() && mode->is_string() && mode->get<std::string>() == "table";
  }

  RegistryStart start;
  start.database = &db;
  start.secureStore = secureStore;
  start.terminalUuid = terminalUuid;
  start.isHub = isHub;
  start.locale = locale;
  start.config = AppConfig(baseUrl);
  // Set even when nobody is signed in, since "none" is also a known answer and spares the registry
  // a second read.
  start.staffKnown = true;
  start.staff = staff;
  StartupResult result{std::make_unique<ServiceRegistry>(std::move(start)), root};
  co_return result;
}

void startApplication(PosDatabase& db, StartupOptions options,
                      std::function<void(StartupResult)> ready,
                      std::function<void(QString)> failed) {
  // A plain bool with no locking: the timer and the build must run on the same thread.
  auto settled = std::make_shared<bool>(false);
  // Copied out before `options` is moved into the build below; the timer's lambda likewise takes
  // its own copy of `failed` before that is moved.
  const auto limit = options.limit;
  QTimer::singleShot(limit, [settled, failed, limit] {
    if (*settled) return;
    *settled = true;
    // The build goes on unwatched: what it stores stays, its result is never used.
    const qint64 ms = limit.count();
    // Whole seconds are logged as such: 15000 gives "15 s", 1500 gives "1500 ms".
    const QString span =
        ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
    _fail(failed, QStringLiteral("start-up did not finish within %1").arg(span),
          QStringLiteral("timeout"), FixedTexts::startupTooSlow());
  });
  detach(_runBuild(db, std::move(options), settled, std::move(ready), std::move(failed)),
         QStringLiteral("démarrage"));
}

}  // namespace corvanta
