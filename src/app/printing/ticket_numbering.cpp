/*
 * Reads and changes the ticket numbering mode through the settings repository. A change is stored
 * and followed by a configuration reload before it is sent; the answer is then settled against the
 * stored choice and a second reload makes it visible.
 */
#include "app/printing/ticket_numbering.h"

#include "data/local/settings_repository.h"

namespace corvanta {

QCoro::Task<TicketNumberingChoice::State> TicketNumberingChoice::load(
    SettingsRepository& settings, std::function<bool()> stillShown) {
  auto readingMode = settings.ticketNumberMode();
  const QString mode = co_await readingMode;
  // The caller went away during the first read: the second is skipped and the State returned holds
  // defaults, not what is stored.
  if (stillShown && !stillShown()) co_return State{};
  auto readingPending = settings.pendingTicketNumberMode();
  const std::optional<QString> pending = co_await readingPending;
  co_return State{mode, pending.has_value()};
}

QCoro::Task<bool> TicketNumberingChoice::choose(Services services, QString mode) {
  // Only the exact text "local" selects local numbering; "Local" or an empty text becomes
  // "server".
  const QString chosen =
      mode == QLatin1String("local") ? QStringLiteral("local") : QStringLiteral("server");
  std::shared_ptr<SettingsRepository> settings = services.settings;
  // Outside the try, so a failed store reaches the caller instead of passing for a choice that
  // waits.
  auto storing = settings->chooseTicketNumberMode(chosen);
  co_await storing;
  auto reloading = services.reloadConfig();
  co_await reloading;
  try {
    auto sending = services.send(chosen);
    const QString settled = co_await sending;
    auto settling = settings->settleTicketNumberMode(chosen, settled);
    const bool settledHere = co_await settling;
    auto reloadingAgain = services.reloadConfig();
    co_await reloadingAgain;
    co_return !settledHere;
  } catch (...) {
    // Offline or refused: the sync pass sends it later.
    co_return true;
  }
}

}  // namespace corvanta
