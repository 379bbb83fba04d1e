#include <gtest/gtest.h>

#include "data/p2p/p2p_seal.h"

namespace corvanta {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The protocol's own bytes, made by an independent implementation of HMAC, HKDF and AES-GCM:
// a till and a hub of this version agree on them, whatever changes inside.
TEST(P2PSeal, KnownAnswersPinTheProtocol) {
  const P2PSeal seal(QStringLiteral("salon-secret"));
  EXPECT_EQ(seal.proof(QByteArray(32, '\0'), QStringLiteral("HUB")).toHex(),
            QByteArray("008ef142c3409f61d65ea4167056f545e71e0f25deca632fb89f088eacc551a4"));

  const QByteArray pushNonce = hex("000102030405060708090a0b");
  const P2PSeal::Sealed push{
      1717236000, pushNonce,
      hex("ba13b6e99828adfdb740e3348732f8afca3ddc82ea1ed4fa52b29daf7b12c07332")};
  EXPECT_EQ(seal.openPush(QStringLiteral("HUB"), push), QByteArray(R"({"operations":[]})"));
  const P2PSeal::Sealed answer{1717236001, hex("0c0d0e0f1011121314151617"),
                               hex("cd47b886686bc31fc450bbd0cdbc4ca778ed9b5b22adecda39a4101a8108")};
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
}

}  // namespace
}  // namespace corvanta
