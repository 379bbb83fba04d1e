#pragma once

#include <QString>
#include <QWidget>

#include "core/json_text.h"

namespace corvanta {

// Wraps the whole interface for the self-update banner. Until the updater is built it shows
// its child unchanged and only keeps what the root hands it.
class UpdateGate : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateGate(QWidget* child, QWidget* parent = nullptr);

  void setServerUrl(const QString& url) { _serverUrl = url; }
  // The language of the update texts: "fr", "ar" or "en".
  void setLabelsLanguage(const QString& code) { _labelsLanguage = code; }
  void setSettings(Json settings) { _settings = std::move(settings); }
  // While busy an urgent update waits and installing is refused.
  void setBusy(bool busy) { _busy = busy; }

  const QString& serverUrl() const { return _serverUrl; }
  const QString& labelsLanguage() const { return _labelsLanguage; }
  const Json& settings() const { return _settings; }
  bool busy() const { return _busy; }

 private:
  QString _serverUrl;
  QString _labelsLanguage = QStringLiteral("fr");
  Json _settings = Json::object();
  bool _busy = false;
};

}  // namespace corvanta
