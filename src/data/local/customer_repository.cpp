#include "data/local/customer_repository.h"

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/phone.h"
#include "core/time_text.h"

namespace corvanta {

namespace {

using Json = CustomerRepository::Json;

constexpr int kSearchLimit = 5;

// Reads the members of one server map; a member of the wrong JSON type fails the whole call.
// Errors name the element and the member, never a value.
class MemberReader {
 public:
  MemberReader(const Json& map, QString where) : _map(map), _where(std::move(where)) {}

  const Json* find(const char* member) const {
    const auto it = _map.find(member);
    if (it == _map.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::optional<QString> text(const char* member) const {
    const Json* v = find(member);
    if (!v) return std::nullopt;
    if (!v->is_string()) _fail(member, "a text");
    return QString::fromStdString(v->get<std::string>());
  }

  std::optional<bool> flag(const char* member) const {
    const Json* v = find(member);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) _fail(member, "true or false");
    return v->get<bool>();
  }

  // A number made an integer by dropping its fraction.
  std::optional<int64_t> integer(const char* member) const {
    const Json* v = find(member);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
      if (v->is_number_unsigned() &&
          v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
        _fail(member, "a number in range");
      }
      return v->get<int64_t>();
    }
    if (!v->is_number_float()) _fail(member, "a number");
    return _toInteger(std::trunc(v->get<double>()), member);
  }

  // A decimal amount as cents, rounded to the nearest cent, halves away from zero.
  std::optional<int64_t> cents(const char* member) const {
    const Json* v = find(member);
    if (!v) return std::nullopt;
    if (!v->is_number()) _fail(member, "a number");
    return _toInteger(std::round(v->get<double>() * 100.0), member);
  }

  // ISO-8601 text; text without a zone offset is local time. Unreadable text is no time.
  std::optional<QDateTime> time(const char* member) const {
    const std::optional<QString> t = text(member);
    if (!t) return std::nullopt;
    return parseIsoDateTime(*t);
  }

  QString json(const char* member, const char* otherwise) const {
    const Json* v = find(member);
    return v ? QString::fromStdString(v->dump()) : QString::fromLatin1(otherwise);
  }

 private:
  int64_t _toInteger(double d, const char* member) const {
    // Beyond the 64-bit range the conversion is undefined.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      _fail(member, "a number in range");
    }
    return static_cast<int64_t>(d);
  }

  [[noreturn]] void _fail(const char* member, const char* expected) const {
    throw InvalidDataException(
        QStringLiteral("%1: \"%2\" is not %3")
            .arg(_where, QString::fromLatin1(member), QString::fromLatin1(expected)));
  }

  const Json& _map;
  QString _where;
};

CustomersCompanion customerRow(const MemberReader& m, int64_t id) {
  CustomersCompanion row;
  row.id = id;
  row.phone = normalizePhone(m.text("phone").value_or(QString()));
  row.phoneRaw = m.text("phone_raw");
  row.name = m.text("name");
  row.email = m.text("email");
  row.marketingConsent = m.flag("marketing_consent").value_or(false);
  row.preferencesNote = m.text("preferences_note");
  row.ordersCount = m.integer("orders_count").value_or(0);
  row.ordersTotalCents = m.cents("orders_total").value_or(0);
  row.firstOrderAt = m.time("first_order_at");
  row.lastOrderAt = m.time("last_order_at");
  row.favoriteItemsJson = m.json("favorite_items", "[]");
  row.favoriteOptionsJson = m.json("favorite_options", "[]");
  row.updatedAt = m.time("updated_at");
  return row;
}

CustomerAddressesCompanion addressRow(const MemberReader& m, int64_t id, int64_t customerId) {
  CustomerAddressesCompanion row;
  row.id = id;
  row.customerId = customerId;
  row.label = m.text("label");
  row.address = m.text("address").value_or(QString());
  row.deliveryZoneId = m.integer("delivery_zone_id");
  row.isDefault = m.flag("is_default").value_or(false);
  row.usedCount = m.integer("used_count").value_or(0);
  row.lastUsedAt = m.time("last_used_at");
  return row;
}

}  // namespace

CustomerRepository::CustomerRepository(PosDatabase& db) : _db(db) {}

QCoro::Task<> CustomerRepository::applyCustomers(Json list) {
  const CustomersTable& customers = _db.customers;
  const CustomerAddressesTable& addressTable = _db.customerAddresses;
  // A plain function: the lambda owns the list, and the whole list is read on the worker.
  return _db.transaction([&customers, &addressTable, maps = std::move(list)](Connection& c) {
    if (maps.is_null()) return;
    if (!maps.is_array())
      throw InvalidDataException(QStringLiteral("The customers are not a list"));
    for (size_t i = 0; i < maps.size(); ++i) {
      const Json& map = maps[i];
      if (!map.is_object()) continue;
      const MemberReader customer(map, QStringLiteral("Customer %1").arg(i));
      const std::optional<int64_t> id = customer.integer("id");
      if (!id) continue;
      c.insert(customers, customerRow(customer, *id), InsertMode::insertOrReplace);

      // The map's addresses replace the stored ones, whatever it carries.
      c.remove(addressTable, addressTable.customerId == *id);
      const Json* sent = customer.find("addresses");
      if (!sent) continue;
      if (!sent->is_array()) {
        throw InvalidDataException(
            QStringLiteral("Customer %1: \"addresses\" is not a list").arg(i));
      }
      for (size_t j = 0; j < sent->size(); ++j) {
        const Json& entry = (*sent)[j];
        if (!entry.is_object()) continue;
        const MemberReader address(entry, QStringLiteral("Customer %1, address %2").arg(i).arg(j));
        const std::optional<int64_t> addressId = address.integer("id");
        if (!addressId) continue;
        c.insert(addressTable, addressRow(address, *addressId, *id), InsertMode::insertOrReplace);
      }
    }
  });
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
      condition =
          t.phone.like(u'%' + digits + u'%') || std::move(condition) || t.phoneRaw.like(typed);
    }
    query.where(std::move(condition));
  }
  query.orderBy({t.lastOrderAt.desc()}).limit(kSearchLimit);
  co_return co_await _db.get(std::move(query));
}

QCoro::Task<std::optional<Customer>> CustomerRepository::lookup(QString phone) {
  const QString p = normalizePhone(phone);
  if (p.isEmpty()) co_return std::nullopt;
  Select<CustomersTable> query = select(_db.customers);
  query.where(_db.customers.phone == p);
  co_return co_await _db.getSingleOrNull(std::move(query));
}

QCoro::Task<std::vector<CustomerAddressesData>> CustomerRepository::addresses(int64_t customerId) {
  const CustomerAddressesTable& t = _db.customerAddresses;
  Select<CustomerAddressesTable> query = select(t);
  query.where(t.customerId == customerId).orderBy({t.isDefault.desc(), t.lastUsedAt.desc()});
  co_return co_await _db.get(std::move(query));
}

}  // namespace corvanta
