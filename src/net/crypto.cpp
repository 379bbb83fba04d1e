/*
 * Wraps OpenSSL's random, HMAC, HKDF and AES-GCM calls behind QByteArray values. sealAes256Gcm()
 * and openAes256Gcm() are a pair and must agree on the layout, ciphertext first and tag last.
 * Failures take two ways: opening answers with no value, since bad input is an expected case
 * there, while the other operations that can fail throw through _fail(). The OpenSSL contexts sit
 * in unique_ptr, so they are freed on the throwing paths too.
 */
#include "net/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "core/errors.h"

namespace corvanta::crypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* _bytes(const QByteArray& b) {
  return reinterpret_cast<const unsigned char*>(b.constData());
}
// The writable overload goes through data(), which detaches a shared QByteArray first, so writing
// into it cannot change another copy.
unsigned char* _bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// Being noreturn, it can end a failed check without a return statement after it. The text names
// the operation only, never the data.
[[noreturn]] void _fail(const char* what) {
  throw Error(QStringLiteral("Cryptography failed: %1").arg(QLatin1String(what)));
}

// EVP takes the key and nonce as bare pointers without lengths and reads as many bytes as the
// cipher needs, so both sizes must be checked before the call.
void _checkKey(const QByteArray& key, const QByteArray& nonce) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) _fail("key or nonce size");
}

}  // namespace

QByteArray randomBytes(qsizetype count) {
  QByteArray out(count, Qt::Uninitialized);
  // RAND_bytes reports success with exactly 1. On any other result the uninitialised buffer must
  // not get out, hence the throw. A count of 0 gives an empty array without asking the generator.
  if (count > 0 && RAND_bytes(_bytes(out), static_cast<int>(count)) != 1) _fail("random bytes");
  return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, which is the size of the buffer; the length OpenSSL reports is checked
  // against it.
  if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()), _bytes(message),
            static_cast<size_t>(message.size()), _bytes(out), &length) ||
      length != 32) {
    _fail("HMAC");
  }
  return out;
}

// The same four inputs give the same bytes again. HKDF can expand to at most 255 hash blocks, so
// with SHA-256 a `length` above 255 × 32 = 8160 fails and throws.
QByteArray hkdfSha256(const QByteArray& secret, const QByteArray& salt, const QByteArray& info,
                      qsizetype length) {
  KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
  QByteArray out(length, Qt::Uninitialized);
  // Goes in as the room in `out` and comes back as the number of bytes written.
  size_t outLength = static_cast<size_t>(length);
  // The order matters: the context must be initialised for derivation before its parameters are
  // set. The chain stops at the first failure, so a null context is never used.
  if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(context.get(), _bytes(salt), static_cast<int>(salt.size())) <=
          0 ||
      EVP_PKEY_CTX_set1_hkdf_key(context.get(), _bytes(secret), static_cast<int>(secret.size())) <=
          0 ||
      EVP_PKEY_CTX_add1_hkdf_info(context.get(), _bytes(info), static_cast<int>(info.size())) <=
          0 ||
      EVP_PKEY_derive(context.get(), _bytes(out), &outLength) <= 0 ||
      outLength != static_cast<size_t>(length)) {
    _fail("HKDF");
  }
  return out;
}

// The caller supplies the nonce and must never use one twice with the same key, as GCM then loses
// its protection. For 100 bytes of plaintext the result has 116: ciphertext in 0 to 99, tag in 100
// to 115.
QByteArray sealAes256Gcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
                         const QByteArray& plaintext) {
  _checkKey(key, nonce);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  QByteArray out(plaintext.size() + kTagBytes, Qt::Uninitialized);
  int length = 0;
  int finalLength = 0;
  // The associated data goes in first, with a null output because it is only authenticated. That
  // call sets `length` too, but the plaintext call overwrites it, so the sum below counts
  // ciphertext alone. The tag exists only after the final step, so it is fetched last.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, _bytes(key), _bytes(nonce)) !=
          1 ||
      (!aad.isEmpty() && EVP_EncryptUpdate(context.get(), nullptr, &length, _bytes(aad),
                                           static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(context.get(), _bytes(out), &length, _bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), _bytes(out) + length, &finalLength) != 1 ||
      length + finalLength != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          _bytes(out) + plaintext.size()) != 1) {
    _fail("AES-GCM seal");
  }
  return out;
}

std::optional<QByteArray> openAes256Gcm(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& aad, const QByteArray& sealed) {
  // Wrong sizes give no value here instead of throwing as in sealing. Exactly 16 bytes is
  // accepted: that is a tag alone, the sealed form of an empty plaintext.
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes || sealed.size() < kTagBytes) {
    return std::nullopt;
  }
  const qsizetype size = sealed.size() - kTagBytes;
  // Copied out because the control call below takes a writable pointer, while `sealed` is const.
  QByteArray tag = sealed.right(kTagBytes);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  QByteArray out(size, Qt::Uninitialized);
  int length = 0;
  int finalLength = 0;
  // The tag has to be set before the final step, which is where it is compared. Until that step
  // succeeds `out` holds unverified bytes, so every failure drops them and returns nothing.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, _bytes(key), _bytes(nonce)) !=
          1 ||
      (!aad.isEmpty() && EVP_DecryptUpdate(context.get(), nullptr, &length, _bytes(aad),
                                           static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(context.get(), _bytes(out), &length, _bytes(sealed),
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, _bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), _bytes(out) + length, &finalLength) != 1 ||
      length + finalLength != size) {
    return std::nullopt;
  }
  return out;
}

// The sizes must match first, since CRYPTO_memcmp reads the same count from both sides. Arrays of
// different sizes are simply unequal; two empty ones are equal.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace corvanta::crypto
