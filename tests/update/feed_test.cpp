/*
 * Drives UpdateService against a fake web server and checks what it makes of the answers: a
 * release, nothing, or an exception. Tests that need a certain answer register it first, run the
 * asynchronous call to its end with runTask and then look at the result or the recorded requests.
 * AppRelease parsing and version comparison are also tested directly, without the server.
 */
#include "update_fixture.h"

namespace corvanta::test {
namespace {

using Feed = UpdateFixture;

TEST_F(Feed, AsksTheFixedAddressWithoutCacheAndReadsNothingPublishedAs404) {
  UpdateService updates = service();
  EXPECT_FALSE(runTask(updates.check()).has_value());
  EXPECT_TRUE(runTask(updates.history()).isEmpty());
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].target, kFeedPath.toLatin1());
  EXPECT_EQ(server.requests()[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(server.requests()[1].target, kReleasesPath.toLatin1());
  EXPECT_EQ(server.requests()[1].header("Cache-Control"), "no-cache");
  // One trailing slash goes; a second one stays.
  EXPECT_EQ(UpdateService("http://127.0.0.1/")._base(), "http://127.0.0.1");
  EXPECT_EQ(UpdateService("http://127.0.0.1//")._base(), "http://127.0.0.1/");
}

TEST_F(Feed, ReadsAReleaseWithItsDefaults) {
  // The leading v is dropped and the text after the plus becomes the build number, 15.
  server.once("GET", kFeedPath, FakeResponse::json({{"version", "v2.0.1+15"}}));
  const std::optional<AppRelease> release = runTask(service().check());
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "2.0.1");
  EXPECT_EQ(release->buildNumber, 15);
  EXPECT_EQ(release->url, "");
  EXPECT_EQ(release->sha256, "");
  EXPECT_TRUE(release->mandatory);
  EXPECT_FALSE(release->urgent);
  EXPECT_EQ(release->urgentCountdownSeconds, 60);
  EXPECT_FALSE(release->notes);
  EXPECT_EQ(release->size, 0);
  EXPECT_FALSE(release->publishedAt);
  EXPECT_EQ(release->displayVersion(), "2.0.1+15");

  // An explicit build_number wins over the suffix, 16 over 15.
  EXPECT_EQ(AppRelease::fromJson({{"version", "2.0.1+15"}, {"build_number", 16}}).buildNumber, 16);
  // A suffix that is no number counts as build 0, and a build of 0 or below is left out of the
  // displayed version.
  EXPECT_EQ(AppRelease::fromJson({{"version", "2.0.1+rc"}}).buildNumber, 0);
  EXPECT_EQ(AppRelease::fromJson({{"version", " V1.0.0 "}}).displayVersion(), "1.0.0");
  // A fraction is cut, not rounded: 7.9 gives 7.
  EXPECT_EQ(AppRelease::fromJson({{"version", "1.0"}, {"build_number", 7.9}}).buildNumber, 7);
  EXPECT_EQ(AppRelease::fromJson({{"version", "1.0"}, {"build_number", -5}}).displayVersion(),
            "1.0");
}

TEST_F(Feed, WritesItsReleaseBackInOrder) {
  Json json = {{"application", "lumivo"},
               {"platform", "windows"},
               {"version", "1.4.2+37"},
               {"url", "https://127.0.0.1/x.exe"},
               {"sha256", "AB"},
               {"urgent", true},
               {"notes", "n"},
               {"size", 10}};
  const AppRelease release = AppRelease::fromJson(json);
  // Compared as text, so the member order counts as well as the values. The version was split into
  // 1.4.2 and 37, and members absent from the input appear with their defaults.
  EXPECT_EQ(release.toJson().dump(),
            R"({"application":"lumivo","platform":"windows","version":"1.4.2","build_number":37,)"
            R"("url":"https://127.0.0.1/x.exe","sha256":"AB","mandatory":true,"urgent":true,)"
            R"("urgent_countdown_seconds":60,"notes":"n","size":10,"published_at":null})");
  EXPECT_EQ(AppRelease::fromJson(release.toJson()).displayVersion(), "1.4.2+37");
}

TEST_F(Feed, BadMembersFailTheReadAndOddFeedsGiveNothing) {
  // Texts are not converted to booleans or numbers, and 1e30 is beyond a 64-bit integer, whose
  // limit is about 9.2e18.
  for (const Json& bad :
       {Json{{"version", "1"}, {"mandatory", "true"}},
        Json{{"version", "1"}, {"build_number", "16"}},
        Json{{"version", "1"}, {"build_number", 1e30}}, Json{{"version", "1"}, {"size", 1e30}},
        Json{{"version", "1"}, {"url", 5}}}) {
    EXPECT_THROW(AppRelease::fromJson(bad), InvalidDataException) << bad.dump();
  }
  EXPECT_EQ(AppRelease::fromJson({{"version", "1"}, {"size", -1}}).size, -1);

  // A number as the version is no current release, but reads in the history.
  server.on("GET", kFeedPath, FakeResponse::json({{"version", 3}}));
  // Only the object among the three entries is read; the number and the text are skipped.
  server.on("GET", kReleasesPath,
            FakeResponse::json({{"releases", Json::array({1, {{"version", 3}}, "x"})}}));
  UpdateService updates = service();
  EXPECT_FALSE(runTask(updates.check()));
  const QList<AppRelease> releases = runTask(updates.history());
  ASSERT_EQ(releases.size(), 1);
  EXPECT_EQ(releases[0].version, "3");

  // The one-time answers go ahead of the standing ones, whose history would still give one
  // release.
  for (const QByteArray& body : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("")}) {
    FakeResponse answer;
    answer.body = body;
    server.once("GET", kFeedPath, answer);
    server.once("GET", kReleasesPath, answer);
    EXPECT_FALSE(runTask(updates.check())) << body.constData();
    EXPECT_TRUE(runTask(updates.history()).isEmpty());
  }
  server.once("GET", kReleasesPath, FakeResponse::json({{"releases", "x"}}));
  EXPECT_THROW(runTask(updates.history()), InvalidDataException);
  // One bad member fails the whole history, while an entry that is no object is merely skipped.
  server.once("GET", kReleasesPath,
              FakeResponse::json({{"releases", Json::array({{{"version", "1"}, {"urgent", 1}}})}}));
  EXPECT_THROW(runTask(updates.history()), InvalidDataException);
  // Unlike an address with nothing published, a server failure must reach the caller.
  server.once("GET", kFeedPath, FakeResponse::json({{"message", "boom"}}, 500));
  EXPECT_THROW(runTask(updates.check()), ApiException);
}

TEST_F(Feed, RefusesAddressesThatAreNotTheWeb) {
  for (const char* base : {"file:///etc", "data:text/plain,x", "qrc:/x", "ftp://127.0.0.1/", ""}) {
    UpdateService updates((QString::fromLatin1(base)), environment());
    EXPECT_THROW(runTask(updates.check()), ApiException) << base;
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Feed, ComparesVersionsPartByPart) {
  struct Case {
    const char* release;
    int64_t build;
    const char* installed;
    int64_t installedBuild;
    bool newer;
  };
  // The build decides only between equal versions, and only when the installed build is known: 6
  // beats 5 but not 0. Parts compare as numbers, so 1.10 is above 1.9, and a missing part counts
  // as zero.
  for (const Case& c : {Case{"1.2.0", 0, "1.2", 5, false}, Case{"1.2", 6, "1.2", 5, true},
                        Case{"1.2", 6, "1.2", 0, false}, Case{"1.3", 0, "1.2", 99, true},
                        Case{"1.10", 0, "1.9", 0, true}, Case{"1.2", 5, "1.2", 5, false},
                        Case{"1.2.3-beta", 0, "1.2.3", 0, false}}) {
    AppRelease release;
    release.version = c.release;
    release.buildNumber = c.build;
    EXPECT_EQ(UpdateService::isNewer(release, {c.installed, c.installedBuild}), c.newer)
        << c.release << " vs " << c.installed;
  }
  EXPECT_EQ(UpdateService::_parts("1.2.3-beta"), (QList<int64_t>{1, 2, 3}));
  EXPECT_EQ(UpdateService::_parts("2.x"), (QList<int64_t>{2, 0}));
  // Twenty nines overflow 64 bits, so that part counts as 0 like the x above, and the suffix from
  // the plus on is dropped.
  EXPECT_EQ(UpdateService::_parts("99999999999999999999.1+7"), (QList<int64_t>{0, 1}));
  EXPECT_EQ(UpdateService::_compare("1.2", "1.2.0"), 0);
}

TEST_F(Feed, ReadsTheInstalledVersion) {
  EXPECT_EQ(service("0.1.9+10").currentVersion().version, "0.1.9");
  EXPECT_EQ(service("0.1.9+10").currentVersion().build, 10);
  // The version text has no suffix here, so the build comes from the separate text, blanks
  // trimmed.
  UpdateService fromBuildText(server.url(),
                              UpdateEnvironment{"v2.0", " 12 ", folder, std::nullopt});
  EXPECT_EQ(fromBuildText.currentVersion().version, "2.0");
  EXPECT_EQ(fromBuildText.currentVersion().build, 12);
  UpdateService unreadable(server.url(), UpdateEnvironment{"2.0+x", "y", folder, std::nullopt});
  EXPECT_EQ(unreadable.currentVersion().build, 0);
  // The build's own version by default.
  EXPECT_EQ(UpdateService(server.url()).currentVersion().version, "0.1.9");
  // Both literals mirror the version the tests are built with and have to change along with it.
  EXPECT_EQ(UpdateService(server.url()).currentVersion().build, 10);
}

}  // namespace
}  // namespace corvanta::test
