// A release of the update feed, a download's sidecar and the terminal's update settings, as the
// server or the disk may give them: read or refused with an InvalidDataException, never more.
#include "fuzz_support.h"
#include "update/update_policy.h"
#include "update/update_service.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = fuzz::bytes(data, size);
  const QString folder = fuzz::scratchFolder().path() + QStringLiteral("/updates");
  // One service for the run: each one owns an HTTP client.
  static UpdateService updates(
      QStringLiteral("http://127.0.0.1:9"),
      UpdateEnvironment{QStringLiteral("1.2.0+5"), {}, folder, std::nullopt});
  (void)UpdateService::_parts(fuzz::text(data, size));

  // The sidecar of an installer that exists.
  QDir().mkpath(folder);
  const QString file = folder + QStringLiteral("/lumivo-1.0.exe");
  {
    QFile installer(file);
    installer.open(QIODevice::WriteOnly);
    QFile sidecar(file + QStringLiteral(".json"));
    sidecar.open(QIODevice::WriteOnly);
    sidecar.write(bytes);
  }
  if (const auto artifact = updates._artifactFromSidecar(file + QStringLiteral(".json"))) {
    if (artifact->file != file) std::abort();
  }

  const std::optional<Json> json = parseJson(fuzz::text(data, size));
  if (!json || !json->is_object()) return 0;
  try {
    const AppRelease release = AppRelease::fromJson(*json);
    // What it writes reads back.
    const AppRelease again = AppRelease::fromJson(release.toJson());
    if (again.buildNumber != release.buildNumber || again.sha256 != release.sha256) std::abort();
    (void)UpdateService::isNewer(release, updates.currentVersion());
    (void)updates.artifactFile(release);
  } catch (const InvalidDataException&) {
  }
  try {
    (void)UpdatePolicy::fromSettings(*json).isWithinWindow();
  } catch (const InvalidDataException&) {
  }
  return 0;
}
