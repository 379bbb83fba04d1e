/*
 * Signs staff in at the till, from the offline cache when it knows the credentials and otherwise
 * through the server, and handles what surrounds that: token probing, unpairing, idle sign-out and
 * the reloads that follow. The work runs as coroutines over a SignInServices bundle, whose
 * callbacks reach the registry through a guarded pointer so that a late step can tell it is gone.
 * signIn turns failures into a SignInOutcome that tells the screen where to go. After an offline
 * sign-in the caller still has to start backgroundSync, while a server sign-in does its reloads
 * before it returns.
 */
#include "app/shell/sign_in.h"

#include <QPointer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "data/local/app_state_repository.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"

namespace corvanta {

namespace {

// The one answer read as a refused terminal token. The failure kind is tested first, so 401 counts
// only when the failure is an HTTP status.
bool _isUnauthorized(const ApiRequestException& error) {
  return error.failure() == ApiRequestException::Failure::status && error.status() == 401;
}

SignInOutcome _message(SignInMessage message) {
  SignInOutcome outcome;
  outcome.next = SignInOutcome::Next::message;
  outcome.message = message;
  return outcome;
}

// A background sync may outlive the registry (at shutdown, in tests): its later steps do
// nothing then. The worker is held for as long as its step runs, even when the registry makes
// a new one meanwhile.
QCoro::Task<> _setStaff(QPointer<ServiceRegistry> registry, Json staff) {
  // Throws where the steps below return quietly: signIn must not report a session as opened when
  // nothing stored it. The exception ends up in signInFailure.
  if (!registry) throw StateError(QStringLiteral("the application is closing"));
  auto storing = registry->staffProvider().set(std::move(staff));
  co_await storing;
}

QCoro::Task<> _clearStaff(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  auto clearing = registry->staffProvider().clear();
  co_await clearing;
}

// Back to pairing: nobody stays signed in on an unpaired till (the idle gate would otherwise
// run on the pairing screen), then the token goes.
QCoro::Task<> _unpair(SignInServices services) {
  // Should this sign-out throw, the token is left in place and the till stays paired;
  // handleLoginFailure then answers actionFailed.
  if (services.clearStaff) {
    auto signingOut = services.clearStaff();
    co_await signingOut;
  }
  auto cleared = services.settings->clearTokenFor(services.serverUrl);
  co_await cleared;
}

QCoro::Task<> _refreshCatalog(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  std::shared_ptr<SyncWorker> worker = registry->syncWorkerProvider.shared();
  auto refreshing = worker->refreshCatalog();
  co_await refreshing;
}

QCoro::Task<> _reloadTerminalConfig(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  auto loading = registry->terminalConfigProvider().load();
  co_await loading;
}

QCoro::Task<> _syncOnce(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  std::shared_ptr<SyncWorker> worker = registry->syncWorkerProvider.shared();
  auto syncing = worker->syncOnce();
  const SyncOutcome outcome = co_await syncing;
  // The worker reports a failure in its result, so it becomes an exception here for backgroundSync
  // to log. A skipped pass is no failure and ends normally.
  if (!outcome.ok && !outcome.skipped) {
    throw ApiException(outcome.message.value_or(QStringLiteral("sync pass failed")));
  }
}

}  // namespace

// `api`, `settings` and `serverUrl` are taken once, so a sign-in keeps the same client and address
// to its end even if the registry makes new ones. The callbacks look at the registry on each call
// instead: with it gone, setStaff throws, heldElsewhere answers false and the others do nothing.
SignInServices signInServicesOf(ServiceRegistry& registry) {
  SignInServices s;
  s.api = registry.apiProvider.shared();
  s.settings = registry.settingsProvider.shared();
  s.serverUrl = registry.configProvider.get().baseUrl();
  QPointer<ServiceRegistry> r(&registry);
  s.setStaff = [r](Json staff) { return _setStaff(r, std::move(staff)); };
  s.clearStaff = [r] { return _clearStaff(r); };
  s.refreshCatalog = [r] { return _refreshCatalog(r); };
  s.reloadTerminalConfig = [r] { return _reloadTerminalConfig(r); };
  s.syncOnce = [r] { return _syncOnce(r); };
  s.heldElsewhere = [r](int64_t id) { return r && r->heldElsewhere(id); };
  s.signedInWithServer = [r](int64_t id) {
    if (r) r->signedInWithServer(id);
  };
  return s;
}

HomeScreen homeScreenFor(const Json& staff) {
  if (!staff.is_object()) return HomeScreen::orders;
  const auto it = staff.find("work_mode");
  if (it == staff.end()) return HomeScreen::orders;
  // A mode that is not a string is compared by its JSON text, which cannot equal the bare word: 5
  // gives "5", hence orders.
  const QString mode = it->is_string() ? fromUtf8(it->get<std::string>()) : fromUtf8(it->dump());
  return mode == QLatin1String("table") ? HomeScreen::tables : HomeScreen::orders;
}

// Rethrowing gives the stored exception its type back; `error` must not be null. A 409 carrying
// text shows that text, a 409 without it gives accountInUse, and a 500 gives connectionProblem.
SignInOutcome signInFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& failure) {
    if (failure.failure() == ApiRequestException::Failure::status && failure.status() == 409) {
      if (failure.serverMessage()) {
        SignInOutcome outcome = _message(SignInMessage::server);
        outcome.serverMessage = *failure.serverMessage();
        return outcome;
      }
      return _message(SignInMessage::accountInUse);
    }
    return _message(SignInMessage::connectionProblem);
  } catch (const ApiException&) {
    return _message(SignInMessage::connectionProblem);
  } catch (...) {
    return _message(SignInMessage::actionFailed);
  }
}

QCoro::Task<std::optional<Json>> tryLocalLogin(SignInServices services,
                                               SignInCredentials credentials,
                                               std::function<bool()> stillShown, bool* held) {
  std::optional<Json> staff;
  if (credentials.mode == SignInMode::pin) {
    // The PIN is the lookup key and has no separate password, while the e-mail is passed with its
    // password. Both keys are trimmed just as rememberOfflineCredential trims them when filing; if
    // the two differed, a remembered member would not be found.
    auto found = services.settings->findOfflineStaff(credentials.pin.trimmed(),
                                                     QStringLiteral("pin"), std::nullopt);
    staff = co_await found;
  } else {
    auto found = services.settings->findOfflineStaff(
        credentials.email.trimmed(), QStringLiteral("password"), credentials.password);
    staff = co_await found;
  }
  // A screen gone meanwhile (an idle sign-out, a revoked session) signs nobody in.
  if (!staff || (stillShown && !stillShown())) co_return std::nullopt;
  // The server has to say whether the other device still holds the session.
  if (const std::optional<int64_t> id = staffIdOf(*staff);
      id && services.heldElsewhere && services.heldElsewhere(*id)) {
    // Returning none sends signIn on to the server, and `held` lets it tell this case from a plain
    // cache miss.
    if (held) *held = true;
    co_return std::nullopt;
  }
  // Comes after both checks because this write is what signs the member in. If it throws, signIn
  // reports the failure and does not go on to the server.
  auto stored = services.setStaff(*staff);
  co_await stored;
  co_return staff;
}

// A heartbeat that succeeds shows the token is still accepted, so the credentials were at fault.
// Just a 401 leads to unpairing; another status, such as 500, leaves the token alone and shows
// connectionProblem.
QCoro::Task<SignInOutcome> handleLoginFailure(SignInServices services) {
  bool refused = false;
  try {
    auto heartbeat = services.api->heartbeat();
    co_await heartbeat;
  } catch (const ApiRequestException& error) {
    if (!_isUnauthorized(error)) co_return _message(SignInMessage::connectionProblem);
    // The flag carries the 401 out of the handler, because C++ allows no co_await inside a catch
    // block and the unpairing has to be awaited.
    refused = true;
  } catch (const ApiException&) {
    co_return _message(SignInMessage::connectionProblem);
  } catch (...) {
    co_return _message(SignInMessage::actionFailed);
  }
  if (!refused) co_return _message(SignInMessage::loginFailed);
  try {
    auto unpairing = _unpair(services);
    co_await unpairing;
  } catch (...) {
    co_return _message(SignInMessage::actionFailed);
  }
  SignInOutcome outcome;
  outcome.next = SignInOutcome::Next::pairing;
  co_return outcome;
}

QCoro::Task<> rememberOfflineCredential(SignInServices services, SignInCredentials credentials,
                                        Json staff) {
  if (!staff.is_object() || staff.empty()) co_return;
  try {
    if (credentials.mode == SignInMode::pin) {
      const QString pin = credentials.pin.trimmed();
      // Blank credentials are not filed, or the cache would hold a member under an empty key.
      if (pin.isEmpty()) co_return;
      auto remembered =
          services.settings->rememberOfflineCredential(pin, QStringLiteral("pin"), staff);
      co_await remembered;
    } else {
      const QString email = credentials.email.trimmed();
      if (email.isEmpty() || credentials.password.isEmpty()) co_return;
      auto remembered = services.settings->rememberOfflineCredential(
          email, QStringLiteral("password"), staff, credentials.password);
      co_await remembered;
    }
  } catch (...) {
    reportDetachedError(QStringLiteral("connexion hors ligne non enregistrée"),
                        std::current_exception());
  }
}

QCoro::Task<> signOutAfterIdle(ServiceRegistry& registry) {
  QPointer<ServiceRegistry> alive(&registry);
  auto signingOut = registry.staffProvider().signOut();
  co_await signingOut;
  // The registry may be destroyed while the sign-out runs, so the reference is not used again
  // before this check.
  if (!alive) co_return;
  std::shared_ptr<AppStateRepository> appState = registry.appStateProvider.shared();
  auto storing = appState->put(QStringLiteral("resume_screen"), QStringLiteral("orders"));
  co_await storing;
}

QCoro::Task<> reloadAfterSignIn(std::function<QCoro::Task<>()> refreshCatalog,
                                std::function<QCoro::Task<>()> reloadTerminalConfig) {
  try {
    if (refreshCatalog) {
      auto refreshed = refreshCatalog();
      co_await refreshed;
    }
    if (reloadTerminalConfig) {
      auto reloaded = reloadTerminalConfig();
      co_await reloaded;
    }
  } catch (...) {
    // Nothing is rethrown, so a sign-in the server has accepted still reaches its home screen with
    // the data it had.
    reportDetachedError(QStringLiteral("rechargement du catalogue"), std::current_exception());
  }
}

QCoro::Task<> backgroundSync(SignInServices services) {
  if (services.syncOnce) {
    try {
      auto synced = services.syncOnce();
      co_await synced;
    } catch (...) {
      reportDetachedError(QStringLiteral("synchronisation après connexion locale"),
                          std::current_exception());
    }
  }
  auto reloaded = reloadAfterSignIn(services.refreshCatalog, services.reloadTerminalConfig);
  co_await reloaded;
}

QCoro::Task<bool> probeToken(SignInServices services, std::function<bool()> stillShown) {
  bool refused = false;
  try {
    auto heartbeat = services.api->heartbeat();
    co_await heartbeat;
  } catch (const ApiRequestException& error) {
    refused = _isUnauthorized(error);
  } catch (...) {
    // The probe only looks for a refused token.
  }
  // Asked after the heartbeat, since the screen may have closed during the wait. `stillShown` must
  // hold a function here, unlike in tryLocalLogin, which accepts an empty one.
  if (!refused || !stillShown()) co_return false;
  auto unpairing = _unpair(services);
  co_await unpairing;
  co_return true;
}

QCoro::Task<SignInOutcome> signIn(SignInServices services, SignInCredentials credentials,
                                  std::function<bool()> stillShown) {
  bool held = false;
  try {
    auto local = tryLocalLogin(services, credentials, stillShown, &held);
    const std::optional<Json> cached = co_await local;
    if (cached) {
      SignInOutcome outcome;
      outcome.next = SignInOutcome::Next::offline;
      outcome.home = homeScreenFor(*cached);
      co_return outcome;
    }
  } catch (...) {
    // An error in the cache path ends the sign-in; the server is tried only after a miss or for a
    // held member.
    co_return signInFailure(std::current_exception());
  }

  std::optional<Json> answer;
  try {
    PosApi::Credentials sent;
    if (credentials.mode == SignInMode::pin) {
      sent.pin = credentials.pin.trimmed();
    } else {
      sent.email = credentials.email.trimmed();
      sent.password = credentials.password;
    }
    auto login = services.api->login(std::move(sent));
    answer = co_await login;
  } catch (...) {
    SignInOutcome failed = signInFailure(std::current_exception());
    // Refused, or not reachable: either way the other device still holds the session.
    if (held && failed.message != SignInMessage::actionFailed) {
      // Just the message key changes: after a 409 with text, the `serverMessage` filled by
      // signInFailure stays for the screen to show.
      failed.message = SignInMessage::heldElsewhere;
    }
    co_return failed;
  }
  // No answer and no exception means the credentials were refused; handleLoginFailure finds out
  // whether the token was too.
  if (!answer) {
    auto decided = handleLoginFailure(services);
    SignInOutcome outcome = co_await decided;
    co_return outcome;
  }

  // An answer without a "staff" object still signs in, with an empty map: the home screen is then
  // orders, and nothing is filed in the offline cache.
  Json staff = Json::object();
  const auto it = answer->find("staff");
  if (it != answer->end() && it->is_object()) staff = *it;
  try {
    auto stored = services.setStaff(staff);
    co_await stored;
  } catch (...) {
    co_return signInFailure(std::current_exception());
  }
  // The hold is lifted after the session is stored, so a failed write leaves the member barred
  // from the offline cache.
  if (const std::optional<int64_t> id = staffIdOf(staff); id && services.signedInWithServer) {
    services.signedInWithServer(*id);
  }
  auto remembered = rememberOfflineCredential(services, credentials, staff);
  co_await remembered;
  auto reloaded = reloadAfterSignIn(services.refreshCatalog, services.reloadTerminalConfig);
  co_await reloaded;
  SignInOutcome outcome;
  outcome.next = SignInOutcome::Next::home;
  outcome.home = homeScreenFor(staff);
  co_return outcome;
}

}  // namespace corvanta
