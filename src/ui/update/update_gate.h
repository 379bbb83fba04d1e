#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/update/update_gate_controller.h"
#include "core/json_text.h"
#include "i18n/update_labels.h"

class QLabel;
class QProgressBar;
class QPushButton;

#include "ui/shell/theme.h"

namespace corvanta {

class OverlayDialog;

// The banner with the state of the update, in a row of its own above every screen; a click
// beside its button opens the details.
class UpdateBanner : public QFrame {
  Q_OBJECT

 public:
  explicit UpdateBanner(QWidget* parent);

  QLabel* icon;
  QLabel* message;
  QProgressBar* progress;
  QProgressBar* spinner;
  QPushButton* install;
  QPushButton* retry;
  QLabel* countdown;

 Q_SIGNALS:
  void tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Wraps the whole interface: while a release is handled the update banner takes a row above the
// child, which fills the rest. The decisions are the controller's.
class UpdateGate : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateGate(QWidget* child, QWidget* parent = nullptr,
                      UpdateGateOptions options = UpdateGateOptions());

  void setServerUrl(const QString& url) { _controller->setServerUrl(url); }
  // The update texts of the interface language.
  void setLabels(const UpdateLabels& labels) { _controller->setLabels(labels); }
  void setSettings(Json settings) { _controller->setSettings(std::move(settings)); }
  // While busy an urgent update waits and the banner's install is off.
  void setBusy(bool busy) { _controller->setBusy(busy); }

  const QString& serverUrl() const { return _controller->serverUrl(); }
  const UpdateLabels& labels() const { return _controller->labels(); }
  const Json& settings() const { return _controller->settings(); }
  bool busy() const { return _controller->busy(); }

  UpdateGateController* controller() const { return _controller; }
  UpdateBanner* banner() const { return _banner; }
  // The details dialog while it is open.
  OverlayDialog* details() const { return _details; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _refresh();
  QCoro::Task<> _openDetails();

  UpdateGateController* _controller;
  QWidget* _strip;
  UpdateBanner* _banner;
  QPointer<OverlayDialog> _details;
};

}  // namespace corvanta
