/*
 * Takes releases through the download store of UpdateService: fetch into a .part file, check
 * length and SHA-256, move to the final name and write a .json sidecar. The tests put files on
 * disk or shape the server's answers first, then check which files remain and which requests were
 * sent. Two outcomes recur: an interrupted part is kept to be resumed, while one that cannot
 * belong to the release is deleted.
 */
#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include "test_certificate.h"
#include "update_fixture.h"

namespace corvanta::test {
namespace {

// Neighbouring letters lie 7 places apart (a, h, o, v, c), so a chunk written at a wrong offset is
// likely to show. Shorter results are prefixes of longer ones: bytesOf(999) is the first 999 bytes
// of bytesOf(1000).
QByteArray bytesOf(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7) % 26);
  return bytes;
}

// Member order matters: release is made from bytes, file needs both updates and release, and part
// needs file.
class Store : public UpdateFixture {
 protected:
  QByteArray bytes = bytesOf(1000);
  AppRelease release = releaseOf("1.4.2", 37, bytes);
  UpdateService updates = service();
  QString file = updates.artifactFile(release);
  QString part = file + ".part";
};

TEST_F(Store, NamesInstallersAfterTheirVersionAndAddress) {
  EXPECT_EQ(UpdateService::_basename(file), "lumivo-1.4.2_37.exe");
  EXPECT_TRUE(QFileInfo(folder).isDir());
  // The query is cut off and the double ending kept whole. Further down, an upper-case .APK or no
  // ending at all falls back to .exe.
  EXPECT_EQ(UpdateService::_extensionFor("https://127.0.0.1/a/setup.tar.gz?x=1"), ".tar.gz");
  EXPECT_EQ(UpdateService::_extensionFor("https://127.0.0.1/a/setup.apk"), ".apk");
  EXPECT_EQ(UpdateService::_extensionFor("https://127.0.0.1/a/setup.APK"), ".exe");
  EXPECT_EQ(UpdateService::_extensionFor("https://127.0.0.1"), ".exe");
  EXPECT_EQ(UpdateService::_extensionFor(""), ".exe");
  // Slashes, the blank, the accented letter and the plus each become one underscore, so the two
  // dots end up inside a plain file name.
  EXPECT_EQ(UpdateService::_safeName("1.4/../2 é+3"), "1.4_.._2___3");
}

TEST_F(Store, DownloadsVerifiesMovesAndRecords) {
  serveFile(bytes);
  QList<double> progress;
  const QString got = runTask(updates.download(release, [&](double p) { progress.append(p); }));
  EXPECT_EQ(got, file);
  EXPECT_EQ(readFile(file), bytes);
  EXPECT_FALSE(QFileInfo::exists(part));
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 1.0);
  const Json sidecar = Json::parse(readFile(file + ".json").toStdString());
  std::vector<std::string> keys;
  // The keys are collected in the order written, so the comparison fixes the sidecar's layout too.
  for (const auto& item : sidecar.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"release", "downloaded_at", "size"}));
  EXPECT_EQ(sidecar["size"], 1000);
  EXPECT_EQ(sidecar["release"], release.toJson());
  EXPECT_TRUE(
      QDateTime::fromString(QString::fromStdString(sidecar["downloaded_at"]), Qt::ISODateWithMs)
          .isValid());
  EXPECT_TRUE(runTask(updates.verify(file, release)));
  EXPECT_FALSE(QFileInfo::exists(file + ".json.tmp"));

  // Already there with its digest: no request, progress 1.
  server.clear();
  progress.clear();
  EXPECT_EQ(runTask(updates.download(release, [&](double p) { progress.append(p); })), file);
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(progress, QList<double>{1.0});
}

TEST_F(Store, ResumesAPartWithARange) {
  writeFile(part, bytes.left(400));
  serveFile(bytes);
  QList<double> progress;
  runTask(updates.download(release, [&](double p) { progress.append(p); }));
  ASSERT_EQ(fileRequests().size(), 1);
  EXPECT_EQ(fileRequests()[0].header("Range"), "bytes=400-");
  EXPECT_EQ(readFile(file), bytes);
  // Progress counts the bytes already there: 400 of 1000 is 0.4.
  EXPECT_GE(progress.first(), 0.4);
}

TEST_F(Store, StartsOverWhenTheServerIgnoresTheRange) {
  // The old part holds wrong bytes on purpose. Appending the whole answer would give 1400 bytes,
  // so the part has to be emptied before the answer is written.
  writeFile(part, QByteArray(400, 'x'));
  FakeResponse whole;
  whole.body = bytes;
  server.on("GET", "/files/setup.exe", whole);
  runTask(updates.download(release));
  EXPECT_EQ(fileRequests()[0].header("Range"), "bytes=400-");
  EXPECT_EQ(readFile(file), bytes);
}

TEST_F(Store, KeepsWhatArrivedWhenCutAndResumesFromThere) {
  server.once("GET", "/files/setup.exe", FakeResponse::cutMidway(bytes, 300));
  serveFile(bytes);
  EXPECT_THROW(runTask(updates.download(release)), ApiException);
  // A broken transfer is no digest mismatch, so its 300 bytes stay for the next call.
  EXPECT_EQ(readFile(part), bytes.left(300));
  EXPECT_FALSE(QFileInfo::exists(file));
  runTask(updates.download(release));
  EXPECT_EQ(fileRequests().last().header("Range"), "bytes=300-");
  EXPECT_EQ(readFile(file), bytes);
}

TEST_F(Store, APartLongerThanTheReleaseStartsOver) {
  // 1200 bytes cannot be the start of a 1000-byte release, so the part is dropped before the
  // request and no range is asked for.
  writeFile(part, bytesOf(1200));
  serveFile(bytes);
  runTask(updates.download(release));
  EXPECT_FALSE(fileRequests()[0].hasHeader("Range"));
  EXPECT_EQ(readFile(file), bytes);
}

TEST_F(Store, AFinishedPartIsCheckedWithoutARequest) {
  // Nothing is left to fetch at 1000 of 1000 bytes, yet the digest check, the move and the sidecar
  // still happen.
  writeFile(part, bytes);
  EXPECT_EQ(runTask(updates.download(release)), file);
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(file + ".json"));
}

TEST_F(Store, NeverKeepsWhatDoesNotMatch) {
  // No digest: nothing fetched, nothing touched.
  AppRelease blank = release;
  blank.sha256 = "  ";
  writeFile(part, bytes.left(10));
  try {
    runTask(updates.download(blank));
    ADD_FAILURE();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.message(), "SHA-256 mismatch");
  }
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(readFile(part), bytes.left(10));
  // Left in place, these ten bytes would turn the next download into a resume.
  QFile::remove(part);

  // Other bytes than the digest says: the part goes.
  serveFile(bytesOf(999) + "!");
  // The length is right and only the last byte is wrong, so nothing but the digest can tell.
  try {
    runTask(updates.download(release));
    ADD_FAILURE();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.message(), "SHA-256 mismatch");
  }
  EXPECT_FALSE(QFileInfo::exists(part));
  EXPECT_FALSE(QFileInfo::exists(file));

  // Upper case with blanks compares as the digest.
  AppRelease loud = release;
  loud.sha256 = " " + release.sha256.toUpper() + " ";
  writeFile(file, bytes);
  EXPECT_TRUE(runTask(updates.verify(file, loud)));
  AppRelease shortDigest = release;
  // 63 of the 64 hex digits match, which must not be enough.
  shortDigest.sha256.chop(1);
  EXPECT_FALSE(runTask(updates.verify(file, shortDigest)));
  EXPECT_FALSE(runTask(updates.verify(file + "gone", release)));
}

TEST_F(Store, NeverWritesMoreThanTheAnnouncedSize) {
  FakeResponse tooMuch;
  // 6000 bytes arrive for a release of 1000; the surplus ends the download and takes the part with
  // it.
  tooMuch.body = bytes + bytesOf(5000);
  server.on("GET", "/files/setup.exe", tooMuch);
  EXPECT_THROW(runTask(updates.download(release)), UpdateException);
  EXPECT_FALSE(QFileInfo::exists(part));
  EXPECT_FALSE(QFileInfo::exists(file));
}

// A release without a size against a server that never stops: the part never grows past the
// cap, on this try or over retries.
TEST_F(Store, AnUnsizedDownloadStopsAtTheCapAndKeepsNoPart) {
  UpdateEnvironment capped = environment();
  capped.limits.unsizedDownloadCap = 1024 * 1024;
  UpdateService bounded(server.url(), capped);
  // Without a Content-Length the client cannot know the length beforehand and has to count what
  // arrives.
  EndlessAnswer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  AppRelease unsized = release;
  unsized.size = 0;
  unsized.url = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(endless.port());
  const QString unsizedPart = bounded.artifactFile(unsized) + ".part";
  // No left-over, one 10 bytes short of the cap and one a byte past it must all end alike.
  for (const qint64 leftOver : {qint64(0), qint64(1024 * 1024 - 10), qint64(1024 * 1024 + 1)}) {
    SCOPED_TRACE(leftOver);
    if (leftOver > 0) writeFile(unsizedPart, bytesOf(int(leftOver)));
    try {
      // The 20 s limit makes a download that never stops fail the test instead of blocking it.
      runTask(bounded.download(unsized), std::chrono::seconds(20));
      ADD_FAILURE();
    } catch (const UpdateException& e) {
      EXPECT_EQ(e.message(), "Download larger than 1 MiB");
    }
    EXPECT_FALSE(QFileInfo::exists(unsizedPart));
    EXPECT_FALSE(QFileInfo::exists(bounded.artifactFile(unsized)));
  }
  // A part past the cap goes before any request: the transfer starts from byte 0.
  serveFile(bytes);
  // Version and ending are the same as in unsized, so both releases share one part path.
  AppRelease served = unsized;
  served.url = server.url() + "/files/setup.exe";
  writeFile(unsizedPart, bytesOf(1024 * 1024 + 1));
  EXPECT_EQ(readFile(runTask(bounded.download(served))), bytes);
  EXPECT_FALSE(fileRequests()[0].hasHeader("Range"));
}

// The data folder's disk keeps its floor: the download stops before it would go below, and
// what arrived is given back.
TEST_F(Store, ADownloadStopsWhileTheDiskWouldFallBelowTheFloor) {
  const QByteArray large = bytesOf(4 * 1024 * 1024);
  AppRelease big = releaseOf("1.5.0", 0, large);
  serveFile(large);
  UpdateEnvironment guarded = environment();
  guarded.limits.guardedFolder = testDataDir();
  QStringList asked;
  const qint64 floor = guarded.limits.freeSpaceFloor;
  const QString bigPart = updates.artifactFile(big) + ".part";
  // The disk fills as the part grows, from 1 MiB above the floor.
  guarded.limits.freeSpace = [&](const QString& folder) {
    asked.append(folder);
    // The reported space reaches the floor once the part holds 1 MiB, well before the 4 MiB are
    // complete.
    return floor + 1024 * 1024 - QFileInfo(bigPart).size();
  };
  // The hook holds floor, asked and bigPart by reference, so these must outlive the service.
  UpdateService filling(server.url(), guarded);
  try {
    runTask(filling.download(big));
    ADD_FAILURE();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.message(), "Not enough free disk space");
  }
  EXPECT_FALSE(QFileInfo::exists(bigPart));
  EXPECT_FALSE(QFileInfo::exists(updates.artifactFile(big)));
  ASSERT_FALSE(asked.isEmpty());
  EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()), QSet<QString>{testDataDir()});

  // Enough room: the same download goes through, and without a guarded folder the download
  // folder's own disk is asked.
  UpdateEnvironment roomy = environment();
  // The parameter hides the fixture's folder inside the lambda; the last check below means the
  // fixture's one.
  roomy.limits.freeSpace = [&](const QString& folder) {
    asked.append(folder);
    return floor + 64LL * 1024 * 1024;
  };
  asked.clear();
  UpdateService spacious(server.url(), roomy);
  EXPECT_EQ(readFile(runTask(spacious.download(big))), large);
  EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()), QSet<QString>{folder});
}

TEST_F(Store, A416OnResumeDeletesThePart) {
  writeFile(part, bytes.left(400));
  server.on("GET", "/files/setup.exe", FakeResponse::empty(416));
  EXPECT_THROW(runTask(updates.download(release)), ApiException);
  EXPECT_FALSE(QFileInfo::exists(part));
  // Served 416 for everything: a clean failure each time, never a loop.
  EXPECT_THROW(runTask(updates.download(release)), ApiException);
  // One request per call: the first with a range, the second without, as the part is gone by then.
  EXPECT_EQ(fileRequests().size(), 2);
}

TEST_F(Store, ServerFailuresAndHangsAreErrors) {
  server.once("GET", "/files/setup.exe", FakeResponse::empty(500));
  EXPECT_THROW(runTask(updates.download(release)), ApiException);
  // An empty success gets its own message instead of a digest mismatch.
  server.once("GET", "/files/setup.exe", FakeResponse::empty(200));
  try {
    runTask(updates.download(release));
    ADD_FAILURE();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.message(), "Empty update response");
  }
}

TEST_F(Store, AServerThatFallsSilentTimesOut) {
  UpdateEnvironment quick = environment();
  quick.timeouts.feed = std::chrono::milliseconds(150);
  quick.timeouts.download = std::chrono::milliseconds(150);
  UpdateService impatient(server.url(), quick);
  server.on("GET", kFeedPath, FakeResponse::hanging());
  try {
    runTask(impatient.check());
    ADD_FAILURE();
  } catch (const ApiException& e) {
    EXPECT_TRUE(e.message().contains("no answer in time")) << e.message().toStdString();
  }
  // Silent halfway through: what arrived stays for the next attempt.
  FakeResponse stalled = FakeResponse::cutMidway(bytes, 300);
  // Hanging leaves the connection open after 300 bytes, so only the 150 ms timeout can end the
  // download.
  stalled.cut = FakeResponse::Cut::hang;
  server.on("GET", "/files/setup.exe", stalled);
  EXPECT_THROW(runTask(impatient.download(release)), ApiException);
  EXPECT_EQ(readFile(part), bytes.left(300));
}

TEST_F(Store, RefusesAddressesThatAreNotTheWeb) {
  for (const char* url :
       {"file:///etc/hostname", "data:,abc", "qrc:/x.exe", "ftp://127.0.0.1/x", "setup.exe", ""}) {
    AppRelease local = release;
    local.url = QString::fromLatin1(url);
    EXPECT_THROW(runTask(updates.download(local)), ApiException) << url;
  }
  EXPECT_TRUE(server.requests().isEmpty());
  // Refusal leaves no trace on disk: not even an empty part stays behind.
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(Store, RefusesARedirectFromHttpsToHttp) {
  const TestCertificate certificate = makeSelfSignedCertificate();
  FakeServer secure(certificate.certificate, certificate.key);
  secure.on("GET", "/setup.exe",
            FakeResponse::redirect(302, (server.url() + "/files/setup.exe").toLatin1()));
  serveFile(bytes);
  UpdateEnvironment env = environment();
  // The self-signed certificate has to be accepted here, or the handshake would fail and the
  // exception would prove nothing about the redirect.
  env.trustStore = QList<QSslCertificate>{certificate.certificate};
  UpdateService overTls(secure.url(), env);
  AppRelease redirected = release;
  redirected.url = secure.url() + "/setup.exe";
  EXPECT_THROW(runTask(overTls.download(redirected)), ApiException);
  // The single request shows that the redirect was received and not followed.
  EXPECT_EQ(secure.requests().size(), 1);
  EXPECT_TRUE(fileRequests().isEmpty());

  // Plain http to http is followed.
  server.on("GET", "/moved", FakeResponse::redirect(302, "/files/setup.exe"));
  AppRelease moved = release;
  moved.url = server.url() + "/moved";
  EXPECT_EQ(readFile(runTask(updates.download(moved))), bytes);
}

TEST_F(Store, OneTransferForTwoCallersOfTheSameFile) {
  FakeResponse slow;
  slow.body = bytes;
  server.on("GET", "/files/setup.exe", std::move(slow).after(std::chrono::milliseconds(200)));
  // Two services on purpose: the transfer is shared between instances, not just within one.
  UpdateService gate = service();
  UpdateService screen = service();
  auto first = gate.download(release);
  auto second = screen.download(release);
  const QString a = runTask(std::move(first));
  const QString b = runTask(std::move(second));
  EXPECT_EQ(a, file);
  EXPECT_EQ(b, file);
  EXPECT_EQ(fileRequests().size(), 1);

  // A second caller whose release names the same file with another digest gets no file.
  QFile::remove(file);
  AppRelease other = release;
  other.sha256 = sha256Of("other");
  // The file was removed first, as the owner would otherwise get it without a transfer.
  auto owner = gate.download(release);
  auto joiner = screen.download(other);
  EXPECT_EQ(runTask(std::move(owner)), file);
  EXPECT_THROW(runTask(std::move(joiner)), UpdateException);
  // One request from the first round and one from the owner; the joiner sent none.
  EXPECT_EQ(fileRequests().size(), 2);
}

TEST_F(Store, ListsWhatIsOnDiskNewestFirst) {
  QDir().mkpath(folder);
  // Without sidecars these two take their version from the file name, under either prefix.
  writeFile(folder + "/lumivo-2.0.0.exe", "x");
  writeFile(folder + "/lumivo-update-1.3.0.exe", "x");
  writeFile(folder + "/lumivo-.exe", "x");
  writeFile(folder + "/other.exe", "x");
  writeFile(folder + "/lumivo-3.0.0.exe.part", "x");
  // A sidecar without its installer is not listed, nor is an installer whose sidecar cannot be
  // read, as with 5.0.0 and the wrongly typed urgent of 6.0.0.
  writeFile(folder + "/lumivo-4.0.0.exe.json", R"({"release":{"version":"4.0.0"}})");
  writeFile(folder + "/lumivo-5.0.0.exe.json", "junk");
  writeFile(folder + "/lumivo-5.0.0.exe", "y");
  writeFile(folder + "/lumivo-6.0.0.exe.json", R"({"release":{"version":"6.0.0","urgent":"x"}})");
  writeFile(folder + "/lumivo-6.0.0.exe", "y");
  // A folder with a fitting name is no installer.
  QDir().mkpath(folder + "/lumivo-7.0.0.exe");
  AppRelease r110 = releaseOf("1.10.0", 0, "abc");
  AppRelease r19 = releaseOf("1.9.0", 0, "abc");
  writeFile(updates.artifactFile(r19), "abc");
  updates._writeSidecar(updates.artifactFile(r19), r19);
  writeFile(updates.artifactFile(r110), "abc");
  updates._writeSidecar(updates.artifactFile(r110), r110);

  const QList<DownloadedArtifact> artifacts = runTask(updates.downloadedArtifacts());
  QStringList versions;
  for (const DownloadedArtifact& a : artifacts) versions << a.release.version;
  EXPECT_EQ(versions, (QStringList{"2.0.0", "1.10.0", "1.9.0", "1.3.0"}));
  // The file holds one byte, but without a sidecar its size is reported as 0.
  EXPECT_EQ(artifacts[0].size, 0);
  EXPECT_EQ(artifacts[0].release.application, "lumivo");
  EXPECT_EQ(artifacts[0].release.sha256, "");
  EXPECT_EQ(artifacts[1].size, 3);
  EXPECT_EQ(artifacts[1].release.sha256, r110.sha256);

  updates.deleteArtifact(artifacts[1]);
  EXPECT_FALSE(QFileInfo::exists(artifacts[1].file));
  EXPECT_FALSE(QFileInfo::exists(artifacts[1].file + ".json"));
  EXPECT_EQ(runTask(updates.downloadedArtifacts()).size(), 3);
}

TEST_F(Store, FindsAnExistingArtifactByItsSize) {
  EXPECT_FALSE(updates.existingArtifact(release));
  // 10 of 1000 bytes is an incomplete file and does not count as the installer.
  writeFile(file, bytes.left(10));
  EXPECT_FALSE(updates.existingArtifact(release));
  writeFile(file, bytes);
  EXPECT_EQ(updates.existingArtifact(release), file);
}

}  // namespace
}  // namespace corvanta::test
