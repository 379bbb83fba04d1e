/*
 * Tests the hashing, key derivation and authenticated encryption helpers against fixed answers,
 * then against altered input. Sealing gives the ciphertext with its tag at the end, and opening
 * needs the same key, nonce and associated data to give the text back. Opening reports failure as
 * an empty optional, while sealing with a nonce of the wrong size throws.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "net/crypto.h"

namespace corvanta {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Published answers: HMAC (RFC 4231, case 2), HKDF (RFC 5869, case 1), AES-256-GCM (the GCM
// paper's case 16, with associated data).
TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
            QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  // 42 bytes are more than one 32-byte SHA-256 output, so this also covers joining a second block
  // and cutting it to 10 bytes.
  EXPECT_EQ(crypto::hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                               hex("f0f1f2f3f4f5f6f7f8f9"), 42)
                .toHex(),
            QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf3400720"
                       "8d5b887185865"));

  const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const QByteArray nonce = hex("cafebabefacedbaddecaf888");
  const QByteArray plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
      "a6b525b16aedf5aa0de657ba637b39");
  const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const QByteArray sealed = crypto::sealAes256Gcm(key, nonce, aad, plain);
  // 60 bytes of text give 76: the ciphertext keeps the length and the 16-byte tag follows it.
  EXPECT_EQ(sealed.toHex(),
            QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e485"
                       "90dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                       "76fc6ece0f4e1768cddf8853bb2d551b"));
  EXPECT_EQ(crypto::openAes256Gcm(key, nonce, aad, sealed), plain);
}

TEST(Crypto, AnythingChangedDoesNotOpen) {
  const QByteArray key = crypto::randomBytes(crypto::kKeyBytes);
  const QByteArray nonce = crypto::randomBytes(crypto::kNonceBytes);
  const QByteArray sealed = crypto::sealAes256Gcm(key, nonce, "data", "a sale");
  ASSERT_EQ(crypto::openAes256Gcm(key, nonce, "data", sealed), QByteArray("a sale"));
  QByteArray body = sealed;
  // Flipping the lowest bit is enough; the first byte belongs to the ciphertext and the last one
  // to the tag.
  body[0] = char(body[0] ^ 1);
  QByteArray tag = sealed;
  tag[tag.size() - 1] = char(tag[tag.size() - 1] ^ 1);
  QByteArray otherNonce = nonce;
  otherNonce[3] = char(otherNonce[3] ^ 1);
  struct Case {
    const char* what;
    QByteArray key, nonce, aad, sealed;
  };
  // Each case differs from the sealing above in one thing. The short input can't even hold a tag,
  // and the tag alone was computed over a text that is no longer there.
  const QList<Case> cases = {
      {"a byte of the ciphertext", key, nonce, "data", body},
      {"a byte of the tag", key, nonce, "data", tag},
      {"the associated data", key, nonce, "Data", sealed},
      {"the nonce", key, otherNonce, "data", sealed},
      {"another key", crypto::randomBytes(crypto::kKeyBytes), nonce, "data", sealed},
      {"cut short", key, nonce, "data", sealed.left(crypto::kTagBytes - 1)},
      {"the tag alone", key, nonce, "data", sealed.right(crypto::kTagBytes)},
      {"a key of the wrong size", key.left(16), nonce, "data", sealed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(crypto::openAes256Gcm(c.key, c.nonce, c.aad, c.sealed), std::nullopt);
  }
  // The same plaintext under a fresh nonce gives other bytes; an empty one still has its tag.
  EXPECT_NE(crypto::sealAes256Gcm(key, crypto::randomBytes(crypto::kNonceBytes), "data", "a sale"),
            sealed);
  const QByteArray empty = crypto::sealAes256Gcm(key, nonce, {}, {});
  EXPECT_EQ(empty.size(), crypto::kTagBytes);
  // An empty text opens to a value that is empty, which must stay distinct from the nullopt of a
  // failure.
  EXPECT_EQ(crypto::openAes256Gcm(key, nonce, {}, empty), QByteArray(""));
  EXPECT_THROW(crypto::sealAes256Gcm(key, nonce.left(8), {}, "x"), Error);

  EXPECT_TRUE(crypto::sameBytes("abc", "abc"));
  EXPECT_FALSE(crypto::sameBytes("abc", "abd"));
  // A common start is not enough: the lengths must match as well.
  EXPECT_FALSE(crypto::sameBytes("abc", "abcd"));
}

}  // namespace
}  // namespace corvanta
