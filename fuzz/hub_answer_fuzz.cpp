// What a host on the network sends as a sealed body, and what a till reads as a hub's answer:
// the header forms, opening a push or an answer, and the reading of an opened answer. A body
// sealed here opens to itself; one changed, or made up, never opens.
#include "data/p2p/p2p_seal.h"
#include "data/p2p/p2p_sync_service.h"
#include "fuzz_support.h"

using namespace corvanta;

namespace {

const QString kHub = QStringLiteral("HUB");

// The input's lines: status, time, nonce, then the body (which may hold line breaks).
QList<QByteArray> parts(const QByteArray& bytes) {
  QList<QByteArray> out;
  qsizetype at = 0;
  for (int i = 0; i < 3; ++i) {
    const qsizetype end = bytes.indexOf('\n', at);
    if (end < 0) {
      out.push_back(bytes.mid(at));
      at = bytes.size();
    } else {
      out.push_back(bytes.mid(at, end - at));
      at = end + 1;
    }
  }
  out.push_back(bytes.mid(at));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const P2PSeal seal(QStringLiteral("salon-secret"));
  static const P2PSeal::Sealed push{1717236000, QByteArray(12, '\x07'), {}};
  const uint8_t mode = data[0];
  const QList<QByteArray> p = parts(fuzz::bytes(data + 1, size - 1));
  const int status = p[0].left(3).toInt();

  P2PSyncService::HubAnswer answer;
  answer.status = status;
  answer.time = p[1];
  answer.nonce = p[2];
  answer.body = p[3];
  const bool sealHere = mode & 1;
  if (sealHere) {
    // As the hub seals it, perhaps with one byte changed on the way.
    const P2PSeal::Sealed s = seal.sealAnswer(kHub, push.nonce, status, p[3], 1717236001);
    answer.time = QByteArray::number(s.time);
    answer.nonce = P2PSeal::encode(s.nonce);
    answer.body = s.bytes;
    if (mode & 2) answer.body[(mode >> 2) % answer.body.size()] ^= 0x01;
  }
  const P2PSyncService::HubAnswer opened =
      P2PSyncService::openAnswer(seal, kHub, push, std::move(answer));
  const bool shouldOpen = sealHere && !(mode & 2);
  if (opened.opened != shouldOpen) std::abort();
  if (opened.opened && opened.body != p[3]) std::abort();
  if (!opened.opened && !opened.body.isEmpty()) std::abort();
  if (const auto refused = opened.refusedOperation()) {
    if (opened.status != 400 || refused->second.size() > 600) std::abort();
  }

  // The hub's side: the header forms, the head MAC and the push body as a stranger sends them.
  const std::optional<qint64> time = P2PSeal::readTime(p[1]);
  const std::optional<QByteArray> nonce = P2PSeal::decode(p[2], 12);
  if (nonce && P2PSeal::encode(*nonce) != p[2]) std::abort();
  if (time && nonce) {
    if (seal.openPush(kHub, P2PSeal::Sealed{*time, *nonce, p[3]})) std::abort();
    if (const auto mac = P2PSeal::decode(p[0], P2PSeal::kHeadMacBytes)) {
      if (seal.isHeadMac(*mac, kHub, *time, *nonce) !=
          (*mac == seal.headMac(kHub, *time, *nonce))) {
        std::abort();
      }
    }
    const P2PSeal::Sealed sealed = seal.sealPush(kHub, p[3], *time);
    if (seal.openPush(kHub, sealed) != p[3]) std::abort();
  }
  return 0;
}
