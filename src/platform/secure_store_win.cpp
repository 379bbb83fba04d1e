/*
 * Seals values with the Windows data-protection API on their way into the file store and opens
 * them on the way out, so the base class loads and saves sealed bytes only. The two overrides turn
 * Qt types into plain views and call the Win32 helpers, which throw standard exceptions. The
 * overrides rethrow those as SecureStoreException with the entry's name added.
 */
#include "platform/secure_store_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <wincrypt.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta {

namespace {

// Win32 only below this line, so that the calls can be checked without Qt.

DATA_BLOB _toBlob(std::string_view bytes) {
  // The blob's length is a 32-bit DWORD: without this check a size of 4 GiB + 1 would be cut to 1
  // by the cast. The blob only points at the caller's bytes, so they must outlive the API call.
  if (bytes.size() > (std::numeric_limits<DWORD>::max)()) throw std::length_error("value too long");
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Frees a blob that the API allocated, wiping it first when it held clear text.
class OwnedBlob {
 public:
  explicit OwnedBlob(bool wipe) : _wipe(wipe) {
    _blob.cbData = 0;
    _blob.pbData = nullptr;
  }
  OwnedBlob(const OwnedBlob&) = delete;
  OwnedBlob& operator=(const OwnedBlob&) = delete;
  ~OwnedBlob() {
    // Still null when the API call failed, so there is nothing to free.
    if (!_blob.pbData) return;
    if (_wipe) SecureZeroMemory(_blob.pbData, _blob.cbData);
    LocalFree(_blob.pbData);
  }
  DATA_BLOB* get() { return &_blob; }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(_blob.pbData), _blob.cbData);
  }

 private:
  DATA_BLOB _blob;
  bool _wipe;
};

// The entry name goes in as extra entropy: a sealed value moved to another entry will not open.
std::string _protect(std::string_view plain, std::string_view entropy) {
  DATA_BLOB in = _toBlob(plain);
  DATA_BLOB extra = _toBlob(entropy);
  OwnedBlob out(false);
  // With UI forbidden the call fails instead of waiting on a prompt.
  if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        out.get())) {
    throw std::runtime_error("CryptProtectData failed with error " +
                             std::to_string(GetLastError()));
  }
  return out.bytes();
}

std::string _unprotect(std::string_view sealed, std::string_view entropy) {
  DATA_BLOB in = _toBlob(sealed);
  DATA_BLOB extra = _toBlob(entropy);
  // The output is clear text here, so unlike in _protect it is wiped before it is freed.
  OwnedBlob out(true);
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          out.get())) {
    throw std::runtime_error("CryptUnprotectData failed with error " +
                             std::to_string(GetLastError()));
  }
  return out.bytes();
}

std::string_view _view(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QByteArray DpapiSecureStore::_seal(const QByteArray& plain, const QString& name) const {
  const QByteArray entropy = name.toUtf8();
  try {
    const std::string sealed = _protect(_view(plain), _view(entropy));
    return QByteArray(sealed.data(), static_cast<qsizetype>(sealed.size()));
  } catch (const std::exception& e) {
    throw SecureStoreException(
        QStringLiteral("Cannot seal the entry \"%1\": %2").arg(name, QString::fromUtf8(e.what())));
  }
}

QByteArray DpapiSecureStore::_unseal(const QByteArray& sealed, const QString& name) const {
  // Must give the same bytes as in _seal: an entry renamed in the file, or read under another
  // scope prefix, fails to open.
  const QByteArray entropy = name.toUtf8();
  try {
    std::string plain = _unprotect(_view(sealed), _view(entropy));
    QByteArray result(plain.data(), static_cast<qsizetype>(plain.size()));
    // Wiped after the copy into result, since the string's destructor frees its buffer without
    // clearing it.
    SecureZeroMemory(plain.data(), plain.size());
    return result;
  } catch (const std::exception& e) {
    throw SecureStoreException(
        QStringLiteral("Cannot open the entry \"%1\": %2").arg(name, QString::fromUtf8(e.what())));
  }
}

}  // namespace corvanta
