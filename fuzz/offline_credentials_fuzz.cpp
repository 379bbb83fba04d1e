// The stored offline sign-in map: any row text must decode, and a look-up through it must end
// with a staff map or none.
#include "data/local/offline_credentials.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const OfflineCredentials::Map map = OfflineCredentials::decode(fuzz::text(data, size));
  for (const char* method : {"pin", "email"}) {
    auto found = OfflineCredentials::find(map, QStringLiteral("1234"), QString::fromLatin1(method),
                                          QStringLiteral("1234"));
    (void)test::runTask(std::move(found));
  }
  OfflineCredentials::encode(map);
  return 0;
}
