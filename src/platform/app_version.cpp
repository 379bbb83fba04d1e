/*
 * Turns version strings into an AppVersion. fromResource makes no system call: current() hands it
 * the strings, and it splits the product version at the first "+", trims both parts and fills in a
 * missing product name.
 */
#include "platform/app_version.h"

#include <charconv>
#include <string_view>

namespace corvanta {

namespace {

// The result points into the caller's text and is valid only as long as that text; blank text
// gives an empty view.
std::string_view _trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Digits only and within int; anything else is no build.
int _build(std::string_view text) {
  text = _trimmed(text);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12a" gives 0, as does a number beyond int. It
  // would accept a minus sign, hence the last test, which the empty check keeps in bounds.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || text[0] == '-')
    return 0;
  return value;
}

}  // namespace

AppVersion AppVersion::fromResource(const std::optional<std::string>& productVersion,
                                    const std::optional<std::string>& companyName,
                                    const std::optional<std::string>& productName,
                                    const std::string& programBaseName) {
  AppVersion result;
  if (productVersion) {
    const std::string_view text(*productVersion);
    const auto plus = text.find('+');
    result.version = std::string(_trimmed(text.substr(0, plus)));
    if (plus != std::string_view::npos) {
      const std::string_view rest = text.substr(plus + 1);
      // A second "+" ends the number: "0.1.9+12+x" gives version "0.1.9" and build 12.
      result.build = _build(rest.substr(0, rest.find('+')));
    }
  }
  result.companyName = companyName.value_or(std::string());
  result.productName = productName && !productName->empty() ? *productName : programBaseName;
  return result;
}

#ifndef _WIN32
AppVersion AppVersion::current() {
  // The same constants feed the Windows version resource.
  static const AppVersion kThisBuild = fromResource(CORVANTA_VERSION_TEXT, CORVANTA_COMPANY_NAME,
                                                    CORVANTA_PRODUCT_NAME, CORVANTA_PRODUCT_NAME);
  return kThisBuild;
}
#endif

}  // namespace corvanta
