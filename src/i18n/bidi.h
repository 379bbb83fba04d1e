#pragma once

#include <QChar>
#include <QString>

namespace corvanta {

// Text set inside a line of the other direction keeps its own order: laid out by its first
// strong letter (a name, a count, "80,00 MAD" in an Arabic sentence).
inline QString firstStrongIsolated(const QString& text) {
  return QChar(0x2068) + text + QChar(0x2069);
}

// Text that always reads left to right (an amount, an address, "2 x Shampoo") inside a
// right-to-left line.
inline QString leftToRightIsolated(const QString& text) {
  return QChar(0x2066) + text + QChar(0x2069);
}

// Every amount set in a line of text goes through here: in a right-to-left line it is one
// left-to-right isolate, so its sign, digits and currency read as written and stay together
// ("200.00 MAD", "+50.00 MAD"); a left-to-right line takes it as it is.
inline QString amountInLine(const QString& amount, bool rightToLeft) {
  return rightToLeft && !amount.isEmpty() ? leftToRightIsolated(amount) : amount;
}

}  // namespace corvanta
