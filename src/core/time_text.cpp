/*
 * Converts times between QDateTime, whole Unix seconds and ISO text; parsing reports unreadable
 * text as nullopt.
 */
#include "core/time_text.h"

namespace corvanta {

int64_t toUnixSeconds(const QDateTime& time) {
  // Integer division truncates toward zero, which is what a time before 1970 needs.
  return time.toMSecsSinceEpoch() / 1000;
}

QDateTime fromUnixSeconds(int64_t seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QString utcIsoText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIsoTime(const QString& text) {
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  // Index 10 is the place right after "yyyy-MM-dd", so "2024-05-01 10:15" is retried as
  // "2024-05-01T10:15"; the size check keeps at() in range.
  if (!parsed.isValid() && text.size() > 10 && text.at(10) == u' ') {
    QString withT = text;
    withT[10] = u'T';
    parsed = QDateTime::fromString(withT, Qt::ISODateWithMs);
  }
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

}  // namespace corvanta
