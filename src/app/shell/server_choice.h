#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

class SettingsRepository;

// The addresses the change-server dialog offers, repeats and unusable addresses removed (only
// http or https with a host). `heartbeat` is the answer of the heartbeat, or none when it
// failed: then the current address and the built-in default. An answer without a usable
// "target_options" entry offers the current address alone; the default when even that is
// unusable.
QStringList serverChoices(const std::optional<Json>& heartbeat, const QString& current);

// The stored address when it is among the choices, else the first choice (empty for none).
QString selectedServerChoice(const QStringList& choices, const std::optional<QString>& stored);

struct ServerTestLimits {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
  std::chrono::milliseconds receiveTimeout{std::chrono::seconds(8)};
  // Replaces the process-wide trust store (tests).
  std::optional<QList<QSslCertificate>> trustStore;
};

// Whether the server at `url` answers its heartbeat with a status below 500 (a refused token
// counts as reachable). Uses its own client from the process-wide factory. The token goes
// only to an https address. Never fails.
QCoro::Task<bool> testServerUrl(QString url, std::optional<QString> token,
                                ServerTestLimits limits = {});

// The dialog's "Appliquer": stores `choice` as the server address for the next start; false,
// with nothing stored, for an address no till could use. A failed write reaches the caller.
QCoro::Task<bool> applyServerChoice(std::shared_ptr<SettingsRepository> settings, QString choice);

// The proxy a stored proxy setting names: "host:port" from the text, or the system's when it is
// empty.
QCoro::Task<std::optional<QString>> proxyForSetting(QString text);

// The proxy dialog's "Enregistrer": stores the text (empty: the system's proxy), then makes
// the proxy it names the one of every HTTP client made from now on. A failure reaches the
// caller; the proxy in use then stays.
QCoro::Task<> saveProxy(std::shared_ptr<SettingsRepository> settings, QString text);

// The dialog's "Tester": the stored token (none when it cannot be read), then the test of
// `candidate`. Holds what it needs itself, so the screen may go meanwhile.
QCoro::Task<bool> testServerChoice(std::shared_ptr<SettingsRepository> settings, QString candidate,
                                   ServerTestLimits limits);

}  // namespace corvanta
