#pragma once

// Without Qt: the Windows probe links this file on its own.
#include <optional>
#include <string>

namespace corvanta {

// What the till reads of its own program: the product version, split at "+", and the two names
// the per-user folder is made of.
struct AppVersion {
  // The part before "+", such as "0.1.9"; empty when the program has no product version.
  std::string version;
  // The number after "+"; 0 when there is none or it is not a decimal number.
  int build = 0;
  std::string companyName;
  // The program file's base name when the resource has no product name.
  std::string productName;

  // From the version resource's values; a missing one is none.
  static AppVersion fromResource(const std::optional<std::string>& productVersion,
                                 const std::optional<std::string>& companyName,
                                 const std::optional<std::string>& productName,
                                 const std::string& programBaseName);
  // The running program's: its version resource on Windows, the build's constants elsewhere.
  static AppVersion current();
};

}  // namespace corvanta
