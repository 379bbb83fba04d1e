#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

class PosApi;
class ServiceRegistry;
class SettingsRepository;

// What a sign-in uses, all of it outliving the sign-in screen: a sign-in that finishes after the
// screen has gone still stores what it obtained.
struct SignInServices {
  std::shared_ptr<PosApi> api;
  std::shared_ptr<SettingsRepository> settings;
  // The server address in use: a refused token is cleared only when it is this server's.
  QString serverUrl;
  // Stores the signed-in session.
  std::function<QCoro::Task<>(Json)> setStaff;
  // Forgets the signed-in session (nobody signed in); may be missing.
  std::function<QCoro::Task<>()> clearStaff;
  // Full catalogue reload, then terminal configuration reload; either may be missing.
  std::function<QCoro::Task<>()> refreshCatalog;
  std::function<QCoro::Task<>()> reloadTerminalConfig;
  // One sync pass; may be missing.
  std::function<QCoro::Task<>()> syncOnce;
  // Whether the server handed this member's session to another device since they last signed
  // in here with the server: the offline cache would sign them in only to be thrown out again.
  // Both may be missing.
  std::function<bool(int64_t staffId)> heldElsewhere;
  std::function<void(int64_t staffId)> signedInWithServer;
};

// The registry's services of the moment; the registry must outlive what uses them.
SignInServices signInServicesOf(ServiceRegistry& registry);

enum class SignInMode { pin, email };

struct SignInCredentials {
  SignInMode mode = SignInMode::pin;
  QString pin;
  QString email;
  QString password;
};

enum class HomeScreen { tables, orders };

// The message keys of a failed sign-in; `server` shows the server's own text.
// `heldElsewhere`: the member's session is on another device (the server's text, if it gave one,
// in `serverMessage`) and the cache may not stand in; the screen says how to go on.
enum class SignInMessage {
  loginFailed,
  accountInUse,
  connectionProblem,
  actionFailed,
  server,
  heldElsewhere
};

struct SignInOutcome {
  enum class Next {
    home,     // signed in with the server
    offline,  // signed in from the offline cache; the background sync is the caller's to start
    pairing,  // the server no longer accepts the terminal token: it has been cleared
    message,  // stay, and show the message
  };
  Next next = Next::message;
  HomeScreen home = HomeScreen::orders;
  SignInMessage message = SignInMessage::actionFailed;
  QString serverMessage;
};

// The tables board for staff working by table, else the orders screen.
HomeScreen homeScreenFor(const Json& staff);

// The message for a failure of the server sign-in: 409 the server's "message" or the
// account-in-use text, any other HTTP failure the connection problem, else a failed action.
SignInOutcome signInFailure(std::exception_ptr error);

// The whole sign-in: the offline cache first, then the server. `stillShown` tells whether the
// sign-in screen is still there (missing: always).
QCoro::Task<SignInOutcome> signIn(SignInServices services, SignInCredentials credentials,
                                  std::function<bool()> stillShown = {});

// The staff map remembered for these credentials, stored as the session; none when the cache
// has no match or the screen has gone meanwhile (nothing is stored then).
// `held`, when given, is set when the cache knows the member but the server holds them elsewhere.
QCoro::Task<std::optional<Json>> tryLocalLogin(SignInServices services,
                                               SignInCredentials credentials,
                                               std::function<bool()> stillShown = {},
                                               bool* held = nullptr);

// After the server refused the credentials: a heartbeat tells wrong credentials from a token
// that the server no longer accepts (the staff signed out and the token cleared, back to
// pairing).
QCoro::Task<SignInOutcome> handleLoginFailure(SignInServices services);

// Files a server sign-in in the offline cache. A failed write is logged, never thrown: the
// server has accepted the staff member.
QCoro::Task<> rememberOfflineCredential(SignInServices services, SignInCredentials credentials,
                                        Json staff);

// One sync pass, then the reloads; every failure is logged and the rest still runs.
QCoro::Task<> backgroundSync(SignInServices services);

// The check once the sign-in screen is shown: true when the server refused the token (HTTP
// 401) and, the screen still being shown, the staff signed out and the token cleared. Every other
// outcome, the answer's content included, is ignored (false).
QCoro::Task<bool> probeToken(SignInServices services, std::function<bool()> stillShown);

// The idle sign-out: the staff member signed out, then "resume_screen" set to "orders" so the
// next start opens the home screen, not the till. A failure of either reaches the caller,
// which then leaves the screen as it is.
QCoro::Task<> signOutAfterIdle(ServiceRegistry& registry);

// The catalogue and configuration reloads after a sign-in or a pairing; the first failure ends
// them, and is logged.
QCoro::Task<> reloadAfterSignIn(std::function<QCoro::Task<>()> refreshCatalog,
                                std::function<QCoro::Task<>()> reloadTerminalConfig);

}  // namespace corvanta
