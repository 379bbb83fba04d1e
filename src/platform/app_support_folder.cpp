#include "platform/app_support_folder.h"

#include <cstdlib>
#include <system_error>

namespace corvanta {

std::filesystem::path appSupportFolderIn(const std::filesystem::path& base,
                                         const AppVersion& program) {
  if (base.empty()) return {};
  std::filesystem::path folder = base;
  for (const std::string& name : {program.companyName, program.productName}) {
    if (!name.empty()) folder /= std::filesystem::path(std::u8string(name.begin(), name.end()));
  }
  // A folder that cannot be made fails later, where its files are written, with their error.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path appSupportFolder(const AppVersion& program) {
  return appSupportFolderIn(userDataFolder(), program);
}

#ifndef _WIN32
std::filesystem::path userDataFolder() {
  // A relative value is not a base folder (the XDG rule): it is passed over.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return dataHome;
  const char* home = std::getenv("HOME");
  if (!home || home[0] == '\0') return {};
  return std::filesystem::path(home) / ".local" / "share";
}
#endif

}  // namespace corvanta
