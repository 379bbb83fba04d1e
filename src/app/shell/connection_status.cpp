/*
 * Turns the result of the last pass and the list of failing steps into the state, style name and
 * text of a chip.
 */
#include "app/shell/connection_status.h"

#include "i18n/app_strings.h"
#include "net/sync_health.h"

namespace corvanta {

ConnectionStatus ConnectionStatus::of(bool online) {
  ConnectionStatus status;
  // Offline wins: the failing steps are not even read, so stalledSteps stays empty.
  if (!online) {
    status.state = ConnectionState::offline;
    return status;
  }
  status.stalledSteps = SyncHealth::stalledSteps();
  if (!status.stalledSteps.isEmpty()) status.state = ConnectionState::stalled;
  return status;
}

QString ConnectionStatus::styleState() const {
  switch (state) {
    case ConnectionState::online:
      return QStringLiteral("online");
    case ConnectionState::offline:
      return QStringLiteral("offline");
    case ConnectionState::stalled:
      return QStringLiteral("warning");
  }
  // Reached only by a value outside the enum.
  return {};
}

QString ConnectionStatus::text(const AppStrings& strings, int64_t pendingCount) const {
  const QString sign =
      state == ConnectionState::stalled ? QStringLiteral("⚠ ") : QStringLiteral("● ");
  // Stalled still counts as connected here; only the sign sets it apart from online.
  return sign + strings.connectionBadge(state != ConnectionState::offline, pendingCount);
}

}  // namespace corvanta
