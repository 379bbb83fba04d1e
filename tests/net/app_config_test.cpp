#include <gtest/gtest.h>

#include <QUrl>

#include "core/app_config.h"

namespace corvanta {
namespace {

TEST(AppConfig, DefaultServerIsShownInUnicodeLetters) {
  const QUrl url(AppConfig::defaultBaseUrl());
  const QString unicodeHost = QStringLiteral("caisse.corvanta-beaut\u00E9.ma");
  EXPECT_EQ(QUrl::toAce(unicodeHost), url.host().toLatin1());

  EXPECT_EQ(AppConfig().baseUrl(), AppConfig::defaultBaseUrl());
  EXPECT_EQ(AppConfig::displayUrl(AppConfig::defaultBaseUrl() + "/x"),
            QStringLiteral("https://") + unicodeHost + QStringLiteral("/x"));
  EXPECT_EQ(AppConfig::displayUrl(QStringLiteral("http://10.0.0.5:8080")),
            QStringLiteral("http://10.0.0.5:8080"));
}

}  // namespace
}  // namespace corvanta
