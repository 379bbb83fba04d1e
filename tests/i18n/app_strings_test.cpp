/*
 * Checks the interface texts in French, Arabic and English through the set that AppStrings::of
 * picks for a code. Several tests walk the shared key list and read each text with _t, so a new
 * key is covered as soon as it is listed; the last one goes through the methods that join a text
 * with a number or a name. A key without a text reads as the key itself, which is what lets the
 * walk notice a gap.
 */
#include "i18n/app_strings.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "core/money.h"

namespace corvanta {
namespace {

TEST(AppStrings, UnknownCodesGiveFrenchLeftToRight) {
  // Matching is exact: upper case, a region suffix as in ar_MA or a trailing space is enough to
  // fall back to French.
  for (const char* code : {"fr", "FR", "de", "", "ar_MA", "en "}) {
    const AppStrings s = AppStrings::of(QString::fromLatin1(code));
    EXPECT_EQ(s.languageCode(), "fr") << code;
    EXPECT_FALSE(s.isRtl()) << code;
    EXPECT_EQ(s.saleRecorded(), QStringLiteral("Vente enregistrée")) << code;
  }
  EXPECT_TRUE(AppStrings::of("ar").isRtl());
  EXPECT_EQ(AppStrings::of("ar").languageCode(), "ar");
  EXPECT_FALSE(AppStrings::of("en").isRtl());
  EXPECT_EQ(AppStrings::of("en").saleRecorded(), "Sale recorded");
  EXPECT_EQ(AppStrings::of("ar").saleRecorded(), QStringLiteral("تم تسجيل البيع"));
}

TEST(AppStrings, AKeyOutsideTheTableReadsAsItself) {
  for (const char* code : {"fr", "ar", "en"}) {
    const AppStrings s = AppStrings::of(QString::fromLatin1(code));
    EXPECT_EQ(s._t("nope"), "nope");
    EXPECT_EQ(s._t(""), "");
    EXPECT_EQ(s._t("appTitle"), "Lumivo");
    EXPECT_EQ(s.appTitle(), "Lumivo");
  }
}

TEST(AppStrings, EveryKeyHasItsOwnTextInEveryLanguage) {
  const QStringList& keys = AppStrings::keys();
  // The listed keys plus the ticket preview's two.
  EXPECT_EQ(keys.size(), 250);
  // A set drops repeats, so its size falls short of the list's when a key is listed twice.
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key twice";
  EXPECT_EQ(keys.first(), "appTitle");
  // Index 247 is the 248th key; the two that follow it are the preview's.
  EXPECT_EQ(keys.at(247), "updateCurrentVersion");
  for (const char* code : {"fr", "ar", "en"}) {
    const AppStrings s = AppStrings::of(QString::fromLatin1(code));
    for (const QString& key : keys) {
      const QString text = s._t(key);
      EXPECT_FALSE(text.trimmed().isEmpty()) << code << " " << key.toStdString();
      // A text equal to its key is how a missing entry shows up, since _t hands back the key it
      // can't find.
      EXPECT_NE(text, key) << code << " " << key.toStdString();
      EXPECT_FALSE(text.contains('\n')) << code << " " << key.toStdString();
    }
  }
}

TEST(AppStrings, ArabicTextsUseNoLatinLettersBeyondCodesAndBrands) {
  static const QRegularExpression allowed(
      QStringLiteral("\\b(Lumivo|PIN|USB|Bluetooth|Wi-Fi|Windows|APK)\\b"));
  // Plain letters plus the accented ones from U+00C0 to U+024F, so a stray French word is caught
  // too.
  static const QRegularExpression latin(QStringLiteral("[A-Za-z\\x{00C0}-\\x{024F}]"));
  static const QRegularExpression arabicLetter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  const AppStrings ar = AppStrings::of("ar");
  const AppStrings fr = AppStrings::of("fr");
  for (const QString& key : AppStrings::keys()) {
    QString text = ar._t(key);
    // Works on a copy, because remove() changes the string it is called on. A text of nothing but
    // allowed words is let off the need for an Arabic letter.
    const bool onlyCodes = QString(text).remove(allowed).trimmed().isEmpty();
    EXPECT_TRUE(onlyCodes || text.contains(arabicLetter)) << key.toStdString();
    text.remove(allowed);
    EXPECT_FALSE(text.contains(latin)) << key.toStdString() << ": " << ar._t(key).toStdString();
    // Copied French would also pass the letter check when it is only codes: keep it honest.
    if (!onlyCodes) {
      EXPECT_NE(ar._t(key), fr._t(key)) << key.toStdString();
    }
  }
}

TEST(AppStrings, FrenchUsesTypographicApostrophesAndEllipses) {
  const AppStrings fr = AppStrings::of("fr");
  for (const QString& key : AppStrings::keys()) {
    // The one quoted hint keeps the apostrophe it was given.
    if (key == "ticketNumberingHint") continue;
    // French must use ’ and the single character …, so the straight forms are what this looks for.
    EXPECT_FALSE(fr._t(key).contains('\'')) << key.toStdString();
    EXPECT_FALSE(fr._t(key).contains("...")) << key.toStdString();
  }
}

TEST(AppStrings, JoinedTextsKeepTheirSeparators) {
  const AppStrings fr = AppStrings::of("fr");
  // Formatted by Money itself, so the button's case tests only the joining and holds whatever the
  // money format is.
  const QString total = Money::format(1234567, "MAD");
  // The offline badge shows its count even at 0, the online one drops it, and a merge without a
  // name ends with no trailing space.
  const struct {
    QString got;
    QString want;
  } cases[] = {
      {fr.checkoutNotice(), QStringLiteral("Vente enregistrée · vente en file d’attente")},
      {fr.connectionBadge(false, 3), QStringLiteral("Hors ligne • 3")},
      {fr.connectionBadge(false, 0), QStringLiteral("Hors ligne • 0")},
      {fr.connectionBadge(true, 3), QStringLiteral("En ligne")},
      {fr.cartHeading(2), QStringLiteral("Panier (2)")},
      {fr.checkoutButton(total), QStringLiteral("Encaisser • ") + total},
      {fr.tableChip(12), QStringLiteral("Cabine 12")},
      {fr.optionsTitle("Brushing"), QStringLiteral("Options · Brushing")},
      {fr.terminalIpLine("192.168.1.20"), QStringLiteral("Caisse: 192.168.1.20")},
      {fr.printerIpLine("192.168.1.50"), QStringLiteral("Imprimante: 192.168.1.50")},
      {fr.articlesCount(3), QStringLiteral("3 prestations")},
      {fr.talonsCount(2), QStringLiteral("2 Talons")},
      {fr.selectedSessionsCount(4), QStringLiteral("4 sélectionnée(s)")},
      {fr.closeSelectionDoneCount(2), QStringLiteral("2 session(s) fermée(s).")},
      {fr.printQueuePrintedCount(5), QStringLiteral("5 ticket(s) imprimé(s)")},
      {fr.mergeDoneInto(QStringLiteral("S-12")), QStringLiteral("Sessions fusionnées dans S-12")},
      {fr.mergeDoneInto(std::nullopt), QStringLiteral("Sessions fusionnées dans")},
      {fr.printQueueReceiptsLine(true), QStringLiteral("Reçus : activés")},
      {fr.printQueueReceiptsLine(false), QStringLiteral("Reçus : désactivés")},
      {AppStrings::of("en").cartHeading(1), QStringLiteral("Cart (1)")},
      {AppStrings::of("ar").connectionBadge(false, 7), QStringLiteral("غير متصل • 7")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace corvanta
