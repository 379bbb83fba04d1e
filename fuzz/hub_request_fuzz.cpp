// The hub's request reader over bytes from any host: the same request read whole or in pieces
// of any size, and a complete body never above the limit.
#include "data/p2p/hub_request_reader.h"
#include "data/p2p/p2p_node.h"
#include "fuzz_support.h"

using namespace corvanta;

namespace {

bool sameRequest(const HubRequest& a, const HubRequest& b) {
  return a.method == b.method && a.path == b.path && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the rest arrives in; a small limit lets the
  // fuzzer reach the refusal.
  const qsizetype piece = 1 + data[0] % 64;
  const qint64 limit = data[0] & 0x80 ? 64 : P2PNode::kMaxPushBytes;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

  HubRequestReader whole(limit);
  const HubRequestReader::State atOnce = whole.feed(bytes);

  HubRequestReader pieces(limit);
  HubRequestReader::State state = HubRequestReader::State::incomplete;
  for (qsizetype at = 0; at < bytes.size(); at += piece) state = pieces.feed(bytes.mid(at, piece));
  if (bytes.isEmpty()) state = pieces.feed(bytes);

  if (state != atOnce) std::abort();
  if (state == HubRequestReader::State::complete) {
    if (!sameRequest(whole.request(), pieces.request())) std::abort();
    if (whole.request().body.size() > limit) std::abort();
  }
  return 0;
}
