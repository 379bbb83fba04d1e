/*
 * Starts a relay as a detached task, so its caller goes on at once.
 */
#include "app/shell/hub_relay.h"

#include <QString>

#include "app/shell/detach.h"

namespace corvanta {

namespace {

// Taken by value: the coroutine frame keeps the callable, and its captures, until the awaited task
// ends.
QCoro::Task<int> _relay(std::function<QCoro::Task<int>()> relay) {
  auto relaying = relay();
  const int relayed = co_await relaying;
  co_return relayed;
}

}  // namespace

void startRelayToHub(std::function<QCoro::Task<int>()> relay) {
  if (!relay) return;
  detach(_relay(std::move(relay)), QStringLiteral("relais vers un hub"));
}

}  // namespace corvanta
