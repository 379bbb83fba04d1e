/*
 * Opens the catalog page in a test window, works its picture switches and its menu row by clicks,
 * and compares the widgets with the settings, the cart and the stored app state. A test opens the
 * page, acts, then polls with waitUntil, because reads and writes finish in the event loop after
 * the click has returned. The cart comes from the registry, so a menu chosen in the dialog is also
 * checked outside the page.
 */
#include <QListWidget>
#include <QPushButton>

#include "app/till/cart_controller.h"
#include "data/local/app_state_repository.h"
#include "data/local/settings_rows.h"
#include "screen_fixture.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/till/catalog_screen.h"
#include "ui/widgets/switch_row.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

class CatalogScreenTest : public test::ScreenFixture {
 protected:
  // A page that does not load is recorded as a failure but still returned, since EXPECT does not
  // stop the test.
  CatalogScreen* openPage() {
    auto* page = open(new CatalogScreen);
    EXPECT_TRUE(test::waitUntil([&] { return page->isLoaded(); }));
    return page;
  }
  void addMenu(int64_t id, const QString& name) {
    MenusCompanion m;
    m.id = id;
    m.name = name;
    runTask(db.insert(db.menus, m));
  }
  // The predicate assigns and tests in one step, so the pointer returned is the one the successful
  // poll found; after a timeout it is null.
  OverlayDialog* openDialog() {
    click("menuRow");
    OverlayDialog* dialog = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return (dialog = find<OverlayDialog>("menuDialog")); }));
    test::processEventsFor(30ms);
    return dialog;
  }
  // Keeps what follows the first line break of the button's text: a title, a break and " 3" give
  // "3".
  QString menuSubtitle() { return find<QPushButton>("menuRow")->text().section('\n', 1).trimmed(); }
  CartController& cart() { return registry->cartProvider(); }
};

TEST_F(CatalogScreenTest, TheSwitchesShowWhatIsStored) {
  // Just one of the two settings is stored, so the other switch shows its default, which is on.
  runTask(settings().saveTerminalConfig(Json{{"settings", {{"show_product_images", false}}}}));
  CatalogScreen* page = openPage();
  auto* pictures = find<SwitchRow>("productImagesSwitch");
  auto* withoutImage = find<SwitchRow>("productsWithoutImageSwitch");
  EXPECT_FALSE(pictures->isChecked());
  EXPECT_TRUE(withoutImage->isChecked());
  EXPECT_EQ(pictures->titleLabel()->text(), "Photos des produits");

  QTest::mouseClick(pictures, Qt::LeftButton);
  EXPECT_TRUE(pictures->isChecked());
  ASSERT_TRUE(test::waitUntil([&] { return runTask(settings().showProductImages()); }));
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("pos_show_product_images")), "1");

  // A write that fails puts the switch back and says so.
  runTask(db.run([](Connection& c) {
    // Updates and inserts both abort, so the write fails whether or not the row exists, while
    // reads still work for the last check.
    c.execute(
        "CREATE TRIGGER no_settings BEFORE UPDATE ON sync_state_entries BEGIN SELECT "
        "RAISE(ABORT, 'disk full'); END");
    c.execute(
        "CREATE TRIGGER no_new_settings BEFORE INSERT ON sync_state_entries BEGIN SELECT "
        "RAISE(ABORT, 'disk full'); END");
  }));
  QTest::mouseClick(withoutImage, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), registry->stringsProvider.get().actionFailed());
  EXPECT_TRUE(withoutImage->isChecked());
  EXPECT_TRUE(page->switches().showProductsWithoutImage);
  EXPECT_TRUE(runTask(settings().showProductsWithoutImage()));
}

TEST_F(CatalogScreenTest, TheMenuDialog) {
  openPage();
  EXPECT_EQ(menuSubtitle(), "—");
  // No menu 3 exists yet: the row shows the bare id, and is expected to follow the cart without a
  // turn of the event loop.
  cart().selectMenu(3);
  EXPECT_EQ(menuSubtitle(), "3");

  // No menus: an empty list; cancelling or a tap outside changes nothing.
  OverlayDialog* dialog = openDialog();
  EXPECT_EQ(find<QListWidget>("menuList")->count(), 0);
  EXPECT_EQ(find<QListWidget>("menuList")->size(), QSize(360, 320));
  click("cancelButton");
  // The old dialog must be gone before the next opening, which looks it up by the same name.
  ASSERT_TRUE(test::waitUntil([&] { return !find<OverlayDialog>("menuDialog"); }));
  dialog = openDialog();
  dialog->dismiss();
  ASSERT_TRUE(test::waitUntil([&] { return !find<OverlayDialog>("menuDialog"); }));
  EXPECT_EQ(cart().state()->menuId, 3);

  addMenu(5, QStringLiteral("Soins"));
  // Inserted as 5 then 3 but expected as 3 then 5, so the list does not follow insertion order.
  addMenu(3, QStringLiteral("Coiffure"));
  // A category is set so that the change of menu can be seen to drop it.
  cart().selectCategory(12);
  openDialog();
  auto* list = find<QListWidget>("menuList");
  // The list is a live read of the menus: its rows come once the read is back.
  ASSERT_TRUE(test::waitUntil([&] { return list->count() == 2; }));
  EXPECT_TRUE(list->item(0)->text().contains("Coiffure"));
  EXPECT_TRUE(list->item(0)->font().bold());
  EXPECT_FALSE(list->item(1)->font().bold());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->menuId == 5; }));
  EXPECT_EQ(cart().state()->categoryId, std::nullopt);
  EXPECT_EQ(menuSubtitle(), "5");
  ASSERT_TRUE(test::waitUntil([&] {
    return runTask(registry->appStateProvider.get().get(QStringLiteral("active_menu"))) ==
           QStringLiteral("5");
  }));
}

TEST_F(CatalogScreenTest, Screenshots) {
  addMenu(1, QStringLiteral("Carte principale"));
  addMenu(2, QStringLiteral("Carte <i>été</i>"));
  cart().selectMenu(1);
  openPage();
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
      window->resize(size);
      test::processEventsFor(40ms);
      for (const char* name : {"menuRow", "productImagesSwitch", "productsWithoutImageSwitch"}) {
        EXPECT_TRUE(test::reachable(find<QWidget>(name), window.get())) << name;
        EXPECT_GE(find<QWidget>(name)->height(), 48) << name;
      }
      test::saveScreen(
          window.get(),
          QStringLiteral("catalog_%1_%2x%3").arg(language).arg(size.width()).arg(size.height()));
    }
    OverlayDialog* dialog = openDialog();
    test::saveScreen(window.get(), QStringLiteral("catalog_dialog_%1").arg(language));
    dialog->dismiss();
    // Without this wait the next language could find the dialog that is still closing.
    ASSERT_TRUE(test::waitUntil([&] { return !find<OverlayDialog>("menuDialog"); }));
  }
}

}  // namespace
}  // namespace corvanta
