// A till screen's pictures still decoding when the application quits: run as a child of the
// process tests, which expect it to end normally. Writes its pictures into the image cache of
// the data folder (CORVANTA_DATA_DIR), asks for them all, and returns from main as soon as the
// first one is decoded, with the others running or queued; then checks that no thread it started
// outlives the application.
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "data/local/local_image_cache.h"
#include "ui/till/picture_cache.h"

namespace {

int run(int argc, char** argv) {
  using namespace corvanta;
  QGuiApplication app(argc, argv);
  // One large picture, under the cache's name of each address.
  QImage image(2000, 2000, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  for (int y = 0; y < image.height(); y += 7) std::fill_n(image.scanLine(y), 4000, uchar(y));
  const QString folder = LocalImageCache::directory();
  const QString first = folder + QStringLiteral("/first.png");
  if (!image.save(first, "PNG")) return 3;
  constexpr int kPictures = 40;
  std::vector<QString> urls;
  for (int i = 0; i < kPictures; ++i) {
    const QString url = QStringLiteral("http://127.0.0.1:9/pictures/%1.png").arg(i);
    const QByteArray name = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    if (!QFile::copy(first, folder + u'/' + QString::fromLatin1(name.toHex()) + ".png")) return 3;
    urls.push_back(url);
  }

  int decoded = 0;
  {
    PictureCache cache;
    QObject::connect(&cache, &PictureCache::ready, &app, [&decoded] {
      ++decoded;
      QCoreApplication::quit();
    });
    for (const QString& url : urls) {
      if (!LocalImageCache::localPath(url)) return 4;
      cache.picture(url, 300);
    }
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(5); });
    if (const int status = QCoreApplication::exec(); status != 0) return status;
  }
  std::printf("decoded %d of %d\n", decoded, kPictures);
  std::fflush(stdout);
  return decoded < kPictures ? 0 : 6;
}

}  // namespace

// The threads of this process.
int threadCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

int main(int argc, char** argv) {
  const int before = threadCount();
  const int status = run(argc, argv);
  // Nothing the application started may outlive it: no decoder still at work.
  const int after = threadCount();
  std::printf("threads %d before, %d after\n", before, after);
  return status != 0 ? status : after == before ? 0 : 7;
}
