#include "app/shell/terminal_config_controller.h"

#include <QPointer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/settings_repository.h"

namespace corvanta {

TerminalConfigController::TerminalConfigController(ServiceRegistry& registry, QObject* parent)
    : QObject(parent), _registry(registry) {}

Json TerminalConfigController::settings() const {
  const auto it = _state.find("settings");
  return it != _state.end() && it->is_object() ? *it : Json::object();
}

void TerminalConfigController::build() {
  detach(load(), QStringLiteral("lecture de la configuration du terminal"));
}

QCoro::Task<> TerminalConfigController::load() {
  QPointer self(this);
  std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
  auto reading = settings->terminalConfig();
  Json config = co_await reading;
  if (!self) co_return;
  Json inner = SettingsRepository::configSettings(config);
  auto readingMode = settings->ticketNumberMode();
  const QString mode = co_await readingMode;
  if (!self) co_return;
  inner["ticket_number_mode"] = mode.toStdString();
  config["settings"] = std::move(inner);
  if (_state == config) co_return;
  _state = std::move(config);
  Q_EMIT changed();
}

}  // namespace corvanta
