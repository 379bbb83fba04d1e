// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <dwmapi.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

#include "platform/host.h"

namespace corvanta::host {

namespace {

// The frame attribute that asks for the dark title bar (Windows 10 20H1 and later).
constexpr DWORD kUseImmersiveDarkMode = 20;
#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
constexpr UINT WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;
#endif

// Reopens `stream` on the console; when that fails, descriptor `fd` takes standard output's.
void _toConsole(FILE* stream, int fd) {
  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0 || reopened == nullptr) {
    _dup2(_fileno(stdout), fd);
  }
}

void _openDebugConsole() {
  if (!AllocConsole()) return;
  _toConsole(stdout, 1);
  _toConsole(stderr, 2);
  std::ios::sync_with_stdio();
}

}  // namespace

void attachConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // A stream the parent redirected into a file or a pipe stays there.
    if (_fileno(stdout) < 0) _toConsole(stdout, 1);
    if (_fileno(stderr) < 0) _toConsole(stderr, 2);
    std::ios::sync_with_stdio();
    return;
  }
  if (IsDebuggerPresent()) _openDebugConsole();
}

ComApartment::ComApartment() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE (already started on this thread) must be ended too; a failure must not.
  _started = SUCCEEDED(result);
}

ComApartment::~ComApartment() {
  if (_started) CoUninitialize();
}

void applyTitleBarTheme(std::uintptr_t window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  if (status != ERROR_SUCCESS) return;
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(reinterpret_cast<HWND>(window), kUseImmersiveDarkMode, &dark, sizeof(dark));
}

bool followThemeChange(const void* message, std::uintptr_t window) {
  const auto* msg = static_cast<const MSG*>(message);
  if (msg == nullptr || msg->message != WM_DWMCOLORIZATIONCOLORCHANGED ||
      msg->hwnd != reinterpret_cast<HWND>(window)) {
    return false;
  }
  applyTitleBarTheme(window);
  return true;
}

}  // namespace corvanta::host
