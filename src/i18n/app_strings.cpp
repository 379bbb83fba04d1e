/*
 * Builds interface texts from one table compiled into the program. The table is listed once in
 * text_table.inc and expanded twice, here into rows of data and in the header into one accessor
 * per key, so a key and its method cannot drift apart. The first lookup turns the rows into three
 * hash maps that then stay unchanged; an AppStrings holds only its code and a pointer to one of
 * them. The composed texts fetch their fragments through the accessors and join them with values;
 * for Arabic, several wrap names and amounts in isolates so they keep their own order.
 */
#include "i18n/app_strings.h"

#include <array>

#include "i18n/bidi.h"

namespace corvanta {

namespace {

// Holds only pointers to static text, so the array needs no work at start-up. The initialiser is
// positional: the fields must keep the macro's order, and two languages swapped here would still
// compile.
struct Row {
  const char* key;
  const char16_t* french;
  const char16_t* english;
  const char16_t* arabic;
};

// The # operator turns the key's name into its text just as the header's accessor does, which is
// why the accessor's lookup matches. A key listed twice does not compile, because the header would
// define the same method twice.
constexpr Row kRows[] = {
#define CORVANTA_TEXT(key, french, english, arabic) {#key, french, english, arabic},
#include "i18n/text_table.inc"
#undef CORVANTA_TEXT
};

// The key list stands beside the maps because QHash keeps no order.
struct Table {
  QStringList keys;
  AppStrings::TextMap french;
  AppStrings::TextMap english;
  AppStrings::TextMap arabic;

  Table() {
    for (const Row& row : kRows) {
      const QString key = QString::fromLatin1(row.key);
      keys.append(key);
      french.insert(key, QString::fromUtf16(row.french));
      english.insert(key, QString::fromUtf16(row.english));
      arabic.insert(key, QString::fromUtf16(row.arabic));
    }
  }
};

const Table& builtInTable() {
  // Built once, on the first call, even when threads race for it. It must stay at one address,
  // since of() hands out pointers to its maps and every copy of an AppStrings keeps one.
  static const Table instance;
  return instance;
}

// QString::number writes plain digits without grouping in every language: 12345 stays "12345", in
// Arabic too.
QString counted(int64_t count, const QString& fragment) {
  return QString::number(count) + QLatin1Char(' ') + fragment;
}

}  // namespace

AppStrings AppStrings::of(const QString& code) {
  const Table& t = builtInTable();
  // The stored code comes from the matching literal, not from the argument, so languageCode() has
  // three possible values and the exact comparisons elsewhere can rely on it. "de" reaches the
  // last line and reports "fr".
  if (code == QLatin1String("ar")) return AppStrings(QStringLiteral("ar"), &t.arabic);
  if (code == QLatin1String("en")) return AppStrings(QStringLiteral("en"), &t.english);
  return AppStrings(QStringLiteral("fr"), &t.french);
}

const QStringList& AppStrings::keys() { return builtInTable().keys; }

QString AppStrings::_t(const QString& key) const {
  // An empty text in the table counts as found and is returned empty; it does not fall through to
  // French.
  if (const auto it = _texts->constFind(key); it != _texts->cend()) return *it;
  const TextMap& french = builtInTable().french;
  if (const auto it = french.constFind(key); it != french.cend()) return *it;
  return key;
}

QString AppStrings::checkoutNotice() const {
  return saleRecorded() + QStringLiteral(" · ") + salePending();
}

QString AppStrings::connectionBadge(bool isOnline, int64_t pendingCount) const {
  // Online, the pending count is left out even when it is above zero.
  if (isOnline) return online();
  return offline() + QStringLiteral(" • ") + QString::number(pendingCount);
}

QString AppStrings::cartHeading(int64_t itemCount) const {
  return cart() + QStringLiteral(" (") + QString::number(itemCount) + QLatin1Char(')');
}

QString AppStrings::checkoutButton(const QString& formattedTotal) const {
  // In Arabic the total becomes a left-to-right isolate; without it, digits and currency could be
  // reordered within the line.
  return checkout() + QStringLiteral(" • ") + amountInLine(formattedTotal, isRtl());
}

QString AppStrings::tableChip(int64_t tableId) const {
  return table() + QLatin1Char(' ') + QString::number(tableId);
}

QString AppStrings::optionsTitle(const QString& itemName) const {
  return options() + QStringLiteral(" · ") + itemName;
}

QString AppStrings::terminalIpLine(const QString& address) const {
  return terminalIpLabel() + QStringLiteral(": ") + address;
}

QString AppStrings::printerIpLine(const QString& address) const {
  return printerIpLabel() + QStringLiteral(": ") + address;
}

// One takes the singular: "1 prestation", "2 prestations".
QString AppStrings::articlesCount(int64_t count) const {
  return counted(count, count == 1 ? article() : articles());
}
QString AppStrings::talonsCount(int64_t count) const {
  return counted(count, count == 1 ? talon() : talons());
}
QString AppStrings::salonDifferencesLine(int64_t count, const QString& amount) const {
  // Only English drops the blank before the colon here, so Arabic has it; conflictLine gives that
  // blank to French alone.
  const QString colon =
      _languageCode == QLatin1String("en") ? QStringLiteral(": ") : QStringLiteral(" : ");
  return salonDifferences() + colon + QString::number(count) + QStringLiteral(" · ") + amount;
}
QString AppStrings::ordersCount(int64_t count) const {
  return counted(count, count == 1 ? oneOrder() : orders());
}
QString AppStrings::selectedSessionsCount(int64_t count) const {
  // The same fragment serves 1 and 5; the next two methods do likewise.
  return counted(count, selectedSessions());
}
QString AppStrings::closeSelectionDoneCount(int64_t count) const {
  return counted(count, closeSelectionDone());
}
QString AppStrings::printQueuePrintedCount(int64_t count) const {
  return counted(count, printQueuePrinted());
}

QString AppStrings::mergeDoneInto(const std::optional<QString>& reference) const {
  // An empty reference counts as none, which avoids a trailing blank.
  if (!reference || reference->isEmpty()) return mergeDone();
  return mergeDone() + QLatin1Char(' ') + *reference;
}

QString AppStrings::takenElsewhere(const QString& kind,
                                   const std::optional<QString>& terminalName) const {
  // These three kinds have a complete sentence of their own and ignore the till. Any other kind,
  // unknown ones included, gets the wording below.
  if (kind == QLatin1String("merged")) return saleMergedElsewhere();
  if (kind == QLatin1String("split")) return saleSplitElsewhere();
  if (kind == QLatin1String("cancelled")) return saleCancelledElsewhere();
  if (!terminalName || terminalName->trimmed().isEmpty()) return saleTakenElsewhere();
  // A till's name may be Latin or Arabic, so its first strong letter sets its direction, where an
  // amount is forced left to right.
  const QString name =
      isRtl() ? firstStrongIsolated(terminalName->trimmed()) : terminalName->trimmed();
  return saleTakenOn() + QLatin1Char(' ') + name + QLatin1Char('.');
}

QString AppStrings::conflictLine(const QString& kind, const std::optional<QString>& terminalName,
                                 bool collectedHere, const std::optional<QString>& salonTotal,
                                 const std::optional<QString>& takenHere,
                                 const std::optional<QString>& reason) const {
  // Every branch that joins the till's name tests this first, so no line ends on a dangling "on".
  const bool named = terminalName && !terminalName->trimmed().isEmpty();
  const QString till =
      !named ? QString()
             : (isRtl() ? firstStrongIsolated(terminalName->trimmed()) : terminalName->trimmed());
  // "Also" only when this till collected it too: a sale collected once elsewhere is not twice.
  const QString paidOn = collectedHere ? conflictPaidOn() : conflictCollectedOn();
  // The leading part. Payment and appointment kinds vary with both the till and collectedHere, a
  // split with the till only; the others have one wording each, and an unknown kind ends on
  // conflictTotal().
  QString what =
      kind == QLatin1String("paid_elsewhere")
          ? (named ? paidOn + QLatin1Char(' ') + till
                   : (collectedHere ? conflictPaidElsewhere() : conflictCollectedElsewhere()))
      : kind == QLatin1String("appointment")
          ? (named ? (collectedHere ? conflictAppointmentPaidOn()
                                    : conflictAppointmentCollectedOn()) +
                         QLatin1Char(' ') + till
                   : (collectedHere ? conflictAppointmentPaidElsewhere()
                                    : conflictAppointmentCollectedElsewhere()))
      : kind == QLatin1String("merged") ? conflictMerged()
      : kind == QLatin1String("split")
          ? (named ? conflictSplitFrom() + QLatin1Char(' ') + till : conflictSplitFromElsewhere())
      : kind == QLatin1String("cancelled")       ? conflictCancelled()
      : kind == QLatin1String("refused")         ? conflictRefused()
      : kind == QLatin1String("lines_paid_here") ? conflictLinesPaidHere()
                                                 : conflictTotal();
  QStringList parts{what};
  // The refusal wording has no place for the till, so it follows as its own part. For "refused", "
  // Caisse 2 ", collectedHere false and both sums "80,00 MAD", the parts are conflictRefused(),
  // conflictCollectedOn() with "Caisse 2", and the salon total; the sum taken here is dropped.
  if (kind == QLatin1String("refused") && named) parts << paidOn + QLatin1Char(' ') + till;
  if (salonTotal)
    parts << conflictSalonTotal() + QLatin1Char(' ') + amountInLine(*salonTotal, isRtl());
  if (takenHere && collectedHere)
    parts << conflictTakenHere() + QLatin1Char(' ') + amountInLine(*takenHere, isRtl());
  if (reason && !reason->trimmed().isEmpty()) {
    parts << (isRtl() ? firstStrongIsolated(reason->trimmed()) : reason->trimmed());
  }
  return conflictWithSalon() +
         (languageCode() == QLatin1String("fr") ? QStringLiteral(" : ") : QStringLiteral(": ")) +
         parts.join(QStringLiteral(" · "));
}

QString AppStrings::splitOffCancelled(const QString& splitReference, const QString& sourceReference,
                                      const std::optional<QString>& terminalName) const {
  // References are isolated as well as names: one made of digits alone, such as "0012", has no
  // strong letter, and its isolate then reads left to right.
  const auto shown = [this](const QString& t) { return isRtl() ? firstStrongIsolated(t) : t; };
  QString text = splitOffCancelledSale() + QLatin1Char(' ') + shown(splitReference) +
                 QLatin1Char(' ') + splitOffCancelledBySalon() + QLatin1Char(' ') +
                 shown(sourceReference);
  if (terminalName && !terminalName->trimmed().isEmpty())
    text += QLatin1Char(' ') + onTill() + QLatin1Char(' ') + shown(terminalName->trimmed());
  return text + QLatin1Char('.');
}

QString AppStrings::printQueueReceiptsLine(bool enabled) const {
  return printQueueReceipts() + QStringLiteral(" : ") +
         (enabled ? printQueueReceiptsOn() : printQueueReceiptsOff());
}

}  // namespace corvanta
