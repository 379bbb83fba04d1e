// The stored cart, as a crash or an older version may have left it: restored or refused with
// an InvalidDataException, and a restored cart stored again reads back the same.
#include "app/till/cart_state.h"
#include "core/errors.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> json = parseJson(fuzz::text(data, size));
  if (!json) return 0;
  CartState state;
  try {
    state = CartState::fromJson(*json);
  } catch (const InvalidDataException&) {
    return 0;
  }
  // What the screens read at once.
  (void)state.totalCents();
  (void)state.itemCount();
  (void)state.hasCustomer();
  const QString stored = jsonText(state.toJson());
  const std::optional<Json> again = parseJson(stored);
  if (!again || jsonText(CartState::fromJson(*again).toJson()) != stored) std::abort();
  return 0;
}
