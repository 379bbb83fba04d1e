/*
 * Converts the support folder's path to QString through UTF-16, with forward slashes.
 */
#include <QString>

#include "platform/app_support_folder.h"

namespace corvanta {

QString appSupportFolderPath() {
  const std::filesystem::path folder = appSupportFolder();
  return QString::fromStdU16String(folder.generic_u16string());
}

}  // namespace corvanta
