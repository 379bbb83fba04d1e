/*
 * Reads the running program's own version resource through Win32 and passes the strings to
 * fromResource, which does the splitting and the fallbacks. The program's path comes first, since
 * both the resource lookup and the base name depend on it. A failed lookup leaves the buffer
 * empty, and then only the base name is passed on.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/app_version.h"

namespace corvanta {

namespace {

// UTF-16 to UTF-8; text that is not valid UTF-16 gives the empty text.
std::string _utf8(const wchar_t* text, int length) {
  if (text == nullptr || length <= 0) return {};
  // The first call only measures. The length is explicit, so neither the size nor the result
  // includes a terminator.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, result.data(), size, nullptr,
                          nullptr) != size) {
    return {};
  }
  return result;
}

// The running program's file, however long its path.
std::wstring _programPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return {};
    // A path that was cut short returns the full buffer size, so only a smaller length is a whole
    // path. The buffer doubles from 260 up to 33280 before giving up.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string _baseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  // Only the last extension goes: "till.exe" gives "till", while ".exe" keeps its name because its
  // dot comes first.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return _utf8(name.c_str(), int(name.size()));
}

// Looks only in the 040904E4 string block; a key that is not there gives none. The found text lies
// inside `info`, so it is copied out as UTF-8.
std::optional<std::string> _value(std::vector<BYTE>& info, const wchar_t* key) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || value == nullptr) {
    return std::nullopt;
  }
  // `length` counts the characters with the terminator, when there is one.
  const auto* text = static_cast<const wchar_t*>(value);
  const size_t size = wcsnlen(text, length);
  if (size == 0) return std::string();
  return _utf8(text, int(size));
}

}  // namespace

AppVersion AppVersion::current() {
  const std::wstring path = _programPath();
  const std::string baseName = _baseName(path);
  std::vector<BYTE> info;
  DWORD ignored = 0;
  const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size > 0) {
    info.resize(size);
    // Clearing the buffer makes a failed read take the same path as a program without a resource.
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) info.clear();
  }
  if (info.empty()) return fromResource(std::nullopt, std::nullopt, std::nullopt, baseName);
  return fromResource(_value(info, L"ProductVersion"), _value(info, L"CompanyName"),
                      _value(info, L"ProductName"), baseName);
}

}  // namespace corvanta
