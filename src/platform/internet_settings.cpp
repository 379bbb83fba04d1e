#include "platform/internet_settings.h"

#include <QRegularExpression>

namespace corvanta {

std::optional<QString> regQueryValue(const QString& output, const QString& name) {
  // The name goes into the pattern as it stands: callers pass fixed value names.
  const QRegularExpression line(name + QStringLiteral("\\s+REG_\\w+\\s+(.+)$"));
  const QStringList lines = output.split(QRegularExpression(QStringLiteral("\\r?\\n")));
  for (const QString& text : lines) {
    const QRegularExpressionMatch match = line.match(text);
    if (match.hasMatch()) return match.captured(1).trimmed();
  }
  return std::nullopt;
}

#ifndef Q_OS_WIN
std::unique_ptr<InternetSettings> systemInternetSettings() { return nullptr; }
#endif

}  // namespace corvanta
