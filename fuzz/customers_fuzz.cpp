// The server's customer list: any JSON must be stored or refused whole with an
// InvalidDataException, and the database file must stay sound.
#include "core/errors.h"
#include "data/local/customer_repository.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CustomerRepository::Json list =
      CustomerRepository::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (list.is_discarded()) return 0;
  fuzz::FreshDatabase db;
  CustomerRepository customers(*db);
  bool refused = false;
  try {
    test::runTask(customers.applyCustomers(list));
  } catch (const InvalidDataException&) {
    refused = true;
  }
  // What was stored reads back; a refused list stored nothing.
  const auto stored = test::runTask(customers.search(QString()));
  if (refused && !stored.empty()) std::abort();
  for (const Customer& c : stored) (void)test::runTask(customers.addresses(c.id));
  db.checkIntegrity();
  return 0;
}
