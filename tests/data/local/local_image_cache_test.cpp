/*
 * Checks the image cache by real HTTP downloads from a scripted loopback server, then looks at the
 * returned path, the files left in the cache folder and the number of GETs the server counted. A
 * test first scripts an answer for a path, then runs the coroutine to its end, since a path
 * without a script gets a 404. Cases in one loop share the cache folder, so each kept file is
 * deleted before the next round expects an empty listing. The last two tests need no server and
 * call the address resolution and the file naming directly.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "core/errors.h"
#include "data/local/local_image_cache.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {

// Reaches the private steps of the cache.
struct LocalImageCacheSteps {
  // Gives nullopt for an address that cannot be used, but throws when a rooted path meets a base
  // that does not parse.
  static std::optional<QString> resolve(const QString& url, const std::optional<QString>& base) {
    return LocalImageCache::_resolve(url, base);
  }
  static QString name(const QString& url) { return LocalImageCache::_name(url); }
};

namespace {

using test::runTask;

// An HTTP/1.1 server on 127.0.0.1 with one scripted answer per path; "stall" accepts the
// request and never answers.
class TinyServer : public QObject {
 public:
  // The tests fill this by position, so the order of the fields matters: {200, {}, true} is an
  // empty body that stalls, and {200, body, false, false} a body sent without its length.
  struct Answer {
    int status = 200;
    QByteArray body;
    bool stall = false;
    bool withLength = true;  // without, the body simply ends with the connection
    QByteArray type = "image/png";  // none when empty
  };

  TinyServer() {
    // Port 0 lets the system pick a free port, which url() reads back. EXPECT is used because the
    // fatal ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _serve(socket); });
      }
    });
  }

  QString url(const QString& path) const {
    // The path is filled in last, so a percent sign followed by a digit inside it is not taken for
    // a place marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
  }
  void answer(const QString& path, Answer a) { _answers.insert(path, std::move(a)); }
  // Gives 0 for a path that was never requested, without adding an entry.
  int gets(const QString& path) const { return _gets.value(path); }

 private:
  void _serve(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    // TCP may deliver a request head in pieces, so the bytes are gathered per socket until the
    // blank line that ends the head has arrived.
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // The split parts are copies, so the buffer can go. If it stayed, further bytes on this socket
    // would find the old blank line and the same request would be counted and answered again.
    buffer.clear();
    // This is the whole request target, query included, so "/page.png" and "/page.png?v=2" have
    // separate answers and counts.
    const QString path = QString::fromLatin1(requestLine.value(1));
    // Counted before the stall check, so a request that never gets an answer still shows up in
    // gets().
    if (requestLine.value(0) == "GET") ++_gets[path];
    const Answer a = _answers.value(path, Answer{404, "missing"});
    if (a.stall) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
    if (a.withLength) head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    if (!a.type.isEmpty()) head += "Content-Type: " + a.type + "\r\n";
    socket->write(head + "Connection: close\r\n\r\n" + a.body);
    // Qt closes the socket only after the pending bytes are written. For an answer without a
    // length this close is also what tells the client that the body is complete.
    socket->disconnectFromHost();
  }

  QTcpServer _server;
  QHash<QString, Answer> _answers;
  QHash<QString, int> _gets;
  QHash<QTcpSocket*, QByteArray> _buffers;
};

// The eight-byte PNG signature and twelve bytes of text, 20 in all: enough to pass as a picture
// here, though no decoder could show it.
const QByteArray kPng("\x89PNG\r\n\x1a\nfake picture", 20);

QString sha256(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Hidden files are listed too, so a leftover with a leading dot would not go unnoticed. A folder
// that does not exist yet gives an empty list.
QStringList imageFiles() {
  return QDir(LocalImageCache::directory()).entryList(QDir::Files | QDir::Hidden);
}

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// picture.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Members are destroyed in reverse order, so the network manager goes before the server it talks
// to.
class LocalImageCacheTest : public ::testing::Test {
 protected:
  TinyServer server;
  QNetworkAccessManager network;
};

TEST_F(LocalImageCacheTest, DownloadsOnceIntoAFileNamedByTheUrlsDigest) {
  server.answer("/img/photo.png", {200, kPng});
  const QString url = server.url("/img/photo.png");
  const QString expected =
      test::testDataDir() + QStringLiteral("/images/") + sha256(url) + QStringLiteral(".png");
  // Left over by an interrupted run; it must not get in the way.
  QDir().mkpath(LocalImageCache::directory());
  // Opening for writing creates an empty file, and the temporary QFile closes it at the end of the
  // statement.
  QFile(expected + QStringLiteral(".tmp")).open(QIODevice::WriteOnly);

  // The .tmp file alone does not count as a cached picture.
  EXPECT_EQ(LocalImageCache::localPath(url), std::nullopt);
  EXPECT_EQ(runTask(LocalImageCache::ensureCached(&network, QStringLiteral("  ") + url + "\n")),
            expected);
  EXPECT_EQ(contents(expected), kPng);
  // The exact list also shows that the leftover .tmp file is gone after the download.
  EXPECT_EQ(imageFiles(), QStringList{QFileInfo(expected).fileName()});

  // Served from disk from now on, under the trimmed address only.
  EXPECT_EQ(runTask(LocalImageCache::ensureCached(&network, url)), expected);
  EXPECT_EQ(server.gets("/img/photo.png"), 1);
  EXPECT_EQ(LocalImageCache::localPath(url), expected);
  // ensureCached trims the address before it is digested, but localPath takes it as given, so one
  // trailing blank leads to another name and finds nothing.
  EXPECT_EQ(LocalImageCache::localPath(url + QStringLiteral(" ")), std::nullopt);
}

TEST_F(LocalImageCacheTest, FailedDownloadsLeaveNothingAndMayBeTriedAgain) {
  struct Case {
    const char* path;
    TinyServer::Answer failing;
  };
  // 200 ms ends the stalled request soon, and 1000 bytes lies between the 20-byte picture that
  // must pass and the 5000-byte bodies that must not.
  const LocalImageCache::Limits limits{std::chrono::milliseconds(200), 1000};
  for (const Case& c :
       {Case{"/missing.png", {404, "not here"}}, Case{"/error.png", {500, "broken"}},
        Case{"/huge.png", {200, QByteArray(5000, 'x')}},
        Case{"/huge-stream.png", {200, QByteArray(5000, 'x'), false, false}},
        Case{"/stalled.png", {200, {}, true}}}) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    server.answer(path, c.failing);
    EXPECT_EQ(runTask(LocalImageCache::ensureCached(&network, server.url(path), {}, limits)),
              std::nullopt);
    EXPECT_EQ(imageFiles(), QStringList());

    // The address is free again: the next call asks the server once more.
    server.answer(path, {200, kPng});
    const auto cached =
        runTask(LocalImageCache::ensureCached(&network, server.url(path), {}, limits));
    ASSERT_TRUE(cached);
    EXPECT_EQ(contents(*cached), kPng);
    // At least twice: Qt now and then sends an aborted streaming request once more itself.
    EXPECT_GE(server.gets(path), 2);
    // Without this the next round would find the file and its check for an empty folder would
    // fail.
    QFile::remove(*cached);
  }
}

TEST_F(LocalImageCacheTest, ConcurrentCallsShareOneDownload) {
  server.answer("/a.jpg", {200, kPng});
  const QString url = server.url("/a.jpg");
  // QCoro tasks start at once and run to their first suspension, so both calls are under way
  // before the event loop gets to deliver an answer.
  QCoro::Task<std::optional<QString>> first = LocalImageCache::ensureCached(&network, url);
  QCoro::Task<std::optional<QString>> second = LocalImageCache::ensureCached(&network, url);
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // One GET for two callers: the second call joined the running download. PNG bytes under a .jpg
  // address are accepted as well.
  EXPECT_EQ(server.gets("/a.jpg"), 1);
}

TEST_F(LocalImageCacheTest, AnExtensionThatIsNotPlainBecomesImg) {
  server.answer("/a.png:evil", {200, kPng});
  const QString url = server.url("/a.png:evil");
  const auto cached = runTask(LocalImageCache::ensureCached(&network, url));
  ASSERT_TRUE(cached);
  EXPECT_EQ(QFileInfo(*cached).fileName(), sha256(url) + QStringLiteral(".img"));
  // The colon part must not lead the file anywhere else: it lies directly in the cache folder.
  EXPECT_EQ(QFileInfo(*cached).absolutePath(),
            QFileInfo(LocalImageCache::directory()).absoluteFilePath());
}

TEST_F(LocalImageCacheTest, RelativeAddressesAreResolvedAgainstTheServer) {
  server.answer("/media/p.png", {200, kPng});
  // The address starts with a slash, so it replaces the whole path of the base: only scheme, host
  // and port are taken over.
  const QString base = server.url("/api/v1/pos");
  const auto cached =
      runTask(LocalImageCache::ensureCached(&network, QStringLiteral("/media/p.png"), base));
  EXPECT_EQ(cached, LocalImageCache::localPath(server.url("/media/p.png")));
  EXPECT_EQ(server.gets("/media/p.png"), 1);
}

TEST_F(LocalImageCacheTest, OnlyPicturesServedAsImagesAreKept) {
  const QByteArray html = "<!DOCTYPE html><html>" + QByteArray(100 * 1024, ' ') + "</html>";
  struct Case {
    const char* path;
    QByteArray body;
    QByteArray type;
    bool kept;
  };
  // Both the declared type and the first bytes must fit. HTML fails even when declared as
  // image/png, a real signature fails without a type, and SVG is refused although its type is an
  // image type. Three bytes are too short for the PNG signature. The type is compared without
  // regard to case. The WebP body needs its explicit length of 16 because it contains zero bytes.
  const Case cases[] = {
      {"/page.png", html, "text/html; charset=utf-8", false},
      {"/page.png?v=2", html, "image/png", false},
      {"/untyped.png", kPng, "", false},
      {"/vector.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml", false},
      {"/short.png", "\x89PN", "image/png", false},
      {"/p.png", kPng, "IMAGE/PNG", true},
      {"/p.jpg", "\xff\xd8\xff\xe0 jpeg", "image/jpeg", true},
      {"/p.gif", "GIF89a gif", "image/gif", true},
      {"/p.webp", QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TinyServer::Answer answer{200, c.body};
    answer.type = c.type;
    server.answer(QString::fromLatin1(c.path), answer);
    const QString url = server.url(QString::fromLatin1(c.path));
    const auto cached = runTask(LocalImageCache::ensureCached(&network, url));
    EXPECT_EQ(cached.has_value(), c.kept);
    EXPECT_EQ(LocalImageCache::localPath(url).has_value(), c.kept);
    if (cached) QFile::remove(*cached);
    EXPECT_EQ(imageFiles(), QStringList());
  }
}

TEST_F(LocalImageCacheTest, TheFolderKeepsToItsCapTheLeastRecentlyUsedGoingFirst) {
  const QByteArray picture = kPng + QByteArray(1000, 'p');
  LocalImageCache::Limits limits;
  // A picture has 20 + 1000 = 1020 bytes, so the cap is 3060: three files fit exactly, and a
  // fourth makes 4080 and pushes one out.
  limits.maxFolderBytes = 3 * picture.size();
  const auto fetch = [&](int i) {
    const QString path = QStringLiteral("/%1.png").arg(i);
    server.answer(path, {200, picture});
    return runTask(LocalImageCache::ensureCached(&network, server.url(path), {}, limits));
  };
  std::vector<QString> files;
  for (int i = 0; i < 3; ++i) files.push_back(*fetch(i));
  // The three are from yesterday; the first is shown again today.
  for (size_t i = 0; i < files.size(); ++i) {
    QFile file(files[i]);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // File i gets yesterday's time plus i seconds, which makes the order of age certain even where
    // file times are coarse.
    file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1).addSecs(qint64(i)),
                     QFileDevice::FileModificationTime);
  }
  // Looking a file up renews its time, so file 0 is no longer the oldest and file 1 takes its
  // place.
  ASSERT_EQ(LocalImageCache::localPath(server.url(QStringLiteral("/0.png"))), files[0]);
  const QString newest = *fetch(3);
  // Waits because the folder may still be over its cap when the download's task has already
  // finished.
  ASSERT_TRUE(test::waitUntil([&] { return imageFiles().size() == 3; }));
  EXPECT_TRUE(QFileInfo::exists(newest));
  EXPECT_TRUE(QFileInfo::exists(files[0]));
  EXPECT_FALSE(QFileInfo::exists(files[1]));
  EXPECT_TRUE(QFileInfo::exists(files[2]));
}

TEST(LocalImageCacheSteps, ResolvesOnlyHttpAddressesAndRootedPaths) {
  const std::optional<QString> base = QStringLiteral("https://127.0.0.1:8443/api/v1/");
  const std::optional<QString> none;
  EXPECT_EQ(LocalImageCacheSteps::resolve(" http://127.0.0.1/a.png ", none),
            "http://127.0.0.1/a.png");
  EXPECT_EQ(LocalImageCacheSteps::resolve("https://127.0.0.1/a.png", base),
            "https://127.0.0.1/a.png");
  // The port of the base and the query of the address survive, while the base's own path /api/v1/
  // is dropped.
  EXPECT_EQ(LocalImageCacheSteps::resolve("/media/a.png?v=2", base),
            "https://127.0.0.1:8443/media/a.png?v=2");
  EXPECT_EQ(LocalImageCacheSteps::resolve("/media/a.png", none), std::nullopt);
  // A null string as base counts as no base.
  EXPECT_EQ(LocalImageCacheSteps::resolve("/media/a.png", QString()), std::nullopt);
  for (const std::optional<QString>& b : {base, none}) {
    // The scheme is matched in small letters only, and a base does not rescue this address or a
    // path without a leading slash.
    EXPECT_EQ(LocalImageCacheSteps::resolve("HTTP://x/a.png", b), std::nullopt);
    EXPECT_EQ(LocalImageCacheSteps::resolve("media/a.png", b), std::nullopt);
    EXPECT_EQ(LocalImageCacheSteps::resolve("   ", b), std::nullopt);
  }
  // The bracket of the IPv6 host is never closed, so the base is no valid URL. That is reported as
  // bad data and not as an address without a picture.
  EXPECT_THROW(LocalImageCacheSteps::resolve("/a.png", QStringLiteral("http://[::1")),
               InvalidDataException);
}

TEST(LocalImageCacheSteps, KeepsOnlyAPlainExtension) {
  // The ending comes from the last non-empty path segment, without query or fragment, and keeps
  // its letter case. Ten characters after the dot still pass and eleven become .img, as do a
  // leading dot alone, an empty ending, a colon, an escaped slash and letters outside ASCII.
  const struct {
    const char* url;
    const char* ending;
  } cases[] = {
      {"http://127.0.0.1/p/photo.JPG?w=2", ".JPG"},
      {"http://127.0.0.1/archive.tar.gz#top", ".gz"},
      {"http://127.0.0.1/p/.hidden", ".img"},
      {"http://127.0.0.1/p/noext?name=a.png", ".img"},
      {"http://127.0.0.1/p/photo.png/", ".png"},
      {"http://127.0.0.1/p/..", ".img"},
      {"http://127.0.0.1/", ".img"},
      {"http://127.0.0.1/p/file.", ".img"},
      {"http://127.0.0.1/p/a.png:evil", ".img"},
      {"http://127.0.0.1/p/a.abcdefghij", ".abcdefghij"},
      {"http://127.0.0.1/p/a.abcdefghijk", ".img"},
      {"http://127.0.0.1/p/a.p%2F..%2Fng", ".img"},
      {"http://127.0.0.1/p/a.%D8%B5", ".img"},
  };
  for (const auto& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    // The digest covers the full address, query and fragment included, even though the ending
    // ignores them.
    EXPECT_EQ(LocalImageCacheSteps::name(url), sha256(url) + QString::fromLatin1(c.ending))
        << c.url;
  }
}

}  // namespace
}  // namespace corvanta
