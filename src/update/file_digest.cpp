/*
 * Hashes a held file from its current read position to its end in 1 MiB chunks, so memory use does
 * not grow with the file, and gives no digest when a step fails.
 */
#include "update/file_digest.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <array>
#include <memory>
#include <vector>

#include "platform/process_launch.h"

namespace corvanta {

std::optional<QString> sha256Hex(HeldFile& file) {
  // OpenSSL's SHA-256 uses the CPU's SHA extensions, several times faster than Qt's own.
  constexpr int64_t kChunk = 1024 * 1024;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<char> buffer(kChunk);
  for (;;) {
    const int64_t read = file.read(buffer.data(), kChunk);
    // A read error must not pass for the end of the file, or the digest of a mere beginning would
    // be returned.
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), size_t(read)) != 1) return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  // The array has room for OpenSSL's longest digest; SHA-256 sets this to 32, which gives 64 hex
  // digits.
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest.data()), int(length)).toHex());
}

}  // namespace corvanta
