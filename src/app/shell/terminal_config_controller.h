#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include "core/json_text.h"

namespace corvanta {

class ServiceRegistry;

// The terminal configuration as last received from the server, whose "settings" always hold
// the terminal's effective "ticket_number_mode".
class TerminalConfigController : public QObject {
  Q_OBJECT

 public:
  explicit TerminalConfigController(ServiceRegistry& registry, QObject* parent = nullptr);

  const Json& state() const { return _state; }
  // The "settings" map; empty when there is none.
  Json settings() const;

  // The empty map at first; the stored configuration once the load started here has finished.
  void build();
  // Rebuilds the state from the stored configuration. A "settings" member that is not an
  // object fails with InvalidDataException and keeps the previous state.
  QCoro::Task<> load();

 Q_SIGNALS:
  void changed();

 private:
  ServiceRegistry& _registry;
  Json _state = Json::object();
};

}  // namespace corvanta
