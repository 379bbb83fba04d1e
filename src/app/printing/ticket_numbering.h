#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace corvanta {

class SettingsRepository;

// The numbering choice of this terminal: stored at once, then sent to the server, which applies
// it to every terminal. A choice the server has not confirmed stays pending for the sync pass.
class TicketNumberingChoice {
 public:
  struct Services {
    std::shared_ptr<SettingsRepository> settings;
    // The server's answer to a choice: the mode it keeps.
    std::function<QCoro::Task<QString>(QString mode)> send;
    // Reloads the terminal configuration so that every screen follows the choice.
    std::function<QCoro::Task<>()> reloadConfig;
  };

  struct State {
    QString mode = QStringLiteral("server");
    bool pending = false;
  };

  // Mode and whether a choice waits, as stored.
  static QCoro::Task<State> load(SettingsRepository& settings,
                                 std::function<bool()> stillShown = {});
  // Stores `mode` with its pending mark (one transaction), reloads the configuration, then
  // sends it. The server's answer replaces the stored mode and clears the pending choice only
  // while the pending choice is still this one; a failure to send leaves it pending. Answers
  // whether it still waits. One unit: it runs to its end whether or not the screen stays.
  static QCoro::Task<bool> choose(Services services, QString mode);
};

}  // namespace corvanta
