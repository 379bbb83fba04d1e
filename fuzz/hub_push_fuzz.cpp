// A push body that passed the hub's secret check: its operations are stored one by one until a
// bad one, which is refused with an error, and the database file stays sound.
#include "core/errors.h"
#include "data/local/outbox_repository.h"
#include "data/p2p/p2p_node.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FreshDatabase db;
  OutboxRepository outbox(*db);
  const QByteArray body = fuzz::bytes(data, size);
  try {
    (void)test::runTask(P2PNode::storePush(outbox, body, [] { return true; }));
  } catch (const InvalidDataException&) {
  } catch (const Json::exception&) {
  }
  (void)test::runTask(outbox.pending());
  db.checkIntegrity();
  return 0;
}
