// The server's customer list: any answer must be stored or refused whole with an
// InvalidDataException, and the database file must stay sound.
#include "core/errors.h"
#include "data/local/customer_repository.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The list reaches the repository from a server answer, through the answer reader.
  const auto list = fuzz::unlessRefused([&] {
    return PosApiAnswer::decode(fuzz::bytes(data, size), QStringLiteral("GET /sync/pull"))
        .answer()
        .value_or(nullptr);
  });
  if (!list) return 0;
  fuzz::FreshDatabase db;
  CustomerRepository customers(*db);
  const bool refused = !fuzz::unlessRefused([&] {
    test::runTask(customers.applyCustomers(*list));
    return true;
  });
  // What was stored reads back; a refused list stored nothing.
  const auto stored = test::runTask(customers.search(QString()));
  if (refused && !stored.empty()) std::abort();
  for (const Customer& c : stored) (void)test::runTask(customers.addresses(c.id));
  db.checkIntegrity();
  return 0;
}
