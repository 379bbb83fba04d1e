#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace corvanta {

class AppStrings;

// What the connection chip of a working screen shows: the server answered the last pass, it
// did not, or it did while a background step of the pass keeps failing (the catalogue changes,
// the pull...), which the till would otherwise only write to its log.
enum class ConnectionState { online, offline, stalled };

struct ConnectionStatus {
  ConnectionState state = ConnectionState::online;
  // One line per step failing pass after pass: the step, how many times, the last reason.
  QStringList stalledSteps;

  // Online and offline as the last pass said, stalled when a step has failed three passes in a
  // row (the same steps the network diagnostics list).
  static ConnectionStatus of(bool online);
  // "online", "offline" or "warning": the chip's style.
  QString styleState() const;
  // "● En ligne", "● Hors ligne • 3", "⚠ En ligne".
  QString text(const AppStrings& strings, int64_t pendingCount) const;
};

}  // namespace corvanta
