#include <gtest/gtest.h>

#include <QUrl>

#include "core/app_config.h"

namespace corvanta {
namespace {

TEST(AppConfig, BuiltInServerIsShownInUnicodeLetters) {
  const QUrl url(AppConfig::builtInBaseUrl());
  const QString unicodeHost = QStringLiteral("caisse.corvanta-beaut\u00E9.ma");
  EXPECT_EQ(QUrl::toAce(unicodeHost), url.host().toLatin1());

  EXPECT_EQ(AppConfig::displayUrl(AppConfig::builtInBaseUrl() + "/x"),
            QStringLiteral("https://") + unicodeHost + QStringLiteral("/x"));
  EXPECT_EQ(AppConfig::displayUrl(QStringLiteral("http://127.0.0.1:8080")),
            QStringLiteral("http://127.0.0.1:8080"));
}

// The test main points the process at a closed loopback port: a till made without a server of
// its own sends nothing off the machine.
TEST(AppConfig, TestsDefaultToThisMachine) {
  EXPECT_EQ(AppConfig().baseUrl(), AppConfig::defaultBaseUrl());
  EXPECT_EQ(QUrl(AppConfig::defaultBaseUrl()).host(), QStringLiteral("127.0.0.1"));
  EXPECT_NE(AppConfig::defaultBaseUrl(), AppConfig::builtInBaseUrl());
}

}  // namespace
}  // namespace corvanta
