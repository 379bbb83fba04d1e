#include "core/phone.h"

namespace corvanta {

namespace {

constexpr char16_t kCountryPrefix[] = u"212";
constexpr qsizetype kCompleteDigits = 12;

}  // namespace

QString normalizePhone(const QString& text) {
  QString digits;
  digits.reserve(text.size());
  // Only ASCII digits count: digits of other scripts would not match the server's keys.
  for (const QChar c : text) {
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  if (digits.isEmpty()) return digits;
  if (digits.startsWith(QLatin1String("00"))) digits.remove(0, 2);
  if (digits.startsWith(u'0')) digits.replace(0, 1, QString::fromUtf16(kCountryPrefix));
  return digits;
}

bool isCompletePhone(const QString& text) { return normalizePhone(text).size() >= kCompleteDigits; }

}  // namespace corvanta
