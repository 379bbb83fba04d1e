// A hub's answer as the till reads it off the wire, from any host that says it is a hub: the
// same answer read whole or in pieces of any size, a body never above the limit, and read as a
// ping's answer it proves a hub only with the proof made under the secret; read as a push's
// answer it opens only when sealed for that push.
#include "data/p2p/hub_request_reader.h"
#include "data/p2p/p2p_sync_service.h"
#include "fuzz_support.h"

using namespace corvanta;

namespace {

constexpr qint64 kLimit = 64 * 1024;
const P2PSeal& salon() {
  static const P2PSeal seal(QStringLiteral("salon-secret"));
  return seal;
}
const QByteArray kChallenge(P2PSeal::kChallengeBytes, '\x05');
const P2PSeal::Sealed kPush{1717236000, QByteArray(12, '\x07'), {}};

Peer hub() {
  Peer p;
  p.uuid = QStringLiteral("HUB");
  p.host = QStringLiteral("127.0.0.1");
  p.port = 8765;
  return p;
}

struct Read {
  HubRequestReader::State state;
  std::optional<qint64> pingTime;
  bool opened = false;
};

// Read as the till does: in pieces, to the close.
Read read(const QByteArray& bytes, qsizetype piece) {
  HubRequestReader whole(kLimit, HubRequestReader::Kind::answer);
  whole.feed(bytes);
  const HubRequestReader::State atOnce = whole.finish();

  HubRequestReader pieces(kLimit, HubRequestReader::Kind::answer);
  for (qsizetype at = 0; at < bytes.size(); at += piece) pieces.feed(bytes.mid(at, piece));
  const HubRequestReader::State state = pieces.finish();
  if (state != atOnce) std::abort();
  Read out{state, std::nullopt, false};
  if (state != HubRequestReader::State::complete) return out;
  const HubRequest& answer = pieces.request();
  if (answer.status != whole.request().status || answer.headers != whole.request().headers ||
      answer.body != whole.request().body || answer.body.size() > kLimit) {
    std::abort();
  }
  const P2PSyncService::HubAnswer wire = P2PSyncService::fromWire(answer);
  out.pingTime = P2PSyncService::readPing(salon(), wire, kChallenge, hub());
  const P2PSyncService::HubAnswer opened =
      P2PSyncService::openAnswer(salon(), hub().uuid, kPush, wire);
  out.opened = opened.opened;
  if (!opened.opened && !opened.body.isEmpty()) std::abort();
  if (const auto refused = opened.refusedOperation()) {
    if (opened.status != 400 || refused->second.size() > 600) std::abort();
  }
  return out;
}

QByteArray answer(int status, const QByteArray& headers, const QByteArray& body) {
  return "HTTP/1.1 " + QByteArray::number(status) + " OK\r\n" + headers +
         "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A hub's ping answer and its sealed push answer, as a hub of ours sends them, are taken.
  static const bool readsAGoodOne = [] {
    const qint64 time = 1717236000;
    const P2PSeal::Dialled dialled{QStringLiteral("127.0.0.1"), 8765};
    const QByteArray proof = P2PSeal::encode(salon().proof(kChallenge, "HUB", dialled, time));
    const Read ping = read(answer(200, {},
                                  R"({"uuid":"HUB","name":"Caisse","role":"hub","port":8765,)"
                                  R"("time":1717236000,"proof":")" +
                                      proof + "\"}"),
                           7);
    const P2PSeal::Sealed sealed =
        salon().sealAnswer("HUB", kPush.nonce, 200, R"({"accepted":1})", time + 1);
    const Read push = read(answer(200,
                                  "X-P2P-Time: " + QByteArray::number(sealed.time) +
                                      "\r\nX-P2P-Nonce: " + P2PSeal::encode(sealed.nonce) + "\r\n",
                                  sealed.bytes),
                           3);
    return ping.pingTime == time && !ping.opened && push.opened && !push.pingTime;
  }();
  if (!readsAGoodOne) std::abort();
  if (size == 0) return 0;
  const qsizetype piece = 1 + data[0] % 64;
  const Read r = read(fuzz::bytes(data + 1, size - 1), piece);
  // A hub proven is one whose answer carries the very proof made under the secret.
  if (r.pingTime) {
    HubRequestReader again(kLimit, HubRequestReader::Kind::answer);
    again.feed(fuzz::bytes(data + 1, size - 1));
    again.finish();
    const auto parsed = parseBoundedJson(again.request().body);
    const P2PSeal::Dialled dialled{QStringLiteral("127.0.0.1"), 8765};
    const QByteArray expected =
        P2PSeal::encode(salon().proof(kChallenge, "HUB", dialled, *r.pingTime));
    if (!parsed || QByteArray::fromStdString((*parsed)["proof"].get<std::string>()) != expected) {
      std::abort();
    }
  }
  return 0;
}
