#pragma once

#include <QCoro/QCoroTask>

#include "app/till/catalog_display.h"
#include "ui/shell/page.h"

class QProgressBar;
class QPushButton;

namespace corvanta {

class AppBar;
class SwitchRow;

// How the till shows its catalogue: the open sale's menu, pictures on the tiles, and whether
// products without a picture are listed.
class CatalogScreen : public Page {
  Q_OBJECT

 public:
  explicit CatalogScreen(QWidget* parent = nullptr);

  bool isLoaded() const { return _loaded; }
  const CatalogSwitches& switches() const { return _switches; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;
  void changeEvent(QEvent* event) override;

 private:
  bool _open() const { return navigator() && registry(); }
  void _refresh();
  QCoro::Task<> _load();
  QCoro::Task<> _write(CatalogSwitch which, bool on);
  QCoro::Task<> _openMenuSelector();

  bool _loaded = false;
  CatalogSwitches _switches;

  AppBar* _bar = nullptr;
  QProgressBar* _progress = nullptr;
  QPushButton* _menuRow = nullptr;
  SwitchRow* _pictures = nullptr;
  SwitchRow* _withoutImage = nullptr;
};

}  // namespace corvanta
