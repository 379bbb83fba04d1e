/*
 * Derives two keys from the salon secret once, at construction, then uses them to make and check
 * what a till and a hub exchange. Proofs are keyed by the secret itself, head MACs by the head
 * key, and the bodies of pushes and answers by the sealing key. Both ends rebuild the same
 * labelled byte string from values they already know or read in the headers, so a difference in
 * one field makes the check or the opening fail. Nothing is remembered between calls: freshness
 * and replay are for the caller to judge.
 */
#include "data/p2p/p2p_seal.h"

#include "net/crypto.h"

namespace corvanta {

namespace {

// The protocol's version: a till and a hub agree on these bytes or on nothing.
const QByteArray kSalt = QByteArrayLiteral("lumivo-p2p/2");
// Two labels over one secret give two unrelated keys, so the head MAC and AES-GCM never share one.
const QByteArray kKeyInfo = QByteArrayLiteral("lumivo-p2p/2 seal");
const QByteArray kHeadKeyInfo = QByteArrayLiteral("lumivo-p2p/2 head");

// Each field with its length, so that no two lists of fields give the same bytes.
QByteArray _fields(std::initializer_list<QByteArray> fields) {
  QByteArray out = kSalt;
  // Sizes count bytes, not characters. After the salt, {"ab", "c"} gives "\n2:ab\n1:c" and {"a",
  // "bc"} gives "\n1:a\n2:bc", though both join to "abc".
  for (const QByteArray& f : fields) out += '\n' + QByteArray::number(f.size()) + ':' + f;
  return out;
}

QByteArray _proofData(const QByteArray& challenge, const QString& hubUuid,
                      const P2PSeal::Dialled& at, qint64 hubTime) {
  return _fields({"proof", challenge, hubUuid.toUtf8(), at.host.toUtf8(),
                  QByteArray::number(at.port), QByteArray::number(hubTime)});
}

// Reads only the time and nonce, so it can run before `s.bytes` is filled.
QByteArray _pushData(const QString& hubUuid, const P2PSeal::Sealed& s) {
  return _fields({"push", hubUuid.toUtf8(), QByteArray::number(s.time), s.nonce});
}

QByteArray _answerData(const QString& hubUuid, const QByteArray& pushNonce, int status,
                       const P2PSeal::Sealed& s) {
  // The leading word matters here: pushes and answers share one key, and it keeps either from
  // opening as the other.
  return _fields({"answer", hubUuid.toUtf8(), pushNonce, QByteArray::number(status),
                  QByteArray::number(s.time), s.nonce});
}

}  // namespace

P2PSeal::P2PSeal(const QString& secret) : _secret(secret.toUtf8()) {
  // Both keys stay empty then. The checking and opening methods test isValid() themselves; those
  // that make a proof, MAC or seal do not, so their callers must.
  if (_secret.isEmpty()) return;
  _key = crypto::hkdfSha256(_secret, kSalt, kKeyInfo, crypto::kKeyBytes);
  _headKey = crypto::hkdfSha256(_secret, kSalt, kHeadKeyInfo, crypto::kKeyBytes);
}

QByteArray P2PSeal::proof(const QByteArray& challenge, const QString& hubUuid, const Dialled& at,
                          qint64 hubTime) const {
  return crypto::hmacSha256(_secret, _proofData(challenge, hubUuid, at, hubTime));
}

bool P2PSeal::isProof(const QByteArray& proof, const QByteArray& challenge, const QString& hubUuid,
                      const Dialled& at, qint64 hubTime) const {
  return isValid() && challenge.size() == kChallengeBytes &&
         crypto::sameBytes(proof, this->proof(challenge, hubUuid, at, hubTime));
}

QByteArray P2PSeal::headMac(const QString& hubUuid, qint64 time, const QByteArray& nonce) const {
  return crypto::hmacSha256(_headKey,
                            _fields({"head", hubUuid.toUtf8(), QByteArray::number(time), nonce}))
      .left(kHeadMacBytes);
}

bool P2PSeal::isHeadMac(const QByteArray& mac, const QString& hubUuid, qint64 time,
                        const QByteArray& nonce) const {
  return isValid() && crypto::sameBytes(mac, headMac(hubUuid, time, nonce));
}

P2PSeal::Sealed P2PSeal::sealPush(const QString& hubUuid, const QByteArray& body,
                                  qint64 time) const {
  // A nonce must not repeat under one GCM key, so each seal draws its own, before the associated
  // data that includes it is built.
  Sealed s{time, crypto::randomBytes(crypto::kNonceBytes), {}};
  s.bytes = crypto::sealAes256Gcm(_key, s.nonce, _pushData(hubUuid, s), body);
  return s;
}

std::optional<QByteArray> P2PSeal::openPush(const QString& hubUuid, const Sealed& sealed) const {
  if (!isValid()) return std::nullopt;
  return crypto::openAes256Gcm(_key, sealed.nonce, _pushData(hubUuid, sealed), sealed.bytes);
}

P2PSeal::Sealed P2PSeal::sealAnswer(const QString& hubUuid, const QByteArray& pushNonce, int status,
                                    const QByteArray& body, qint64 time) const {
  Sealed s{time, crypto::randomBytes(crypto::kNonceBytes), {}};
  s.bytes = crypto::sealAes256Gcm(_key, s.nonce, _answerData(hubUuid, pushNonce, status, s), body);
  return s;
}

std::optional<QByteArray> P2PSeal::openAnswer(const QString& hubUuid, const QByteArray& pushNonce,
                                              int status, const Sealed& sealed) const {
  if (!isValid()) return std::nullopt;
  return crypto::openAes256Gcm(_key, sealed.nonce, _answerData(hubUuid, pushNonce, status, sealed),
                               sealed.bytes);
}

QByteArray P2PSeal::encode(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> P2PSeal::decode(const QByteArray& text, qsizetype size) {
  const auto result = QByteArray::fromBase64Encoding(
      text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                QByteArray::AbortOnBase64DecodingErrors);
  // Encoding again refuses a second spelling of the same bytes: "QQ" and "QR" differ only in
  // unused trailing bits, and only "QQ" comes back.
  if (!result || result.decoded.size() != size || encode(result.decoded) != text) {
    return std::nullopt;
  }
  return result.decoded;
}

std::optional<qint64> P2PSeal::readTime(const QByteArray& text) {
  // Twelve digits at most always fit a qint64, so the conversion below cannot overflow. A sign or
  // a space is refused, leading zeros are not.
  if (text.isEmpty() || text.size() > 12) return std::nullopt;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  return text.toLongLong();
}

QString P2PSeal::addressText(const QHostAddress& address) {
  bool mapped = false;
  // The flag is also set for a plain IPv4 address, not just a mapped one.
  const quint32 v4 = address.toIPv4Address(&mapped);
  return mapped ? QHostAddress(v4).toString() : address.toString();
}

}  // namespace corvanta
