/*
 * Checks the texts of the updates screen: which set a language code selects, how the urgent notice
 * puts its seconds into each language, and how a version is embedded in running text. The French
 * set is one shared object handed out by reference, and the installed-version text has to agree
 * with AppStrings.
 */
#include "i18n/update_labels.h"

#include <gtest/gtest.h>

#include "i18n/app_strings.h"

namespace corvanta {
namespace {

TEST(UpdateLabels, OneSetPerInterfaceLanguage) {
  EXPECT_EQ(UpdateLabels::forLanguage("ar").languageCode, "ar");
  EXPECT_EQ(UpdateLabels::forLanguage("ar").title, QStringLiteral("التحديثات"));
  EXPECT_EQ(UpdateLabels::forLanguage("en").title, "Updates");
  EXPECT_EQ(UpdateLabels::forLanguage("en").whatsNew, QStringLiteral("What’s new"));
  for (const char* code : {"fr", "de", ""}) {
    const UpdateLabels& labels = UpdateLabels::forLanguage(QString::fromLatin1(code));
    // Compares addresses, not contents: an unknown or empty code must yield the shared French set
    // itself.
    EXPECT_EQ(&labels, &UpdateLabels::french()) << code;
    EXPECT_EQ(labels.languageCode, "fr");
    EXPECT_EQ(labels.checking, QStringLiteral("Vérification des mises à jour…"));
  }
  // The settings entry's subtitle and the updates screen say the same thing.
  for (const char* code : {"fr", "ar", "en"}) {
    EXPECT_EQ(UpdateLabels::forLanguage(code).installedVersion,
              AppStrings::of(code).updateCurrentVersion());
  }
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

TEST(UpdateLabels, UrgentTextsFollowTheLanguage) {
  // The same 30 has to appear inside each language's own sentence, with that language's sign for
  // seconds.
  EXPECT_EQ(
      UpdateLabels::french().urgentBody(30),
      QStringLiteral("Mise à jour urgente dans 30 s. Vous pouvez terminer l’opération en cours."));
  EXPECT_EQ(UpdateLabels::english().urgentBody(30),
            "Urgent update in 30 s. You can finish the current operation.");
  EXPECT_EQ(UpdateLabels::arabic().urgentBody(30),
            QStringLiteral("تحديث عاجل خلال 30 ث. يمكنك إكمال العملية الجارية."));
  EXPECT_EQ(UpdateLabels::french().urgentTitle(), QStringLiteral("Mise à jour urgente"));
  EXPECT_EQ(UpdateLabels::english().urgentTitle(), "Urgent update");
  EXPECT_EQ(UpdateLabels::arabic().urgentTitle(), QStringLiteral("تحديث عاجل"));
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

TEST(UpdateLabels, VersionsInsideArabicTextStayLeftToRight) {
  EXPECT_EQ(UpdateLabels::french().embedded("1.4.2+37"), "1.4.2+37");
  // U+2066 opens a left-to-right isolate and U+2069 closes it; without them the right-to-left text
  // around could reorder the parts of 1.4.2+37.
  EXPECT_EQ(UpdateLabels::arabic().embedded("1.4.2+37"),
            QChar(0x2066) + QStringLiteral("1.4.2+37") + QChar(0x2069));
}

}  // namespace
}  // namespace corvanta
