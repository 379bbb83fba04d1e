/*
 * Copies customers and their addresses from JSON into the local tables, and finds them again by
 * typed text or phone number. Each customer is read completely into row objects before its first
 * write, so a bad field leaves that customer's stored rows as they were. Numbers go through
 * normalizePhone both when stored and when looked up, which is what makes matching by equality
 * work. The query builders are shared by the single reads and the combined lookup.
 */
#include "data/local/customer_repository.h"

#include <QLoggingCategory>
#include <memory>

#include "core/errors.h"
#include "core/json_read.h"
#include "core/phone.h"

namespace corvanta {

namespace {

using Json = CustomerRepository::Json;

Q_LOGGING_CATEGORY(lcCustomers, "corvanta.customers")

constexpr int kSearchLimit = 5;

// A missing phone becomes the empty text, and missing counts and totals become 0. A getter may
// throw InvalidDataException, so this runs inside the try of applyCustomersIn.
CustomersCompanion customerRow(const JsonFields& m, int64_t id) {
  CustomersCompanion row;
  row.id = id;
  row.phone = normalizePhone(m.text("phone").value_or(QString()));
  row.phoneRaw = m.text("phone_raw");
  row.name = m.text("name");
  row.email = m.text("email");
  row.marketingConsent = m.flag("marketing_consent").value_or(false);
  row.preferencesNote = m.text("preferences_note");
  row.ordersCount = m.truncated("orders_count").value_or(0);
  row.ordersTotalCents = m.cents("orders_total").value_or(0);
  row.firstOrderAt = m.time("first_order_at");
  row.lastOrderAt = m.time("last_order_at");
  row.favoriteItemsJson = m.jsonText("favorite_items", "[]");
  row.favoriteOptionsJson = m.jsonText("favorite_options", "[]");
  row.updatedAt = m.time("updated_at");
  return row;
}

CustomerAddressesCompanion addressRow(const JsonFields& m, int64_t id, int64_t customerId) {
  CustomerAddressesCompanion row;
  row.id = id;
  row.customerId = customerId;
  row.label = m.text("label");
  row.address = m.text("address").value_or(QString());
  row.deliveryZoneId = m.truncated("delivery_zone_id");
  row.isDefault = m.flag("is_default").value_or(false);
  row.usedCount = m.truncated("used_count").value_or(0);
  row.lastUsedAt = m.time("last_used_at");
  return row;
}

}  // namespace

CustomerRepository::CustomerRepository(PosDatabase& db) : _db(db) {}

QCoro::Task<> CustomerRepository::applyCustomers(Json list) {
  auto work = _apply(std::move(list), false);
  co_await work;
}

QCoro::Task<int> CustomerRepository::applyCustomersSkippingBad(Json list) {
  auto work = _apply(std::move(list), true);
  const int skipped = co_await work;
  co_return skipped;
}

QCoro::Task<int> CustomerRepository::_apply(Json list, bool skipBad) {
  const PosDatabase& db = _db;
  // The list travels in a shared pointer: the handle copies the work it is given on this thread,
  // and the whole list is read on the worker.
  auto shared = std::make_shared<const Json>(std::move(list));
  // db is captured by reference and must outlive the work; the shared pointer keeps the list alive
  // until the last copy of the lambda is gone.
  return _db.transaction(
      [&db, shared, skipBad](Connection& c) { return applyCustomersIn(c, db, *shared, skipBad); });
}

// Returns how many customers were refused while skipBad is set. It opens no transaction itself: a
// caller that wants the whole list applied as one must supply it, as _apply does.
int CustomerRepository::applyCustomersIn(Connection& c, const PosDatabase& db, const Json& maps,
                                         bool skipBad) {
  const CustomersTable& customers = db.customers;
  const CustomerAddressesTable& addressTable = db.customerAddresses;
  int skipped = 0;
  if (maps.is_null()) return skipped;
  // Outside the try below, so a list of the wrong shape throws even when skipBad is set.
  if (!maps.is_array()) throw InvalidDataException(QStringLiteral("The customers are not a list"));
  for (size_t i = 0; i < maps.size(); ++i) {
    const Json& map = maps[i];
    if (!map.is_object()) continue;
    const JsonFields customer(map, "customer", static_cast<int64_t>(i));
    // Every row of the customer is read before any is written.
    std::optional<int64_t> id;
    CustomersCompanion row;
    std::vector<CustomerAddressesCompanion> addresses;
    try {
      id = customer.truncated("id");
      // An entry without an id, like one that is not an object, is passed over without being
      // counted as skipped.
      if (!id) continue;
      row = customerRow(customer, *id);
      const Json* sent = customer.list("addresses");
      for (size_t j = 0; sent && j < sent->size(); ++j) {
        const Json& entry = (*sent)[j];
        if (!entry.is_object()) continue;
        const JsonFields address(entry, "address", static_cast<int64_t>(j), &customer);
        const std::optional<int64_t> addressId = address.truncated("id");
        if (!addressId) continue;
        addresses.push_back(addressRow(address, *addressId, *id));
      }
    } catch (const InvalidDataException& error) {
      // One bad address refuses its whole customer, since addresses are read in the same try.
      // Without skipBad the error ends the whole call.
      if (!skipBad) throw;
      qCWarning(lcCustomers) << "customer skipped:" << error.message();
      ++skipped;
      continue;
    }
    // Writes stand outside the try, so a failing insert is not treated as a bad customer. When an
    // id occurs twice in the list, the later entry replaces the earlier.
    c.insert(customers, row, InsertMode::insertOrReplace);
    // The map's addresses replace the stored ones, whatever it carries.
    c.remove(addressTable, addressTable.customerId == *id);
    for (const CustomerAddressesCompanion& address : addresses) {
      c.insert(addressTable, address, InsertMode::insertOrReplace);
    }
  }
  return skipped;
}

QCoro::Task<std::vector<Customer>> CustomerRepository::search(QString text) {
  const QString q = text.trimmed();
  const QString digits = normalizePhone(q);
  const CustomersTable& t = _db.customers;
  Select<CustomersTable> query = select(t);
  if (!q.isEmpty()) {
    // Typed text goes into the pattern as it is: "%" and "_" act as wildcards.
    const QString typed = u'%' + q + u'%';
    Expr condition = t.name.like(typed);
    if (!digits.isEmpty()) {
      // Typing "0612" searches phone for "212612", the stored form, while phoneRaw is compared
      // with the text as typed.
      condition =
          t.phone.like(u'%' + digits + u'%') || std::move(condition) || t.phoneRaw.like(typed);
    }
    query.where(std::move(condition));
  }
  // Empty text sets no condition, so the search then lists the customers with the latest orders.
  query.orderBy({t.lastOrderAt.desc()}).limit(kSearchLimit);
  auto reading = _db.get(std::move(query));
  auto rows = co_await reading;
  co_return rows;
}

namespace {

Select<CustomersTable> _byPhone(const CustomersTable& t, const QString& normalised) {
  Select<CustomersTable> query = select(t);
  query.where(t.phone == normalised);
  return query;
}

Select<CustomerAddressesTable> _addressesOf(const CustomerAddressesTable& t, int64_t customerId) {
  Select<CustomerAddressesTable> query = select(t);
  query.where(t.customerId == customerId).orderBy({t.isDefault.desc(), t.lastUsedAt.desc()});
  return query;
}

}  // namespace

QCoro::Task<std::optional<Customer>> CustomerRepository::lookup(QString phone) {
  const QString p = normalizePhone(phone);
  // Customers without a phone are stored with an empty one, so looking up an empty number would
  // match them.
  if (p.isEmpty()) co_return std::nullopt;
  auto reading = _db.getSingleOrNull(_byPhone(_db.customers, p));
  auto rows = co_await reading;
  co_return rows;
}

QCoro::Task<std::vector<CustomerAddressesData>> CustomerRepository::addresses(int64_t customerId) {
  auto reading = _db.get(_addressesOf(_db.customerAddresses, customerId));
  auto rows = co_await reading;
  co_return rows;
}

QCoro::Task<std::optional<CustomerRepository::Match>> CustomerRepository::lookupWithAddresses(
    QString phone) {
  const QString p = normalizePhone(phone);
  if (p.isEmpty()) co_return std::nullopt;
  const PosDatabase& db = _db;
  // Both reads share one unit of work on one connection, and the addresses are selected by the id
  // of the row just found.
  auto reading = _db.run([&db, p](Connection& c) -> std::optional<Match> {
    std::optional<Customer> row = c.getSingleOrNull(_byPhone(db.customers, p));
    if (!row) return std::nullopt;
    std::vector<CustomerAddressesData> addresses =
        c.get(_addressesOf(db.customerAddresses, row->id));
    return Match{std::move(*row), std::move(addresses)};
  });
  auto match = co_await reading;
  co_return match;
}

}  // namespace corvanta
