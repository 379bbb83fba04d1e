#pragma once

#include <QString>
#include <QWidget>

#include "core/json_text.h"
#include "i18n/update_labels.h"

namespace corvanta {

// Wraps the whole interface for the self-update banner. Until the updater is built it shows
// its child unchanged and only keeps what the root hands it.
class UpdateGate : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateGate(QWidget* child, QWidget* parent = nullptr);

  void setServerUrl(const QString& url) { _serverUrl = url; }
  // The update texts of the interface language.
  void setLabels(const UpdateLabels& labels) { _labels = labels; }
  void setSettings(Json settings) { _settings = std::move(settings); }
  // While busy an urgent update waits and installing is refused.
  void setBusy(bool busy) { _busy = busy; }

  const QString& serverUrl() const { return _serverUrl; }
  const UpdateLabels& labels() const { return _labels; }
  const Json& settings() const { return _settings; }
  bool busy() const { return _busy; }

 private:
  QString _serverUrl;
  UpdateLabels _labels = UpdateLabels::french();
  Json _settings = Json::object();
  bool _busy = false;
};

}  // namespace corvanta
