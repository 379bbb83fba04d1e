#pragma once

#include <QString>
#include <cstdint>

namespace corvanta {

// The corner of the window where the update banner sits.
enum class UpdateBannerPosition { topLeft };

// What the updater needs to know about the application it updates.
struct UpdateAppConfig {
  QString appId;
  QString filePrefix;
  UpdateBannerPosition bannerPosition;
  uint32_t bannerColor;  // ARGB
};

// The one configuration of this till: the feed path and the installer names use "lumivo".
inline const UpdateAppConfig& updateAppConfig() {
  static const UpdateAppConfig config{QStringLiteral("lumivo"), QStringLiteral("lumivo"),
                                      UpdateBannerPosition::topLeft, 0xFF3E2A33u};
  return config;
}

}  // namespace corvanta
