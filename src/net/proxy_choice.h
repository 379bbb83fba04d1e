#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace corvanta {

class InternetSettings;

// A Windows ProxyServer text (one entry, or a per-protocol list) to "host:port", or none.
std::optional<QString> parseProxyServer(const std::optional<QString>& text);

// The proxy to use when no proxy setting is stored: CORVANTA_PROXY when set, else the Windows
// user's Internet Settings (`settings` may be null where the platform has none).
QCoro::Task<std::optional<QString>> systemProxy(InternetSettings* settings);

// The start-up choice: the stored `network_proxy` setting when not blank (used unchanged),
// else the system proxy.
QCoro::Task<std::optional<QString>> chooseProxy(std::optional<QString> networkProxySetting,
                                                InternetSettings* settings);

}  // namespace corvanta
