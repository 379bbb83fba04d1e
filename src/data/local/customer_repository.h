#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data/local/pos_database.h"

namespace corvanta {

// The till's copy of the salon's customers and their delivery addresses, keyed by the
// normalised phone number. The server is the only source: customers are added and replaced,
// never removed.
class CustomerRepository {
 public:
  using Json = nlohmann::ordered_json;

  explicit CustomerRepository(PosDatabase& db);

  // Stores the server's customer maps, each with exactly the addresses its map carries, in one
  // transaction. Null is an empty list; anything else that is not a list, or a member of the
  // wrong JSON type, throws InvalidDataException and stores nothing.
  QCoro::Task<> applyCustomers(Json list);
  // The same, except that a customer with a member of the wrong type is skipped, with its
  // addresses, and the others stored; gives how many were skipped. A list that is not a list
  // still throws.
  QCoro::Task<int> applyCustomersSkippingBad(Json list);
  // Either form inside the caller's transaction; gives how many were skipped.
  static int applyCustomersIn(Connection& c, const PosDatabase& db, const Json& list, bool skipBad);

  // At most five customers whose phone, name or raw phone contains the text (a LIKE pattern:
  // "%" and "_" stay wildcards), latest last order first; blank text gives the latest five.
  QCoro::Task<std::vector<Customer>> search(QString text);

  // The customer with that phone after normalisation; more than one is a StateError.
  QCoro::Task<std::optional<Customer>> lookup(QString phone);

  // The default address first, then the most recently used.
  QCoro::Task<std::vector<CustomerAddressesData>> addresses(int64_t customerId);

  struct Match {
    Customer customer;
    std::vector<CustomerAddressesData> addresses;  // as addresses() orders them
  };
  // lookup() and the match's addresses in one database job.
  QCoro::Task<std::optional<Match>> lookupWithAddresses(QString phone);

 private:
  QCoro::Task<int> _apply(Json list, bool skipBad);

  PosDatabase& _db;
};

}  // namespace corvanta
