/*
 * Runs TicketBuilder against a PosDatabase and a SettingsRepository that share that database, and
 * compares the tickets it returns as JSON. The fixture first stores the rows and settings an
 * ordinary order refers to; a test then adds orders, replaces the terminal or printer
 * configuration, and builds. Configuration is read at build time, so a loop can change it between
 * two builds of one order. Some tickets go on through the print helpers, which tie a member of the
 * JSON to what reaches the paper or the cash drawer.
 */
#include "print/ticket_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "print_fixture.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;

const QString kO = QStringLiteral("0f0e0d0c-0000-4000-8000-000000000001");

// gtest constructs a new fixture object for each test, so the members below are built again and
// rows or settings left by one test object are not carried in its fields to the next.
class TicketBuilderTest : public ::testing::Test {
 protected:
  // Rows that addOrder and addLine point at by id: table 1, waiter 7 and option 3. An order added
  // before these exist would have nothing to resolve its names from.
  void SetUp() override {
    PosTablesCompanion table;
    table.id = 1;
    table.code = QStringLiteral("C1");
    table.name = QStringLiteral("Cabine 1");
    runTask(db.insert(db.posTables, table));
    StaffCompanion staff;
    staff.id = 7;
    staff.name = QStringLiteral("Sara");
    runTask(db.insert(db.staff, staff));
    // Option 4 is named by no order line here. It is a second row beside option 3, so a lookup
    // that ignored the id could return "Court" and fail the comparisons of the options.
    for (const auto& [id, name] : {std::pair{3, "Long"}, std::pair{4, "Court"}}) {
      ItemOptionsCompanion option;
      option.id = id;
      option.menuId = 1;
      option.name = QString::fromLatin1(name);
      runTask(db.insert(db.itemOptions, option));
    }
    runTask(settings.saveTerminalConfig(
        Json::parse(R"({"client":{"name":"Salon A"},"currency":"MAD"})")));
    // With this mode the reference comes from serverNumber: 42 prints as CMD-0042, although the
    // order carries a local number too.
    runTask(settings.setTicketNumberMode(QStringLiteral("server")));
  }

  // Order O: cabin 1, Sara, 2 × Shampooing with option 3, 25.00, paid cash.
  void addOrder(const QString& uuid, const std::function<void(OrdersCompanion&)>& change = {}) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.localNumber = std::optional<QString>(QStringLiteral(" T1A2-0007 "));
    o.serverNumber = std::optional<int64_t>(42);
    o.tableId = std::optional<int64_t>(1);
    o.waiterId = std::optional<int64_t>(7);
    o.totalCents = 2500;
    o.paymentStatus = QStringLiteral("paid");
    o.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
    o.createdAt = test::orderTime();
    // Runs after the defaults and before the insert, so a test can replace a value or clear it by
    // assigning nullopt.
    if (change) change(o);
    runTask(db.insert(db.orders, o));
  }
  // The amounts agree with the order's total: 2 × 1250 cents is 2500. The options go in as raw
  // text, not as a list, which lets a test store a column that is no valid JSON.
  void addLine(const QString& uuid, const QString& options = QStringLiteral("[3]"),
               std::optional<QString> comment = std::nullopt) {
    OrderItemsCompanion l;
    l.orderUuid = uuid;
    l.name = QStringLiteral("Shampooing");
    l.quantity = 2;
    l.unitPriceCents = std::optional<int64_t>(1250);
    l.lineTotalCents = std::optional<int64_t>(2500);
    l.optionIdsJson = options;
    l.comment = comment;
    runTask(db.insert(db.orderItems, l));
  }
  // A missing ticket is reported with EXPECT because ASSERT can't be used in a function that
  // returns a value; the caller then goes on with a null Json.
  Json build(const QString& uuid = kO) {
    auto built = runTask(builder.buildTicket(uuid));
    EXPECT_TRUE(built.has_value());
    return built.value_or(Json());
  }
  // Replaces the whole stored configuration, the salon name and currency from SetUp included. A
  // test that still needs them must give them again.
  void terminalConfig(const char* json) { runTask(settings.saveTerminalConfig(Json::parse(json))); }
  void printerConfig(const char* json) { runTask(settings.setPrinterConfig(Json::parse(json))); }

  // Members are constructed in the order of declaration: settings takes db and secureStore, and
  // builder takes db and settings. Moving one above what it depends on would hand it an object not
  // yet constructed.
  PosDatabase db;
  FileSecureStore secureStore{test::testDataDir()};
  SettingsRepository settings{db, secureStore};
  TicketBuilder builder{db, settings};
};

// Returns the keys in the order the Json holds them. The expected lists below are not
// alphabetical, so they pass only while Json keeps insertion order.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

TEST_F(TicketBuilderTest, TheReceiptOfOrderOHoldsEveryMemberInOrder) {
  addOrder(kO);
  addLine(kO);
  const Json ticket = build();
  EXPECT_EQ(keysOf(ticket),
            (std::vector<std::string>{"type", "logo", "mode", "header", "footer", "language",
                                      "arabic_font_size", "restaurant", "order", "open_drawer"}));
  EXPECT_EQ(
      keysOf(ticket["order"]),
      (std::vector<std::string>{"reference", "table", "waiter", "mode", "is_delivery", "is_pickup",
                                "customer_name", "phone", "address", "created_at", "items", "total",
                                "paid", "payment_method", "note"}));
  EXPECT_EQ(ticket, test::orderOTicket());
  // Numbers in Json compare by value, so 25 and 25.0 are equal to the comparison above. The text
  // pins the written form: 2500 cents become 25.0, and the date has milliseconds and no zone.
  const std::string text = utf8(jsonText(ticket));
  EXPECT_NE(text.find(R"("reference":"CMD-0042")"), std::string::npos);
  EXPECT_NE(text.find(R"("total":25.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("line_total":25.0,"options":["Long"])"), std::string::npos);
  EXPECT_NE(text.find(R"("created_at":"2025-03-05T14:07:00.000")"), std::string::npos);

  // Queued and read back, it is the same ticket and prints the same bytes.
  PrintOutboxCompanion job;
  job.type = QStringLiteral("receipt");
  job.payloadJson = jsonText(ticket);
  job.createdAt = test::orderTime();
  runTask(db.insert(db.printOutbox, job));
  const auto rows =
      runTask(db.run([this](Connection& c) { return c.get(select(db.printOutbox)); }));
  // Fatal, because rows[0] is read next.
  ASSERT_EQ(rows.size(), 1u);
  const Json reread = *parseJson(rows[0].payloadJson);
  EXPECT_EQ(reread, ticket);
  EXPECT_EQ(test::renderTicket(reread), test::renderTicket(ticket));
  // An unknown uuid is an empty result, not an exception. Wrong configuration, by contrast,
  // throws.
  EXPECT_FALSE(runTask(builder.buildTicket(QStringLiteral("unknown"))).has_value());
}

TEST_F(TicketBuilderTest, ModeKeyDeliveryAndPickupFollowTheOrder) {
  terminalConfig(R"({"client":{"name":"Salon A"},
    "images":{"logo":"AQID","modes":{"dine_in":"RElO","takeaway":"VEFL","home":"SE9N"}},
    "delivery_methods":[{"key":"home","is_delivery":false},{"key":"bike","is_delivery":true}]})");
  // The first three members go into the order, the last three are expected in the ticket.
  // modePicture is a Json so that a case can expect null.
  struct Case {
    std::optional<int64_t> table;
    std::optional<QString> key;
    std::optional<QString> address;
    Json modePicture;
    bool delivery;
    bool pickup;
  };
  // Without a method key the table chooses the picture: dine_in with one, takeaway without. With a
  // key the picture is the one stored under that key, and null when there is none, as for "bike"
  // and "other". Pickup is true where the order has neither a table nor a delivery. A known key
  // follows its own is_delivery, so "bike" is a delivery even at table 1; the unknown "other" is
  // one in the row that has an address, though that address is a single blank.
  const Case cases[] = {
      {1, std::nullopt, std::nullopt, "RElO", false, false},
      {std::nullopt, std::nullopt, std::nullopt, "VEFL", false, true},
      {std::nullopt, QStringLiteral("home"), QStringLiteral(""), "SE9N", false, true},
      {std::nullopt, QStringLiteral("other"), QStringLiteral(" "), nullptr, true, false},
      {1, QStringLiteral("bike"), std::nullopt, nullptr, true, false},
      {1, QStringLiteral("other"), std::nullopt, nullptr, false, false},
      // An address without a delivery method is no delivery.
      {std::nullopt, std::nullopt, QStringLiteral("12 rue"), "VEFL", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case adds its order to the same database, so each needs a uuid of its own: order-1,
    // order-2 and so on.
    const QString uuid = QStringLiteral("order-%1").arg(++n);
    addOrder(uuid, [&](OrdersCompanion& o) {
      o.tableId = c.table;
      o.deliveryMethodKey = c.key;
      o.deliveryAddress = c.address;
    });
    const Json ticket = build(uuid);
    SCOPED_TRACE(n);
    EXPECT_EQ(ticket["logo"], "AQID");
    EXPECT_EQ(ticket["mode"], c.modePicture);
    EXPECT_EQ(ticket["order"]["is_delivery"], c.delivery);
    EXPECT_EQ(ticket["order"]["is_pickup"], c.pickup);
  }
}

TEST_F(TicketBuilderTest, CustomerAndPhonePreferTheDeliveryValues) {
  // The delivery phone is present but empty. It still wins over 0600, since an empty text counts
  // as a value and only an absent one falls back. The name has no delivery value in the order, so
  // the customer's is taken.
  addOrder(kO, [](OrdersCompanion& o) {
    o.customerName = std::optional<QString>(QStringLiteral("Amina"));
    o.customerPhone = std::optional<QString>(QStringLiteral("0600"));
    o.deliveryPhone = std::optional<QString>(QStringLiteral(""));
    o.deliveryMethodName = std::optional<QString>(QStringLiteral("Sur place"));
    o.note = std::optional<QString>(QStringLiteral("Allergie"));
  });
  const Json order = build()["order"];
  EXPECT_EQ(order["customer_name"], "Amina");
  EXPECT_EQ(order["phone"], "");
  EXPECT_EQ(order["mode"], "Sur place");
  EXPECT_EQ(order["note"], "Allergie");
  // No line was added: the member is then an empty array, not null and not left out.
  EXPECT_EQ(order["items"], Json::array());
}

TEST_F(TicketBuilderTest, TheDrawerOpensForCashInHandUnlessSwitchedOff) {
  struct Case {
    std::optional<QString> method;
    const char* printer;
    const char* settings;
    bool kick;
  };
  // The payment method comes first: card or no method keeps the drawer shut, even with the
  // printer's open_drawer set to true. For cash and mixed the printer's switch decides when
  // present, then the terminal's printer_open_drawer; a null there counts as unset, and with
  // neither set the drawer opens.
  const Case cases[] = {
      {QStringLiteral("card"), "{}", "{}", false},
      {QStringLiteral("mixed"), "{}", "{}", true},
      {std::nullopt, "{}", "{}", false},
      {QStringLiteral("cash"), "{}", "{}", true},
      {QStringLiteral("cash"), R"({"open_drawer":false})", "{}", false},
      {QStringLiteral("mixed"), R"({"open_drawer":false})", R"({"printer_open_drawer":true})",
       false},
      {QStringLiteral("mixed"), "{}", R"({"printer_open_drawer":false})", false},
      {QStringLiteral("cash"), "{}", R"({"printer_open_drawer":null})", true},
      // The printer settings' switch decides before the terminal setting.
      {QStringLiteral("cash"), R"({"open_drawer":true})", R"({"printer_open_drawer":false})", true},
      {QStringLiteral("card"), R"({"open_drawer":true})", "{}", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString uuid = QStringLiteral("order-%1").arg(++n);
    addOrder(uuid, [&](OrdersCompanion& o) { o.paymentMethod = c.method; });
    printerConfig(c.printer);
    // Wraps the case's object as the "settings" member, so {"printer_open_drawer":false} is saved
    // as {"settings":{"printer_open_drawer":false}}.
    terminalConfig((std::string(R"({"settings":)") + c.settings + "}").c_str());
    const Json ticket = build(uuid);
    EXPECT_EQ(ticket["open_drawer"], c.kick) << n;
    // Follows the flag to the printed bytes: one kick when it is true, not one per copy of the
    // setting, and none when it is false.
    EXPECT_EQ(test::printTicket(ticket).kicks, c.kick ? 1 : 0) << n;
  }
}

TEST_F(TicketBuilderTest, OptionsRepeatSkipUnknownIdsAndEndWithTheComment) {
  addOrder(kO);
  // Id 3 given twice yields "Long" twice, id 9 has no row and is passed over, and the comment
  // comes last with its outer blanks cut. The other two lines hold a text that isn't JSON and a
  // map instead of an array: both give no options, without failing the build, and a blank comment
  // adds none.
  addLine(kO, QStringLiteral("[3,3,9]"), QStringLiteral(" sans gel "));
  addLine(kO, QStringLiteral("not json"), QStringLiteral("   "));
  addLine(kO, QStringLiteral("{\"3\":1}"));
  const Json items = build()["order"]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["options"], Json::parse(R"(["Long","Long","sans gel"])"));
  EXPECT_EQ(items[1]["options"], Json::array());
  EXPECT_EQ(items[2]["options"], Json::array());
}

TEST_F(TicketBuilderTest, LanguageAndArabicSizeComeFromThePrinterThenTheTerminal) {
  addOrder(kO);
  struct Case {
    const char* printer;
    const char* settings;
    int64_t size;
    const char* receiptLanguage;
    const char* testLanguage;
  };
  // Sizes lose their fraction towards zero: 40.9 gives 40 and -3.7 gives -3, so a negative size is
  // passed on as it is. A null printer size falls back to the terminal's 28, and with neither the
  // size is 36. The language is trimmed and defaults to "fr". An unsupported "de" stays in the
  // receipt, while the test ticket, which needs a message in that language, turns to "fr".
  const Case cases[] = {
      {R"({"arabic_font_size":40.9,"print_language":" ar "})", R"({"receipt_arabic_font_size":28})",
       40, "ar", "ar"},
      {R"({"arabic_font_size":null})", R"({"receipt_arabic_font_size":28})", 28, "fr", "fr"},
      {"{}", "{}", 36, "fr", "fr"},
      {R"({"print_language":"de"})", "{}", 36, "de", "fr"},
      {R"({"print_language":null,"arabic_font_size":-3.7})", "{}", -3, "fr", "fr"},
      {R"({"print_language":"en"})", "{}", 36, "en", "en"},
  };
  for (const Case& c : cases) {
    printerConfig(c.printer);
    terminalConfig((std::string(R"({"settings":)") + c.settings + "}").c_str());
    const Json receipt = build();
    EXPECT_EQ(receipt["arabic_font_size"], c.size) << c.printer;
    EXPECT_EQ(receipt["language"], c.receiptLanguage) << c.printer;
    const Json test = runTask(builder.testTicket());
    EXPECT_EQ(test["language"], c.testLanguage) << c.printer;
    EXPECT_EQ(test["arabic_font_size"], c.size) << c.printer;
  }
}

TEST_F(TicketBuilderTest, HeaderAndFooterPreferANonBlankPrinterText) {
  // The header of three blanks counts as unset, so the terminal's text is used; the footer has
  // both and the printer's wins. Whichever is chosen is trimmed. With neither set, the members are
  // empty strings.
  printerConfig(R"({"receipt_header":"   ","receipt_footer":" Merci ! "})");
  terminalConfig(R"({"settings":{"receipt_header":" Bonjour ","receipt_footer":"Au revoir"}})");
  EXPECT_EQ(runTask(builder.receiptCustomization()),
            Json::parse(R"({"header":"Bonjour","footer":"Merci !"})"));
  printerConfig("{}");
  terminalConfig("{}");
  EXPECT_EQ(runTask(builder.receiptCustomization()), Json::parse(R"({"header":"","footer":""})"));
}

TEST_F(TicketBuilderTest, ReportTicketsCarryTheReportAsGiven) {
  // The currency sits under "settings" here, not at the top level as in SetUp, and is found there
  // as well. The description doesn't go into a report's restaurant block, and the null phone
  // becomes an empty string.
  terminalConfig(R"({"client":{"name":"Salon A","description":"Soins","address":"Gueliz",
    "phone":null},"settings":{"currency":"EUR"}})");
  // "extra" is a member the builder has no use for: it must come through untouched, as must the
  // numbers.
  const Json report = Json::parse(R"({"date":"2025-03-05","total":12.5,"extra":[1]})");
  const Json day = runTask(builder.buildDayReportTicket(report));
  EXPECT_EQ(day, Json::parse(R"({"type":"day_report","restaurant":{"name":"Salon A",
    "address":"Gueliz","phone":"","currency":"EUR"},"report":{"date":"2025-03-05","total":12.5,
    "extra":[1]},"open_drawer":false})"));
  const Json session = runTask(builder.buildSessionReportTicket(report));
  EXPECT_EQ(session["type"], "session_report");
  EXPECT_EQ(keysOf(session),
            (std::vector<std::string>{"type", "restaurant", "report", "open_drawer"}));
}

// The differences with the salon print as two labelled lines on both papers, whatever the
// till's language: one line "1 · 1 350,00 MAD" folded to ASCII read "1 1 350,00 MAD".
TEST_F(TicketBuilderTest, ReportsPrintTheCountAndTheAmountOfTheDifferencesApart) {
  struct Case {
    const char* printer;
    std::string count, amount;
  };
  const Case cases[] = {
      {"{}", "Ecarts avec le salon", "Montant en ecart"},
      {R"({"print_language":"ar"})", "Ecarts avec le salon", "Montant en ecart"},
      {R"({"print_language":"en"})", "Differences with the salon", "Amount in dispute"},
  };
  // Only the printer configuration changes in this test, so the currency printed below is still
  // the MAD saved by SetUp.
  const Json report = Json::parse(R"({"orders_count":3,"total":1600.0,"cash":1600.0,
    "card":0.0,"unpaid":0.0,"conflicts":{"count":1,"amount":1350.0}})");
  for (const Case& c : cases) {
    printerConfig(c.printer);
    for (const bool day : {false, true}) {
      const Json ticket = runTask(day ? builder.buildDayReportTicket(report)
                                      : builder.buildSessionReportTicket(report));
      for (const int dots : {384, 576}) {
        const size_t cols = dots / 12;
        // Builds the expected line, with the value flush right: on 384 dots there are 32 columns,
        // and "Ecarts avec le salon" (20) with "1" leaves 11 blanks. The subtraction is unsigned,
        // so a label and value together wider than the paper would wrap round to a huge count. The
        // widest pair here, "Amount in dispute" with its amount, takes 29.
        const auto row = [cols](const std::string& label, const std::string& value) {
          return label + std::string(cols - label.size() - value.size(), ' ') + value;
        };
        const test::Printout p = test::printTicket(ticket, dots);
        const std::vector<std::string> texts = p.texts();
        const auto at = std::find(texts.begin(), texts.end(), row(c.count, "1"));
        const std::string where =
            std::string(c.printer) + (day ? " day " : " session ") + std::to_string(dots);
        ASSERT_NE(at, texts.end()) << where;
        // The amount must be the very next line. Both checks are fatal because the iterator is
        // dereferenced afterwards.
        ASSERT_NE(at + 1, texts.end()) << where;
        EXPECT_EQ(*(at + 1), row(c.amount, "1 350,00 MAD")) << where;
        EXPECT_TRUE(p.lineStarting(c.count)->bold) << where;
        EXPECT_TRUE(p.lineStarting(c.amount)->bold) << where;
        for (const std::string& l : texts) EXPECT_LE(l.size(), cols) << where << ": " << l;
      }
    }
  }
}

TEST_F(TicketBuilderTest, TheTestTicketTakesALayoutOnlyWhenAskedFor) {
  terminalConfig(R"({"client":{"name":"Salon A","phone":"0522"},
    "settings":{"printer_layout":{"elements":[{"key":"addition"}]}}})");
  // A layout is stored in the terminal configuration, yet the key list has no "layout": the
  // server's layout stays out until setUseServerLayout turns it on.
  printerConfig(R"({"print_language":"en","printer_layout":null})");
  Json test = runTask(builder.testTicket());
  EXPECT_EQ(keysOf(test),
            (std::vector<std::string>{"type", "language", "arabic_font_size", "restaurant",
                                      "header", "footer", "message", "open_drawer"}));
  EXPECT_EQ(keysOf(test["restaurant"]),
            (std::vector<std::string>{"name", "description", "address", "phone"}));
  EXPECT_EQ(test["message"], "Test print");
  runTask(settings.setUseServerLayout(true));
  test = runTask(builder.testTicket());
  EXPECT_EQ(test["layout"], Json::parse(R"({"elements":[{"key":"addition"}]})"));
  EXPECT_TRUE(test::printTicket(test).hasLineStarting("Addition"));
  // A printer_layout that is no map yields no layout at all; it doesn't fall back to the
  // terminal's, even though that one is still stored and switched on. The null above does fall
  // back.
  printerConfig(R"({"print_language":"ar","printer_layout":"big"})");
  test = runTask(builder.testTicket());
  EXPECT_FALSE(test.contains("layout"));
  EXPECT_EQ(test["message"], "اختبار الطباعة");
  printerConfig("{}");
  EXPECT_EQ(runTask(builder.testTicket())["message"], "Test d’impression");
}

TEST_F(TicketBuilderTest, ConfigurationOfTheWrongKindFailsTheBuild) {
  // The order names a delivery method and, by default, is paid in cash, so the delivery_methods
  // list and the drawer switches have a bearing on its build.
  addOrder(kO, [](OrdersCompanion& o) {
    o.deliveryMethodKey = std::optional<QString>(QStringLiteral("home"));
  });
  struct Case {
    const char* terminal;
    const char* printer;
  };
  // Each case has one value of the wrong kind, such as a number for a text, a text for a size or a
  // switch, or a list entry that is no map. None is converted or replaced by a default: the whole
  // build fails with TicketBuildException.
  const Case cases[] = {
      {R"({"currency":5})", "{}"},
      {R"({"settings":{"currency":["MAD"]}})", "{}"},
      {"{}", R"({"print_language":1})"},
      {"{}", R"({"receipt_header":[]})"},
      {R"({"settings":{"receipt_footer":{}}})", "{}"},
      {"{}", R"({"arabic_font_size":"big"})"},
      {R"({"settings":{"receipt_arabic_font_size":true}})", "{}"},
      {R"({"settings":{"printer_open_drawer":"no"}})", "{}"},
      {"{}", R"({"open_drawer":1})"},
      {R"({"delivery_methods":[1]})", "{}"},
      {R"({"delivery_methods":{"key":"home"}})", "{}"},
  };
  for (const Case& c : cases) {
    terminalConfig(c.terminal);
    printerConfig(c.printer);
    EXPECT_THROW(runTask(builder.buildTicket(kO)), TicketBuildException)
        << c.terminal << " " << c.printer;
  }
  // Members that are not maps read as empty maps.
  terminalConfig(R"({"client":"Salon","settings":[],"images":7,"delivery_methods":null})");
  printerConfig("{}");
  // The same order as above now builds, although its method key finds no list to look in.
  const Json ticket = build();
  EXPECT_EQ(ticket["restaurant"]["name"], "");
  EXPECT_EQ(ticket["logo"], nullptr);
}

}  // namespace
}  // namespace corvanta
