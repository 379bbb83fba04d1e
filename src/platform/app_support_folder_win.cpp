// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/app_support_folder.h"

namespace corvanta {

std::filesystem::path userDataFolder() {
  PWSTR roaming = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) &&
      roaming != nullptr) {
    folder = std::filesystem::path(roaming);
  }
  // Freed on failure too: the call may hand out a buffer either way.
  CoTaskMemFree(roaming);
  return folder;
}

}  // namespace corvanta
