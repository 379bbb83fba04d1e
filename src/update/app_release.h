#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/errors.h"
#include "core/json_text.h"

namespace corvanta {

// A failure of the update store whose message is shown as it stands.
class UpdateException : public Error {
 public:
  explicit UpdateException(const QString& message) : Error(message) {}
};

inline const QString kShaMismatch = QStringLiteral("SHA-256 mismatch");
inline const QString kEmptyUpdateResponse = QStringLiteral("Empty update response");
inline const QString kLowDiskSpace = QStringLiteral("Not enough free disk space");

// One release of the feed, also kept in the sidecar of its download.
struct AppRelease {
  QString application;
  QString platform;
  QString version;
  int64_t buildNumber = 0;
  QString url;
  QString sha256;
  bool mandatory = true;
  bool urgent = false;
  int64_t urgentCountdownSeconds = 60;
  std::optional<QString> notes;
  int64_t size = 0;
  std::optional<QString> publishedAt;

  // Throws InvalidDataException for a member of the wrong type.
  static AppRelease fromJson(const Json& map);
  Json toJson() const;
  // "1.4.2+37", or the version alone without a build.
  QString displayVersion() const;
  // The digest the installer must have: trimmed, lower case; empty when the feed gave none.
  QString expectedDigest() const;

  // Blanks trimmed, then one leading "v" or "V" removed.
  static QString _cleanVersion(const QString& text);
};

// The running program's version and build (0 when there is none).
struct InstalledVersion {
  QString version;
  int64_t build = 0;
};

// An installer on disk and the release it belongs to; `size` is 0 when known only by its name.
struct DownloadedArtifact {
  AppRelease release;
  QString file;
  int64_t size = 0;
};

}  // namespace corvanta
