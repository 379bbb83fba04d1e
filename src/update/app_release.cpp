/*
 * Reads a release from JSON, fills in defaults for what is absent, and writes it back under the
 * same member names, so a saved release can be read again. The build number may come from the
 * version text or from its own member.
 */
#include "update/app_release.h"

#include <QStringList>

#include "core/json_read.h"

namespace corvanta {

// " v1.4.2+37 " becomes "1.4.2+37". Trimming comes first, since a leading blank would hide the
// "v".
QString AppRelease::_cleanVersion(const QString& text) {
  QString clean = text.trimmed();
  if (clean.startsWith(QLatin1Char('v')) || clean.startsWith(QLatin1Char('V'))) clean.remove(0, 1);
  return clean;
}

AppRelease AppRelease::fromJson(const Json& map) {
  const JsonFields fields(map, "release");
  AppRelease release;
  QString versionText;
  if (const Json* v = fields.find("version")) {
    // A version that is not a JSON string is taken as its JSON text, so the number 2.1 reads as
    // "2.1".
    versionText = v->is_string() ? fromUtf8(v->get_ref<const std::string&>()) : fromUtf8(v->dump());
  }
  const QStringList parts = _cleanVersion(versionText).split(QLatin1Char('+'));
  release.version = parts.value(0);
  if (parts.size() >= 2) {
    bool ok = false;
    const qlonglong build = parts[1].toLongLong(&ok, 10);
    // A suffix that is no number, as in "1.4.2+beta", counts as build 0.
    release.buildNumber = ok ? build : 0;
  }
  // Read after the version text, so this member wins over a "+37" suffix.
  if (const std::optional<int64_t> build = fields.truncated("build_number")) {
    release.buildNumber = *build;
  }
  release.application = fields.text("application").value_or(QString());
  release.platform = fields.text("platform").value_or(QString());
  release.url = fields.text("url").value_or(QString());
  release.sha256 = fields.text("sha256").value_or(QString());
  release.mandatory = fields.flag("mandatory").value_or(true);
  release.urgent = fields.flag("urgent").value_or(false);
  release.urgentCountdownSeconds = fields.truncated("urgent_countdown_seconds").value_or(60);
  release.notes = fields.text("notes");
  release.size = fields.truncated("size").value_or(0);
  release.publishedAt = fields.text("published_at");
  return release;
}

Json AppRelease::toJson() const {
  // Twelve is the count of members set below.
  Json json = objectWithRoom(12);
  json["application"] = utf8(application);
  json["platform"] = utf8(platform);
  json["version"] = utf8(version);
  json["build_number"] = buildNumber;
  json["url"] = utf8(url);
  json["sha256"] = utf8(sha256);
  json["mandatory"] = mandatory;
  json["urgent"] = urgent;
  json["urgent_countdown_seconds"] = urgentCountdownSeconds;
  json["notes"] = jsonOrNull(notes);
  json["size"] = size;
  json["published_at"] = jsonOrNull(publishedAt);
  return json;
}

QString AppRelease::displayVersion() const {
  // Zero and negative builds are left out of the text.
  if (buildNumber < 1) return version;
  return version + QLatin1Char('+') + QString::number(buildNumber);
}

// Lower case lets a digest given in capitals match one written in lower-case hex.
QString AppRelease::expectedDigest() const { return sha256.trimmed().toLower(); }

}  // namespace corvanta
