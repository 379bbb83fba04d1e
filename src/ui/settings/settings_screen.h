#pragma once

#include <QCoro/QCoroTask>
#include <optional>

#include "core/json_text.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_parts.h"

class QLabel;
class QPushButton;
class QWidget;

namespace corvanta {

class AppBar;
class SwitchRow;
class ServiceRegistry;

// The terminal's settings menu: the switch between online and offline working, and one entry
// per settings screen; each entry pushes its screen, so going back returns here.
class SettingsScreen : public Page {
  Q_OBJECT

 public:
  explicit SettingsScreen(QWidget* parent = nullptr);

  bool isOffline() const { return _offline; }
  bool isLoaded() const { return _loaded; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;

 private:
  void _refresh();
  QCoro::Task<> _load();
  QCoro::Task<> _toggleOffline(bool value);

  bool _offline = false;
  bool _loaded = false;

  AppBar* _bar;
  SwitchRow* _switch;
  // A failed read of the offline mode, with its retry, in the switch's place.
  LoadFailure _failure;
  std::exception_ptr _loadFailure;
  QPushButton* _diagnostics;
  QPushButton* _journal;
  QPushButton* _printer;
  QPushButton* _ticketNumbering;
  QPushButton* _scanner;
  QPushButton* _catalog;
  QPushButton* _updates;
};

}  // namespace corvanta
