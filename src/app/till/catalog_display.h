#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>

namespace corvanta {

class ServiceRegistry;
class SettingsRepository;

// The two switches of the catalogue page, as stored.
struct CatalogSwitches {
  bool showProductImages = true;
  bool showProductsWithoutImage = true;
};

enum class CatalogSwitch { productImages, productsWithoutImage };

class CatalogDisplay {
 public:
  CatalogDisplay() = delete;

  // Products without a picture first, then pictures. Throws when a read fails.
  static QCoro::Task<CatalogSwitches> read(std::shared_ptr<SettingsRepository> settings);
  // True once stored; false when the write failed (the switch must then show the old value).
  static QCoro::Task<bool> write(std::shared_ptr<SettingsRepository> settings, CatalogSwitch which,
                                 bool on);
  // The open sale's menu: its lines stay, its category goes.
  static void selectMenu(ServiceRegistry& registry, int64_t menuId);
};

}  // namespace corvanta
