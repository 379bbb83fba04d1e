/*
 * Declares the schema of the till's database as data: a macro per table lists its columns, and a
 * CORVANTA_DEFINE_TABLE call turns that list into a table class, a row type and a companion type.
 * A column is thus written once, and everything made from its list follows when it changes. Money
 * is held as whole cents, and structured values as JSON text. A column newer than its table is
 * either nullable or has a default, because SQLite refuses to add a NOT NULL column without one to
 * an existing table. A new column must keep to that and carry the version of its own upgrade step.
 */
#pragma once

#include "data/sqlite/table_macros.h"

// The twenty-two tables of the till's database, in entity order. A column's last number is the
// schema version whose upgrade step added it (1: present in the oldest schema).
namespace corvanta {

// C is a macro passed in by whoever expands the list, called once per column with the member name,
// SQL name, type, nullability, default and version. Nothing separates the calls, so C's own
// expansion must bring any comma or semicolon needed. Each line but the last ends in a backslash;
// without it the list would stop there and the remaining calls would stand as stray code. A //
// comment inside the list would swallow the columns after it, since lines are joined before
// comments are removed. names_json defaults to "{}", so a row without translations still holds a
// valid JSON object.
#define CORVANTA_MENUS(C)                                         \
  C(id, "id", Integer, NotNull, noDefault(), 1)                   \
  C(name, "name", Text, NotNull, noDefault(), 1)                  \
  C(namesJson, "names_json", Text, NotNull, defaultText("{}"), 1) \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 1)
// The column list goes in by bare name, without (C): a function-like macro not followed by a
// parenthesis stays unexpanded, so the table macro can apply it to a C of its own. The key is
// given by its SQL name, not its member name, which matters where they differ: orders passes
// "client_uuid" for clientUuid. The closing number is the table's own schema version and equals
// the lowest version among its columns, here 1. In categories, also 1, image_url has 3, so a
// database at version 2 has the table but gains that column at step 3.
CORVANTA_DEFINE_TABLE(MenusTable, MenusData, MenusCompanion, "menus", CORVANTA_MENUS, "id", false,
                      false, 1)

#define CORVANTA_CATEGORIES(C)                                    \
  C(id, "id", Integer, NotNull, noDefault(), 1)                   \
  C(menuId, "menu_id", Integer, NotNull, noDefault(), 1)          \
  C(name, "name", Text, NotNull, noDefault(), 1)                  \
  C(namesJson, "names_json", Text, NotNull, defaultText("{}"), 1) \
  C(imageUrl, "image_url", Text, Nullable, noDefault(), 3)        \
  C(sortOrder, "sort_order", Integer, NotNull, defaultInt(0), 1)  \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(CategoriesTable, Category, CategoriesCompanion, "categories",
                      CORVANTA_CATEGORIES, "id", false, false, 1)

#define CORVANTA_ITEMS(C)                                                  \
  C(id, "id", Integer, NotNull, noDefault(), 1)                            \
  C(menuId, "menu_id", Integer, NotNull, noDefault(), 1)                   \
  C(categoryId, "category_id", Integer, Nullable, noDefault(), 1)          \
  C(name, "name", Text, NotNull, noDefault(), 1)                           \
  C(namesJson, "names_json", Text, NotNull, defaultText("{}"), 1)          \
  C(imageUrl, "image_url", Text, Nullable, noDefault(), 3)                 \
  C(priceCents, "price_cents", Integer, Nullable, noDefault(), 1)          \
  C(sortOrder, "sort_order", Integer, NotNull, defaultInt(0), 1)           \
  C(isActive, "is_active", Boolean, NotNull, defaultBool(true), 1)         \
  C(optionIdsJson, "option_ids_json", Text, NotNull, defaultText("[]"), 1) \
  C(unit, "unit", Text, NotNull, defaultText("piece"), 11)                 \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(ItemsTable, Item, ItemsCompanion, "items", CORVANTA_ITEMS, "id", false, false,
                      1)

#define CORVANTA_ITEM_OPTIONS(C)                                              \
  C(id, "id", Integer, NotNull, noDefault(), 1)                               \
  C(menuId, "menu_id", Integer, NotNull, noDefault(), 1)                      \
  C(name, "name", Text, NotNull, noDefault(), 1)                              \
  C(namesJson, "names_json", Text, NotNull, defaultText("{}"), 1)             \
  C(priceDeltaCents, "price_delta_cents", Integer, NotNull, defaultInt(0), 1) \
  C(isActive, "is_active", Boolean, NotNull, defaultBool(true), 1)
CORVANTA_DEFINE_TABLE(ItemOptionsTable, ItemOption, ItemOptionsCompanion, "item_options",
                      CORVANTA_ITEM_OPTIONS, "id", false, false, 1)

#define CORVANTA_POS_TABLES(C)                                           \
  C(id, "id", Integer, NotNull, noDefault(), 1)                          \
  C(code, "code", Text, NotNull, noDefault(), 1)                         \
  C(name, "name", Text, NotNull, noDefault(), 1)                         \
  C(menuId, "menu_id", Integer, Nullable, noDefault(), 1)                \
  C(capacity, "capacity", Integer, Nullable, noDefault(), 4)             \
  C(roomId, "room_id", Integer, Nullable, noDefault(), 12)               \
  C(roomName, "room_name", Text, Nullable, noDefault(), 12)              \
  C(status, "status", Text, NotNull, defaultText("free"), 4)             \
  C(reservationJson, "reservation_json", Text, Nullable, noDefault(), 4) \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(PosTablesTable, PosTable, PosTablesCompanion, "pos_tables",
                      CORVANTA_POS_TABLES, "id", false, false, 1)

#define CORVANTA_STAFF(C)                                                            \
  C(id, "id", Integer, NotNull, noDefault(), 1)                                      \
  C(name, "name", Text, NotNull, noDefault(), 1)                                     \
  C(role, "role", Text, Nullable, noDefault(), 1)                                    \
  C(canAcceptPayment, "can_accept_payment", Boolean, NotNull, defaultBool(false), 1) \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(StaffTable, StaffData, StaffCompanion, "staff", CORVANTA_STAFF, "id", false,
                      false, 1)

#define CORVANTA_ORDERS(C)                                                           \
  C(clientUuid, "client_uuid", Text, NotNull, noDefault(), 1)                        \
  C(serverId, "server_id", Integer, Nullable, noDefault(), 1)                        \
  C(serverNumber, "server_number", Integer, Nullable, noDefault(), 1)                \
  C(localNumber, "local_number", Text, Nullable, noDefault(), 1)                     \
  C(tableId, "table_id", Integer, Nullable, noDefault(), 1)                          \
  C(waiterId, "waiter_id", Integer, Nullable, noDefault(), 1)                        \
  C(staffSessionId, "staff_session_id", Integer, Nullable, noDefault(), 7)           \
  C(staffSessionUuid, "staff_session_uuid", Text, Nullable, noDefault(), 16)         \
  C(status, "status", Text, NotNull, defaultText("pending"), 1)                      \
  C(paymentStatus, "payment_status", Text, NotNull, defaultText("unpaid"), 1)        \
  C(paymentMethod, "payment_method", Text, Nullable, noDefault(), 1)                 \
  C(note, "note", Text, Nullable, noDefault(), 1)                                    \
  C(deliveryMethodId, "delivery_method_id", Integer, Nullable, noDefault(), 6)       \
  C(deliveryMethodKey, "delivery_method_key", Text, Nullable, noDefault(), 6)        \
  C(deliveryMethodName, "delivery_method_name", Text, Nullable, noDefault(), 6)      \
  C(deliveryCustomerName, "delivery_customer_name", Text, Nullable, noDefault(), 6)  \
  C(deliveryPhone, "delivery_phone", Text, Nullable, noDefault(), 6)                 \
  C(deliveryAddress, "delivery_address", Text, Nullable, noDefault(), 6)             \
  C(deliveryFeeCents, "delivery_fee_cents", Integer, NotNull, defaultInt(0), 6)      \
  C(totalCents, "total_cents", Integer, NotNull, defaultInt(0), 1)                   \
  C(cashCents, "cash_cents", Integer, NotNull, defaultInt(0), 2)                     \
  C(cardCents, "card_cents", Integer, NotNull, defaultInt(0), 2)                     \
  C(mergedIntoUuid, "merged_into_uuid", Text, Nullable, noDefault(), 2)              \
  C(splitFromUuid, "split_from_uuid", Text, Nullable, noDefault(), 5)                \
  C(customerId, "customer_id", Integer, Nullable, noDefault(), 14)                   \
  C(customerPhone, "customer_phone", Text, Nullable, noDefault(), 14)                \
  C(customerName, "customer_name", Text, Nullable, noDefault(), 14)                  \
  C(marketingConsent, "marketing_consent", Boolean, NotNull, defaultBool(false), 14) \
  C(businessDayUuid, "business_day_uuid", Text, Nullable, noDefault(), 1)            \
  C(createdAt, "created_at", DateTime, NotNull, noDefault(), 1)                      \
  C(synced, "synced", Boolean, NotNull, defaultBool(false), 1)                       \
  C(serverConflict, "server_conflict", Text, Nullable, noDefault(), 18)              \
  C(paidSessionUuid, "paid_session_uuid", Text, Nullable, noDefault(), 19)           \
  C(paidSessionId, "paid_session_id", Integer, Nullable, noDefault(), 19)            \
  C(paidBusinessDayUuid, "paid_business_day_uuid", Text, Nullable, noDefault(), 19)  \
  C(madeHere, "made_here", Boolean, NotNull, defaultBool(false), 20)                 \
  C(refusal, "refusal", Text, Nullable, noDefault(), 20)
CORVANTA_DEFINE_TABLE(OrdersTable, Order, OrdersCompanion, "orders", CORVANTA_ORDERS, "client_uuid",
                      false, true, 1)

#define CORVANTA_ORDER_ITEMS(C)                                            \
  C(id, "id", Integer, NotNull, noDefault(), 1)                            \
  C(orderUuid, "order_uuid", Text, NotNull, noDefault(), 1)                \
  C(itemId, "item_id", Integer, Nullable, noDefault(), 1)                  \
  C(name, "name", Text, NotNull, noDefault(), 1)                           \
  C(unitPriceCents, "unit_price_cents", Integer, Nullable, noDefault(), 1) \
  C(quantity, "quantity", Integer, NotNull, defaultInt(1), 1)              \
  C(lineTotalCents, "line_total_cents", Integer, Nullable, noDefault(), 1) \
  C(optionIdsJson, "option_ids_json", Text, NotNull, defaultText("[]"), 1) \
  C(unit, "unit", Text, NotNull, defaultText("piece"), 1)                  \
  C(comment, "comment", Text, Nullable, noDefault(), 13)                   \
  C(originUuid, "origin_uuid", Text, Nullable, noDefault(), 20)
CORVANTA_DEFINE_TABLE(OrderItemsTable, OrderItem, OrderItemsCompanion, "order_items",
                      CORVANTA_ORDER_ITEMS, "id", true, false, 1)

#define CORVANTA_OUTBOX(C)                                          \
  C(operationUuid, "operation_uuid", Text, NotNull, noDefault(), 1) \
  C(type, "type", Text, NotNull, noDefault(), 1)                    \
  C(payloadJson, "payload_json", Text, NotNull, noDefault(), 1)     \
  C(createdAt, "created_at", DateTime, NotNull, noDefault(), 1)     \
  C(attempts, "attempts", Integer, NotNull, defaultInt(0), 1)       \
  C(status, "status", Text, NotNull, defaultText("pending"), 1)     \
  C(lastError, "last_error", Text, Nullable, noDefault(), 1)        \
  C(nextAttemptAt, "next_attempt_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(OutboxTable, OutboxData, OutboxCompanion, "outbox", CORVANTA_OUTBOX,
                      "operation_uuid", false, true, 1)

#define CORVANTA_PRINT_OUTBOX(C)                                \
  C(id, "id", Integer, NotNull, noDefault(), 1)                 \
  C(type, "type", Text, NotNull, noDefault(), 1)                \
  C(payloadJson, "payload_json", Text, NotNull, noDefault(), 1) \
  C(attempts, "attempts", Integer, NotNull, defaultInt(0), 1)   \
  C(status, "status", Text, NotNull, defaultText("pending"), 1) \
  C(lastError, "last_error", Text, Nullable, noDefault(), 1)    \
  C(createdAt, "created_at", DateTime, NotNull, noDefault(), 1)
CORVANTA_DEFINE_TABLE(PrintOutboxTable, PrintOutboxData, PrintOutboxCompanion, "print_outbox",
                      CORVANTA_PRINT_OUTBOX, "id", true, false, 1)

#define CORVANTA_APP_STATE_ENTRIES(C)              \
  C(key, "key", Text, NotNull, noDefault(), 1)     \
  C(value, "value", Text, NotNull, noDefault(), 1) \
  C(updatedAt, "updated_at", DateTime, NotNull, noDefault(), 1)
CORVANTA_DEFINE_TABLE(AppStateEntriesTable, AppStateEntry, AppStateEntriesCompanion,
                      "app_state_entries", CORVANTA_APP_STATE_ENTRIES, "key", false, true, 1)

#define CORVANTA_PEERS(C)                                     \
  C(uuid, "uuid", Text, NotNull, noDefault(), 1)              \
  C(name, "name", Text, NotNull, noDefault(), 1)              \
  C(host, "host", Text, NotNull, noDefault(), 1)              \
  C(port, "port", Integer, NotNull, noDefault(), 1)           \
  C(isHub, "is_hub", Boolean, NotNull, defaultBool(false), 1) \
  C(lastSeenAt, "last_seen_at", DateTime, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(PeersTable, Peer, PeersCompanion, "peers", CORVANTA_PEERS, "uuid", false,
                      true, 1)

#define CORVANTA_SYNC_STATE_ENTRIES(C)         \
  C(key, "key", Text, NotNull, noDefault(), 1) \
  C(value, "value", Text, NotNull, noDefault(), 1)
CORVANTA_DEFINE_TABLE(SyncStateEntriesTable, SyncStateEntry, SyncStateEntriesCompanion,
                      "sync_state_entries", CORVANTA_SYNC_STATE_ENTRIES, "key", false, true, 1)

#define CORVANTA_BUSINESS_DAYS(C)                              \
  C(id, "id", Integer, NotNull, noDefault(), 2)                \
  C(clientUuid, "client_uuid", Text, Nullable, noDefault(), 2) \
  C(date, "date", Text, NotNull, noDefault(), 2)               \
  C(status, "status", Text, NotNull, defaultText("open"), 2)
CORVANTA_DEFINE_TABLE(BusinessDaysTable, BusinessDay, BusinessDaysCompanion, "business_days",
                      CORVANTA_BUSINESS_DAYS, "id", false, false, 2)

#define CORVANTA_SESSIONS(C)                                                   \
  C(id, "id", Integer, NotNull, noDefault(), 2)                                \
  C(clientUuid, "client_uuid", Text, Nullable, noDefault(), 2)                 \
  C(number, "number", Integer, Nullable, noDefault(), 2)                       \
  C(waiterId, "waiter_id", Integer, Nullable, noDefault(), 5)                  \
  C(openedAt, "opened_at", DateTime, Nullable, noDefault(), 7)                 \
  C(closedAt, "closed_at", DateTime, Nullable, noDefault(), 8)                 \
  C(ordersCount, "orders_count", Integer, Nullable, noDefault(), 8)            \
  C(salesTotalCents, "sales_total_cents", Integer, Nullable, noDefault(), 8)   \
  C(cashTotalCents, "cash_total_cents", Integer, Nullable, noDefault(), 8)     \
  C(cardTotalCents, "card_total_cents", Integer, Nullable, noDefault(), 8)     \
  C(onlineTotalCents, "online_total_cents", Integer, Nullable, noDefault(), 8) \
  C(unpaidTotalCents, "unpaid_total_cents", Integer, Nullable, noDefault(), 8) \
  C(status, "status", Text, NotNull, defaultText("open"), 2)                   \
  C(businessDayUuid, "business_day_uuid", Text, Nullable, noDefault(), 20)
CORVANTA_DEFINE_TABLE(SessionsTable, Session, SessionsCompanion, "sessions", CORVANTA_SESSIONS,
                      "id", false, false, 2)

#define CORVANTA_CUSTOMERS(C)                                                           \
  C(id, "id", Integer, NotNull, noDefault(), 14)                                        \
  C(phone, "phone", Text, NotNull, noDefault(), 14)                                     \
  C(phoneRaw, "phone_raw", Text, Nullable, noDefault(), 14)                             \
  C(name, "name", Text, Nullable, noDefault(), 14)                                      \
  C(email, "email", Text, Nullable, noDefault(), 14)                                    \
  C(marketingConsent, "marketing_consent", Boolean, NotNull, defaultBool(false), 14)    \
  C(preferencesNote, "preferences_note", Text, Nullable, noDefault(), 14)               \
  C(ordersCount, "orders_count", Integer, NotNull, defaultInt(0), 14)                   \
  C(ordersTotalCents, "orders_total_cents", Integer, NotNull, defaultInt(0), 14)        \
  C(firstOrderAt, "first_order_at", DateTime, Nullable, noDefault(), 14)                \
  C(lastOrderAt, "last_order_at", DateTime, Nullable, noDefault(), 14)                  \
  C(favoriteItemsJson, "favorite_items_json", Text, NotNull, defaultText("[]"), 14)     \
  C(favoriteOptionsJson, "favorite_options_json", Text, NotNull, defaultText("[]"), 14) \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 14)
CORVANTA_DEFINE_TABLE(CustomersTable, Customer, CustomersCompanion, "customers", CORVANTA_CUSTOMERS,
                      "id", false, false, 14)

#define CORVANTA_CUSTOMER_ADDRESSES(C)                                      \
  C(id, "id", Integer, NotNull, noDefault(), 14)                            \
  C(customerId, "customer_id", Integer, NotNull, noDefault(), 14)           \
  C(label, "label", Text, Nullable, noDefault(), 14)                        \
  C(address, "address", Text, NotNull, noDefault(), 14)                     \
  C(deliveryZoneId, "delivery_zone_id", Integer, Nullable, noDefault(), 14) \
  C(isDefault, "is_default", Boolean, NotNull, defaultBool(false), 14)      \
  C(usedCount, "used_count", Integer, NotNull, defaultInt(0), 14)           \
  C(lastUsedAt, "last_used_at", DateTime, Nullable, noDefault(), 14)
CORVANTA_DEFINE_TABLE(CustomerAddressesTable, CustomerAddressesData, CustomerAddressesCompanion,
                      "customer_addresses", CORVANTA_CUSTOMER_ADDRESSES, "id", false, false, 14)

#define CORVANTA_PRINTERS(C)                                                   \
  C(id, "id", Integer, NotNull, noDefault(), 9)                                \
  C(name, "name", Text, NotNull, noDefault(), 9)                               \
  C(usage, "usage", Text, Nullable, noDefault(), 9)                            \
  C(usageLabel, "usage_label", Text, Nullable, noDefault(), 9)                 \
  C(isPreparation, "is_preparation", Boolean, NotNull, defaultBool(false), 10) \
  C(mode, "mode", Text, Nullable, noDefault(), 10)                             \
  C(host, "host", Text, Nullable, noDefault(), 10)                             \
  C(port, "port", Integer, Nullable, noDefault(), 10)                          \
  C(dots, "dots", Integer, Nullable, noDefault(), 10)                          \
  C(sortOrder, "sort_order", Integer, NotNull, defaultInt(0), 9)               \
  C(language, "language", Text, Nullable, noDefault(), 9)                      \
  C(arabicFontSize, "arabic_font_size", Integer, Nullable, noDefault(), 9)     \
  C(categoryIdsJson, "category_ids_json", Text, NotNull, defaultText("[]"), 9) \
  C(itemIdsJson, "item_ids_json", Text, NotNull, defaultText("[]"), 9)         \
  C(categoryIds, "category_ids", Text, Nullable, noDefault(), 9)               \
  C(itemIds, "item_ids", Text, Nullable, noDefault(), 9)                       \
  C(usageLabelFr, "usage_label_fr", Text, Nullable, noDefault(), 9)            \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 9)
CORVANTA_DEFINE_TABLE(PrintersTable, Printer, PrintersCompanion, "printers", CORVANTA_PRINTERS,
                      "id", false, false, 9)

#define CORVANTA_APPOINTMENTS(C)                                             \
  C(id, "id", Integer, NotNull, noDefault(), 15)                             \
  C(reference, "reference", Text, Nullable, noDefault(), 15)                 \
  C(status, "status", Text, NotNull, defaultText("pending"), 15)             \
  C(statusLabel, "status_label", Text, Nullable, noDefault(), 15)            \
  C(customerName, "customer_name", Text, Nullable, noDefault(), 15)          \
  C(phone, "phone", Text, Nullable, noDefault(), 15)                         \
  C(reservedAt, "reserved_at", DateTime, NotNull, noDefault(), 15)           \
  C(endsAt, "ends_at", DateTime, Nullable, noDefault(), 15)                  \
  C(practitionerId, "practitioner_id", Integer, Nullable, noDefault(), 15)   \
  C(practitionerName, "practitioner_name", Text, Nullable, noDefault(), 15)  \
  C(tableId, "table_id", Integer, Nullable, noDefault(), 15)                 \
  C(cabinName, "cabin_name", Text, Nullable, noDefault(), 15)                \
  C(roomName, "room_name", Text, Nullable, noDefault(), 15)                  \
  C(treatmentsJson, "treatments_json", Text, NotNull, defaultText("[]"), 15) \
  C(priceCents, "price_cents", Integer, Nullable, noDefault(), 15)           \
  C(paymentStatus, "payment_status", Text, Nullable, noDefault(), 15)        \
  C(note, "note", Text, Nullable, noDefault(), 15)                           \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 15)
CORVANTA_DEFINE_TABLE(AppointmentsTable, Appointment, AppointmentsCompanion, "appointments",
                      CORVANTA_APPOINTMENTS, "id", false, false, 15)

#define CORVANTA_PRODUCTS(C)                                       \
  C(id, "id", Integer, NotNull, noDefault(), 15)                   \
  C(name, "name", Text, NotNull, noDefault(), 15)                  \
  C(brand, "brand", Text, Nullable, noDefault(), 15)               \
  C(barcode, "barcode", Text, Nullable, noDefault(), 15)           \
  C(unit, "unit", Text, NotNull, defaultText("piece"), 15)         \
  C(priceCents, "price_cents", Integer, Nullable, noDefault(), 15) \
  C(updatedAt, "updated_at", DateTime, Nullable, noDefault(), 15)
CORVANTA_DEFINE_TABLE(ProductsTable, Product, ProductsCompanion, "products", CORVANTA_PRODUCTS,
                      "id", false, false, 15)

// The report of a closing made here, kept as it was shown and printed: a reprint prints it.
#define CORVANTA_CLOSING_REPORTS(C)                                 \
  C(id, "id", Integer, NotNull, noDefault(), 19)                    \
  C(kind, "kind", Text, NotNull, noDefault(), 19)                   \
  C(dayUuid, "day_uuid", Text, Nullable, noDefault(), 19)           \
  C(sessionUuid, "session_uuid", Text, Nullable, noDefault(), 19)   \
  C(sessionId, "session_id", Integer, Nullable, noDefault(), 19)    \
  C(reportJson, "report_json", Text, NotNull, noDefault(), 19)      \
  C(printJobId, "print_job_id", Integer, Nullable, noDefault(), 19) \
  C(closedAt, "closed_at", DateTime, NotNull, noDefault(), 19)
CORVANTA_DEFINE_TABLE(ClosingReportsTable, ClosingReport, ClosingReportsCompanion,
                      "closing_reports", CORVANTA_CLOSING_REPORTS, "id", true, false, 19)

// The salon's last state of each sale it holds, as a pull gave it or as the salon's answer to
// one of this till's events made it; `state_json` is `orders::SalonSale`'s stored form. A sale
// made here has one from its recording on: the state the salon takes it in.
#define CORVANTA_SALON_ORDERS(C)                                         \
  C(clientUuid, "client_uuid", Text, NotNull, noDefault(), 20)           \
  C(reservationId, "reservation_id", Integer, Nullable, noDefault(), 20) \
  C(stateJson, "state_json", Text, NotNull, noDefault(), 20)
CORVANTA_DEFINE_TABLE(SalonOrdersTable, SalonOrderRow, SalonOrdersCompanion, "salon_orders",
                      CORVANTA_SALON_ORDERS, "client_uuid", false, false, 20)

}  // namespace corvanta
