/*
 * Builds a settings page with a menu row and two switches, and redraws it from _switches, _loaded
 * and the cart controller's state. The first showing starts _load, which fills _switches and swaps
 * the progress bar for the rows. A tap on a switch runs _write, and a tap on the menu row opens a
 * dialog whose answer goes to CatalogDisplay::selectMenu. The coroutines keep a QPointer to the
 * page and test it after each wait, before touching a member, because the page can be gone when
 * they resume.
 */
#include "ui/till/catalog_screen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "i18n/fixed_texts.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/widgets/switch_row.h"

namespace corvanta {

CatalogScreen::CatalogScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("CatalogScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 720);
  _bar = frame.bar;
  QWidget* canvas = frame.columnWidget;
  QVBoxLayout* list = frame.column;
  list->setSpacing(8);
  _progress = new QProgressBar(canvas);
  _progress->setObjectName(QStringLiteral("catalogProgress"));
  // A range of 0 to 0 makes the bar a busy indicator with no percentage, since the load has no
  // measurable steps.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  list->addWidget(_progress);
  _menuRow = makeEntryRow(canvas, "menuRow");
  list->addWidget(_menuRow);
  _pictures = new SwitchRow(canvas);
  _pictures->setObjectName(QStringLiteral("productImagesSwitch"));
  _pictures->setIcon(SwitchRow::Icon::photo);
  list->addWidget(_pictures);
  _withoutImage = new SwitchRow(canvas);
  _withoutImage->setObjectName(QStringLiteral("productsWithoutImageSwitch"));
  _withoutImage->setIcon(SwitchRow::Icon::image);
  list->addWidget(_withoutImage);
  list->addStretch();

  connect(_menuRow, &QPushButton::clicked, this, [this] {
    runPageAction(this, _openMenuSelector(), QStringLiteral("choix du catalogue"));
  });
  connect(_pictures, &SwitchRow::clicked, this, [this](bool on) {
    detach(_write(CatalogSwitch::productImages, on), QStringLiteral("photos des produits"));
  });
  connect(_withoutImage, &SwitchRow::clicked, this, [this](bool on) {
    detach(_write(CatalogSwitch::productsWithoutImage, on), QStringLiteral("produits sans image"));
  });
  _refresh();
}

void CatalogScreen::joined(ServiceRegistry& registry) {
  // A menu change reaches the row through this signal; _openMenuSelector itself never redraws
  // after a choice.
  connect(&registry.cartProvider(), &CartController::stateChanged, this, &CatalogScreen::_refresh);
}

void CatalogScreen::retranslate(const AppStrings&) { _refresh(); }

void CatalogScreen::changeEvent(QEvent* event) {
  Page::changeEvent(event);
  // The menu row's text starts where the reading starts.
  if (event->type() == QEvent::LayoutDirectionChange) _refresh();
}

void CatalogScreen::firstShown() { detach(_load(), QStringLiteral("réglages du catalogue")); }

// Title and visibility are set before the registry test, so a page without a registry, or one
// still loading, shows the bar and hides the three rows.
void CatalogScreen::_refresh() {
  ServiceRegistry* r = registry();
  _bar->setTitle(FixedTexts::catalogTitle());
  _progress->setVisible(!_loaded);
  for (QWidget* row : {static_cast<QWidget*>(_menuRow), static_cast<QWidget*>(_pictures),
                       static_cast<QWidget*>(_withoutImage)}) {
    row->setVisible(_loaded);
  }
  if (!r) return;
  // The row shows the menu's number, not its name: menu 7 reads "7", and a sale without a menu
  // reads as a dash.
  const std::optional<int64_t> menu = r->cartProvider().state()->menuId;
  setEntryRow(_menuRow, QStringLiteral("▦"), r->stringsProvider.get().menu(),
              menu ? QString::number(*menu) : QStringLiteral("—"));
  _pictures->setTexts(FixedTexts::productPhotos(), FixedTexts::productPhotosHint());
  _pictures->setChecked(_switches.showProductImages);
  _withoutImage->setTexts(FixedTexts::productsWithoutImage(), QString());
  _withoutImage->setChecked(_switches.showProductsWithoutImage);
}

// Until the read has come back _loaded stays false, so default switch values are never shown as if
// they were stored ones.
QCoro::Task<> CatalogScreen::_load() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer<CatalogScreen> self(this);
  auto reading = CatalogDisplay::read(r->settingsProvider.shared());
  const CatalogSwitches read = co_await reading;
  // The order matters: _open is a member call, so it may run only once self is known to be alive.
  if (!self || !_open()) co_return;
  _switches = read;
  _loaded = true;
  _refresh();
}

QCoro::Task<> CatalogScreen::_write(CatalogSwitch which, bool on) {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer<CatalogScreen> self(this);
  // This reference is used only before the wait. The rollback below picks the field again, after
  // the page has been tested.
  bool& shown = which == CatalogSwitch::productImages ? _switches.showProductImages
                                                      : _switches.showProductsWithoutImage;
  const bool before = shown;
  // Shown at once; put back when the write fails, so the switch shows what is stored.
  shown = on;
  _refresh();
  auto writing = CatalogDisplay::write(r->settingsProvider.shared(), which, on);
  const bool stored = co_await writing;
  // A successful write needs nothing more, as the switch already shows the new value. Only a
  // failed one on a page that is still open goes on to the rollback and the message.
  if (stored || !self || !_open()) co_return;
  (which == CatalogSwitch::productImages ? _switches.showProductImages
                                         : _switches.showProductsWithoutImage) = before;
  _refresh();
  showDismissibleSnackBar(MessageBarHost::of(this), registry()->stringsProvider.get().close(),
                          registry()->stringsProvider.get().actionFailed());
}

// The dialog's answer is a QVariant holding a menu id. The list is filled from a live query, so it
// follows changes to the menus while the dialog is open.
QCoro::Task<> CatalogScreen::_openMenuSelector() {
  ServiceRegistry* r = registry();
  if (!r) co_return;
  QPointer<CatalogScreen> self(this);
  const AppStrings& strings = r->stringsProvider.get();
  // Read once at opening: the tick marks the menu the sale had then, and refills keep the same
  // mark.
  const std::optional<int64_t> current = r->cartProvider().state()->menuId;
  auto* dialog = new OverlayDialog(this, true);
  dialog->setObjectName(QStringLiteral("menuDialog"));
  dialog->setTitle(strings.menu());
  QListWidget* list = addChoiceList(dialog, QStringLiteral("menuList"), QSize(360, 320));
  PosDatabase& db = r->databaseProvider.get();
  auto* menus = db.watch(select(db.menus).orderBy({db.menus.name.asc()}), dialog);
  const auto fill = [list, menus, current] {
    list->clear();
    // A failed query leaves the list empty, since the old rows are cleared first.
    if (!menus->errorText().isEmpty()) return;
    for (const MenusData& menu : menus->rows()) {
      auto* row = new QListWidgetItem(QStringLiteral("▦   ") + menu.name);
      row->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(menu.id));
      row->setSizeHint(QSize(340, 52));
      // With no current menu the optional equals no id, so no row is marked.
      if (current == menu.id) {
        QFont bold = row->font();
        bold.setBold(true);
        row->setFont(bold);
        row->setText(row->text() + QStringLiteral("   ✓"));
        row->setBackground(QColor(0xF3, 0xE3, 0xD8));
      }
      list->addItem(row);
    }
  };
  // Filled once by hand for rows the query may already hold; later changes refill it. The list is
  // the connection's context, so fill is not called after the list is destroyed.
  fill();
  QObject::connect(menus, &LiveQueryBase::changed, list, fill);
  dialog->addAction(strings.cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // Cancel answers with an invalid QVariant and a missing answer is an empty optional; both leave
  // the sale's menu as it was.
  if (!self || !_open() || !answer || !answer->isValid()) co_return;
  CatalogDisplay::selectMenu(*registry(), answer->toLongLong());
}

}  // namespace corvanta
