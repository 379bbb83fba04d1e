#pragma once

// Without Qt (but for appSupportFolderPath): the Windows probe links it on its own.
#include <filesystem>

#include "platform/app_version.h"

class QString;

namespace corvanta {

// The user's own data folder of the platform: the roaming application-data folder on Windows,
// $XDG_DATA_HOME (else ~/.local/share) elsewhere; empty when there is none.
std::filesystem::path userDataFolder();

// `base`, then the company's folder, then the product's (an empty name adds no level), created
// with its parents. Empty when `base` is.
std::filesystem::path appSupportFolderIn(const std::filesystem::path& base,
                                         const AppVersion& program);

// The per-user folder of the till, where updates keep their downloads and the secure store its
// file; created. Empty when the platform gives no user folder.
std::filesystem::path appSupportFolder(const AppVersion& program = AppVersion::current());

// The same, as a Qt path.
QString appSupportFolderPath();

}  // namespace corvanta
