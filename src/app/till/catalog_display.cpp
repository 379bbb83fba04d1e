/*
 * Reads and writes the two catalogue switches through the settings repository and passes a menu
 * choice on to the open sale's cart; a failed read reaches the caller as an exception, a failed
 * write as false.
 */
#include "app/till/catalog_display.h"

#include <QDebug>

#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "data/local/settings_repository.h"

namespace corvanta {

// The shared pointer is taken by value, so the coroutine holds the repository through both waits.
// The second read starts only once the first has finished.
QCoro::Task<CatalogSwitches> CatalogDisplay::read(std::shared_ptr<SettingsRepository> settings) {
  CatalogSwitches out;
  auto withoutImage = settings->showProductsWithoutImage();
  out.showProductsWithoutImage = co_await withoutImage;
  auto images = settings->showProductImages();
  out.showProductImages = co_await images;
  co_return out;
}

QCoro::Task<bool> CatalogDisplay::write(std::shared_ptr<SettingsRepository> settings,
                                        CatalogSwitch which, bool on) {
  try {
    auto writing = which == CatalogSwitch::productImages
                       ? settings->setShowProductImages(on)
                       : settings->setShowProductsWithoutImage(on);
    co_await writing;
    co_return true;
  } catch (const std::exception& e) {
    qWarning().noquote() << "catalogue display setting not stored:" << e.what();
  }
  co_return false;
}

void CatalogDisplay::selectMenu(ServiceRegistry& registry, int64_t menuId) {
  registry.cartProvider().selectMenu(menuId);
}

}  // namespace corvanta
