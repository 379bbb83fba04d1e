#pragma once

#include <QByteArray>
#include <optional>

namespace corvanta::crypto {

// The few primitives the local network's protocol is built from, over OpenSSL. Keys and
// secrets pass through here and nowhere else; nothing here logs.
constexpr qsizetype kKeyBytes = 32;    // AES-256
constexpr qsizetype kNonceBytes = 12;  // the GCM nonce
constexpr qsizetype kTagBytes = 16;    // the GCM tag, after the ciphertext

// Bytes from the system's generator; throws Error when it fails.
QByteArray randomBytes(qsizetype count);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
// HKDF with SHA-256, extract then expand, `length` bytes.
QByteArray hkdfSha256(const QByteArray& secret, const QByteArray& salt, const QByteArray& info,
                      qsizetype length);
// AES-256-GCM: the ciphertext followed by its tag. Throws Error on a key or nonce of the wrong
// size.
QByteArray sealAes256Gcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
                         const QByteArray& plaintext);
// The plaintext, or none when the bytes, the nonce or the associated data were changed.
std::optional<QByteArray> openAes256Gcm(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& aad, const QByteArray& sealed);
// Compares in a time that does not depend on where the two differ.
bool sameBytes(const QByteArray& a, const QByteArray& b);

}  // namespace corvanta::crypto
