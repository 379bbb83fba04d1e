#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace corvanta {

// The interface texts of one language: "fr", "ar" or "en". Immutable and cheap to copy; its
// texts are shared with the built-in table. A language change makes a new one.
class AppStrings {
 public:
  using TextMap = QHash<QString, QString>;

  // The table of that exact code; any other code ("FR", "de", "") gives French.
  static AppStrings of(const QString& code);
  // Every key of the table, in table order.
  static const QStringList& keys();

  const QString& languageCode() const { return _languageCode; }
  bool isRtl() const { return _languageCode == QLatin1String("ar"); }

  // The key's text in this language, else in French, else the key itself.
  QString _t(const QString& key) const;

  // One accessor per key: strings.saleRecorded(), strings.connectionProblem(), ...
#define CORVANTA_TEXT(key, french, english, arabic) \
  QString key() const { return _t(QStringLiteral(#key)); }
#include "i18n/text_table.inc"
#undef CORVANTA_TEXT

  // Texts joined with values; the separators are part of the texts.
  // "Vente enregistrée · vente en file d’attente"
  QString checkoutNotice() const;
  // "En ligne" when online, else "Hors ligne • 3" with the pending outbox count.
  QString connectionBadge(bool isOnline, int64_t pendingCount) const;
  // "Panier (2)"
  QString cartHeading(int64_t itemCount) const;
  // "Encaisser • 12 345,67 MAD "
  QString checkoutButton(const QString& formattedTotal) const;
  // "Cabine 12", for a table without a name.
  QString tableChip(int64_t tableId) const;
  // "Options · Brushing"
  QString optionsTitle(const QString& itemName) const;
  // "Caisse: 192.168.1.20" and "Imprimante: 192.168.1.50"
  QString terminalIpLine(const QString& address) const;
  QString printerIpLine(const QString& address) const;
  // A count before its fragment, one blank between: "3 prestations".
  QString articlesCount(int64_t count) const;
  QString talonsCount(int64_t count) const;
  // "Écarts avec le salon : 1 · 200,00 MAD" (English without the blank before the colon).
  QString salonDifferencesLine(int64_t count, const QString& amount) const;
  QString ordersCount(int64_t count) const;
  QString selectedSessionsCount(int64_t count) const;
  QString closeSelectionDoneCount(int64_t count) const;
  QString printQueuePrintedCount(int64_t count) const;
  // "Sessions fusionnées dans S-12", or the text alone without a reference.
  QString mergeDoneInto(const std::optional<QString>& reference) const;
  // "Cette vente a déjà été encaissée sur Caisse 2." for `kind` "paid_elsewhere", "merged",
  // "split" or "cancelled", the till named when known.
  QString takenElsewhere(const QString& kind, const std::optional<QString>& terminalName) const;
  // "⚠ Écart avec le salon : encaissée aussi sur Caisse 2 · salon 200,00 MAD · encaissé ici
  // 200,00 MAD · <the salon's reason>", amounts already formatted; `kind` as in the conflict.
  // Without `collectedHere` (this till took no payment of it) the sale is "encaissée sur
  // Caisse 2", and nothing is said taken here.
  QString conflictLine(const QString& kind, const std::optional<QString>& terminalName,
                       bool collectedHere, const std::optional<QString>& salonTotal,
                       const std::optional<QString>& takenHere,
                       const std::optional<QString>& reason) const;
  // "La vente 0012 séparée ici a été annulée par le salon : ses lignes ont été encaissées avec
  // la vente 0011 sur Caisse 1."; the till left out when unknown.
  QString splitOffCancelled(const QString& splitReference, const QString& sourceReference,
                            const std::optional<QString>& terminalName) const;
  // "Reçus : activés"
  QString printQueueReceiptsLine(bool enabled) const;

 private:
  AppStrings(QString languageCode, const TextMap* texts)
      : _languageCode(std::move(languageCode)), _texts(texts) {}

  QString _languageCode;
  const TextMap* _texts;  // owned by the built-in table, never freed
};

}  // namespace corvanta
