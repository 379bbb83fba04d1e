// The Windows program's start-up steps, version and per-user folder without Qt, linked with its
// resources: proof here that they make a Windows program (the Qt program cannot be linked on
// this build machine). Run on Windows, it prints what the till would read.
#include <windows.h>

#include <cstdio>

#include "platform/app_support_folder.h"
#include "platform/app_version.h"
#include "platform/host.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  corvanta::host::attachConsole();
  const corvanta::host::ComApartment com;
  const corvanta::AppVersion version = corvanta::AppVersion::current();
  const std::filesystem::path folder = corvanta::appSupportFolder(version);
  corvanta::host::applyTitleBarTheme(reinterpret_cast<std::uintptr_t>(GetConsoleWindow()));
  std::printf("%s build %d in %ls\n", version.version.c_str(), version.build, folder.c_str());
  return 0;
}
