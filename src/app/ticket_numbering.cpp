/*
 * Reads and changes the ticket numbering mode. A choice is stored locally, marked as pending and
 * followed by a config reload before it is sent, so a failed send still leaves the mark behind.
 * The result of choose() is true unless the answer was settled here. Both coroutines ask between
 * steps whether their screen is still shown.
 */
#include "app/ticket_numbering.h"

#include "data/local/settings_repository.h"

namespace corvanta {

QCoro::Task<TicketNumberingChoice::State> TicketNumberingChoice::load(
    SettingsRepository& settings, std::function<bool()> stillShown) {
  auto readingMode = settings.ticketNumberMode();
  const QString mode = co_await readingMode;
  if (stillShown && !stillShown()) co_return State{};
  auto readingPending = settings.pendingTicketNumberMode();
  const std::optional<QString> pending = co_await readingPending;
  co_return State{mode, pending.has_value()};
}

QCoro::Task<bool> TicketNumberingChoice::choose(Services services, QString mode,
                                                std::function<bool()> stillShown) {
  // The parameter is held by value in the coroutine's frame, so this reference stays valid across
  // the awaits. An empty function counts as still shown.
  const auto gone = [&stillShown] { return stillShown && !stillShown(); };
  const QString chosen =
      mode == QLatin1String("local") ? QStringLiteral("local") : QStringLiteral("server");
  SettingsRepository& settings = *services.settings;
  auto storing = settings.setTicketNumberMode(chosen);
  co_await storing;
  if (gone()) co_return true;
  auto marking = settings.setPendingTicketNumberMode(chosen);
  co_await marking;
  if (gone()) co_return true;
  auto reloading = services.reloadConfig();
  co_await reloading;
  if (gone()) co_return true;
  try {
    auto sending = services.send(chosen);
    const QString settled = co_await sending;
    if (gone()) co_return true;
    auto settling = settings.settleTicketNumberMode(chosen, settled);
    const bool settledHere = co_await settling;
    // The choice is already settled or not at this point, so leaving early skips only the second
    // reload.
    if (gone()) co_return !settledHere;
    auto reloadingAgain = services.reloadConfig();
    co_await reloadingAgain;
    co_return !settledHere;
  } catch (...) {
    // Offline or refused: the sync pass sends it later.
    co_return true;
  }
}

}  // namespace corvanta
