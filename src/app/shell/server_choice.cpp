#include "app/shell/server_choice.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

#include "core/app_config.h"
#include "core/delete_later.h"
#include "data/local/settings_repository.h"
#include "net/http_client_factory.h"
#include "net/proxy_choice.h"
#include "net/reply_watchdog.h"
#include "platform/internet_settings.h"

namespace corvanta {

QStringList serverChoices(const std::optional<Json>& heartbeat, const QString& current) {
  QStringList choices;
  if (!heartbeat) {
    choices << current << AppConfig::defaultBaseUrl();
  } else {
    const auto it = heartbeat->is_object() ? heartbeat->find("target_options") : heartbeat->end();
    if (heartbeat->is_object() && it != heartbeat->end() && it->is_array()) {
      for (const Json& option : *it) {
        const QString text =
            option.is_string() ? fromUtf8(option.get<std::string>()) : fromUtf8(option.dump());
        // Only an address a till can reach: any other could be applied and lock it out.
        if (isUsableServerAddress(text)) choices << text;
      }
    }
    // An empty list leaves nothing to choose from: the current address is offered instead.
    if (choices.isEmpty()) choices << current;
  }
  choices.removeIf([](const QString& choice) { return !isUsableServerAddress(choice); });
  if (choices.isEmpty()) choices << AppConfig::defaultBaseUrl();
  choices.removeDuplicates();
  return choices;
}

QString selectedServerChoice(const QStringList& choices, const std::optional<QString>& stored) {
  if (stored && choices.contains(*stored)) return *stored;
  return choices.isEmpty() ? QString() : choices.first();
}

QCoro::Task<bool> applyServerChoice(std::shared_ptr<SettingsRepository> settings, QString choice) {
  if (!isUsableServerAddress(choice)) co_return false;
  auto storing = settings->setBaseUrl(choice);
  co_await storing;
  co_return true;
}

QCoro::Task<std::optional<QString>> proxyForSetting(QString text) {
  text = text.trimmed();
  if (!text.isEmpty()) co_return parseProxyServer(text);
  std::unique_ptr<InternetSettings> internet = systemInternetSettings();
  auto choosing = systemProxy(internet.get());
  const std::optional<QString> proxy = co_await choosing;
  co_return proxy;
}

QCoro::Task<> saveProxy(std::shared_ptr<SettingsRepository> settings, QString text) {
  auto storing = settings->setNetworkProxy(text);
  co_await storing;
  auto choosing = proxyForSetting(text);
  const std::optional<QString> proxy = co_await choosing;
  installHttpOverrides(proxy);
}

QCoro::Task<bool> testServerChoice(std::shared_ptr<SettingsRepository> settings, QString candidate,
                                   ServerTestLimits limits) {
  std::optional<QString> token;
  try {
    // Only a token that server issued goes with the test.
    auto reading = settings->tokenFor(candidate);
    token = co_await reading;
  } catch (...) {
    // An unreadable token still lets the address be tested, without it.
    token.reset();
  }
  auto testing = testServerUrl(candidate, token, limits);
  const bool ok = co_await testing;
  co_return ok;
}

QCoro::Task<bool> testServerUrl(QString url, std::optional<QString> token,
                                ServerTestLimits limits) {
  const QUrl target(url + QStringLiteral("/api/v1/pos/heartbeat"));
  if (!target.isValid() || target.host().isEmpty()) co_return false;
  const bool https = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  if (!https && target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
    co_return false;
  }
  // The client lives on the heap for as long as its reply is awaited, and goes later: this
  // frame ends inside the reply's finished signal, perhaps raised from the watchdog's own timer.
  const std::unique_ptr<QNetworkAccessManager, DeleteLater> client(
      createHttpClient(limits.trustStore).release());
  QNetworkRequest request(target);
  // A redirect is an answer: following it could hand the token to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  if (https && token && !token->isEmpty()) {
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  }
  QNetworkReply* reply = client->get(request);
  new ReplyWatchdog(reply, limits.connectTimeout, limits.receiveTimeout);
  co_await reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  co_return status.isValid() && status.toInt() > 0 && status.toInt() < 500;
}

}  // namespace corvanta
