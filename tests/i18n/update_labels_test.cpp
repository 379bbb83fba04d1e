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
