#pragma once

#include <QString>

namespace corvanta {

// The one phone-number form used for customer keys and every comparison: ASCII digits only,
// a leading "00" dropped, then a leading national "0" replaced by the country prefix "212".
QString normalizePhone(const QString& text);

// True when the normalised number has at least the twelve digits of a full Moroccan number.
bool isCompletePhone(const QString& text);

}  // namespace corvanta
