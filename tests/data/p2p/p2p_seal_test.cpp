#include <gtest/gtest.h>

#include "data/p2p/p2p_seal.h"

namespace corvanta {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The protocol's own bytes, made by an independent implementation of HMAC, HKDF and AES-GCM
// (the architecture notes give the recipe): a till and a hub of this version agree on them,
// whatever changes inside.
TEST(P2PSeal, KnownAnswersPinTheProtocol) {
  const P2PSeal seal(QStringLiteral("salon-secret"));
  const QByteArray challenge(32, '\0');
  const P2PSeal::Dialled at{QStringLiteral("127.0.0.1"), 8765};
  const QByteArray proof = seal.proof(challenge, QStringLiteral("HUB"), at, 1717236000);
  EXPECT_EQ(proof.toHex(),
            QByteArray("06453e6d40e30e4c3c4bf9a148c22f196c863fbe3270c650a0503a1eb2c5f568"));
  EXPECT_TRUE(seal.isProof(proof, challenge, QStringLiteral("HUB"), at, 1717236000));
  // Passed on from another address or port, or for another time or uuid, it does not hold.
  const QList<std::pair<P2PSeal::Dialled, qint64>> elsewhere = {
      {{QStringLiteral("127.0.0.2"), 8765}, 1717236000},
      {{QStringLiteral("127.0.0.1"), 8766}, 1717236000},
      {at, 1717236001},
  };
  for (const auto& [where, when] : elsewhere) {
    EXPECT_FALSE(seal.isProof(proof, challenge, QStringLiteral("HUB"), where, when))
        << where.host.toStdString() << ':' << where.port << ' ' << when;
  }
  EXPECT_FALSE(seal.isProof(proof, challenge, QStringLiteral("HUB2"), at, 1717236000));

  const QByteArray pushNonce = hex("000102030405060708090a0b");
  const QByteArray mac = seal.headMac(QStringLiteral("HUB"), 1717236000, pushNonce);
  EXPECT_EQ(mac.toHex(), QByteArray("6ee5eb780e3ff9454c13118f620d546d"));
  EXPECT_TRUE(seal.isHeadMac(mac, QStringLiteral("HUB"), 1717236000, pushNonce));
  EXPECT_FALSE(seal.isHeadMac(mac, QStringLiteral("HUB"), 1717236001, pushNonce));
  EXPECT_FALSE(seal.isHeadMac(mac, QStringLiteral("HUB2"), 1717236000, pushNonce));
  EXPECT_FALSE(P2PSeal(QString()).isHeadMac(mac, QStringLiteral("HUB"), 1717236000, pushNonce));

  const P2PSeal::Sealed push{
      1717236000, pushNonce,
      hex("267edb12df34a89e755049df0470251ed8319162a8b99d1d3a2a1dbf4d282d5f67")};
  EXPECT_EQ(seal.openPush(QStringLiteral("HUB"), push), QByteArray(R"({"operations":[]})"));
  const P2PSeal::Sealed answer{1717236001, hex("0c0d0e0f1011121314151617"),
                               hex("ae57133386752c2ab06d6f11ff36f1d0ef4221eeaf50ba92fcc3e77865fa")};
  EXPECT_EQ(seal.openAnswer(QStringLiteral("HUB"), pushNonce, 200, answer),
            QByteArray(R"({"accepted":0})"));

  // Each bound field changed: nothing opens.
  P2PSeal::Sealed otherTime = push;
  otherTime.time += 1;
  EXPECT_FALSE(seal.openPush(QStringLiteral("HUB"), otherTime));
  EXPECT_FALSE(seal.openPush(QStringLiteral("HUB2"), push));
  EXPECT_FALSE(P2PSeal(QStringLiteral("salon-secreT")).openPush(QStringLiteral("HUB"), push));
  EXPECT_FALSE(P2PSeal(QString()).openPush(QStringLiteral("HUB"), push));
  EXPECT_FALSE(seal.openAnswer(QStringLiteral("HUB"), pushNonce, 400, answer));
  EXPECT_FALSE(
      seal.openAnswer(QStringLiteral("HUB"), hex("0c0d0e0f1011121314151617"), 200, answer));
  // A push is not an answer, nor the other way round.
  EXPECT_FALSE(seal.openAnswer(QStringLiteral("HUB"), pushNonce, 200, push));
  EXPECT_FALSE(seal.openPush(QStringLiteral("HUB"), answer));

  // Header forms: only canonical base64url of the right size, only plain decimal seconds.
  EXPECT_EQ(P2PSeal::encode(pushNonce), QByteArray("AAECAwQFBgcICQoL"));
  EXPECT_EQ(P2PSeal::decode("AAECAwQFBgcICQoL", 12), pushNonce);
  for (const QByteArray& bad : {QByteArray("AAECAwQFBgcICQo"), QByteArray("AAECAwQFBgcICQoL="),
                                QByteArray("AAECAwQFBgcICQo+"), QByteArray("")}) {
    EXPECT_FALSE(P2PSeal::decode(bad, 12)) << bad.toStdString();
  }
  EXPECT_EQ(P2PSeal::readTime("1717236000"), 1717236000);
  for (const QByteArray& bad : {QByteArray("-1"), QByteArray("+5"), QByteArray(" 5"),
                                QByteArray("1e9"), QByteArray(""), QByteArray(13, '9')}) {
    EXPECT_FALSE(P2PSeal::readTime(bad)) << bad.toStdString();
  }
  // An IPv4 address mapped into IPv6 is written as the IPv4 one, on both sides.
  EXPECT_EQ(P2PSeal::addressText(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))),
            QStringLiteral("127.0.0.1"));
}

}  // namespace
}  // namespace corvanta
