#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "fake_server.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"
#include "update/update_service.h"

namespace corvanta::test {

inline const QString kFeedPath = QStringLiteral("/api/v1/apps/lumivo/windows/update");
inline const QString kReleasesPath = QStringLiteral("/api/v1/apps/lumivo/windows/releases");

inline QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fake salon server with installers, and a download folder of the test's own.
class UpdateFixture : public ::testing::Test {
 protected:
  // A download lets go of its network client from the event loop; the loop runs once more, so
  // nothing a test started is left for the process's end.
  ~UpdateFixture() override { processEventsFor(std::chrono::milliseconds(20)); }
  UpdateEnvironment environment(const QString& version = QStringLiteral("1.2.0+5")) const {
    return UpdateEnvironment{version, {}, folder, std::nullopt};
  }
  UpdateService service(const QString& version = QStringLiteral("1.2.0+5")) const {
    return UpdateService(server.url() + QStringLiteral("/"), environment(version));
  }
  // A release of `bytes` served at /files/<name>, with its digest and size.
  AppRelease releaseOf(const QString& version, int64_t build, const QByteArray& bytes,
                       const QString& name = QStringLiteral("setup.exe")) {
    AppRelease release;
    release.version = version;
    release.buildNumber = build;
    release.url = server.url() + QStringLiteral("/files/") + name;
    release.sha256 = sha256Of(bytes);
    release.size = bytes.size();
    return release;
  }
  // Serves `bytes` at /files/<name>, answering ranges with 206.
  void serveFile(const QByteArray& bytes, const QString& name = QStringLiteral("setup.exe")) {
    server.on("GET", QStringLiteral("/files/") + name, [bytes](const RecordedRequest& request) {
      const QByteArray range = request.header("Range");
      if (range.startsWith("bytes=")) {
        const qsizetype from = range.mid(6).chopped(1).toLongLong();
        FakeResponse partial;
        partial.status = 206;
        partial.body = bytes.mid(from);
        return std::move(partial).withHeader("Content-Range",
                                             "bytes " + QByteArray::number(from) + "-" +
                                                 QByteArray::number(bytes.size() - 1) + "/" +
                                                 QByteArray::number(bytes.size()));
      }
      FakeResponse whole;
      whole.body = bytes;
      return whole;
    });
  }
  QList<RecordedRequest> fileRequests(const QString& name = QStringLiteral("setup.exe")) const {
    return server.requestsTo(QStringLiteral("/files/") + name);
  }

  FakeServer server;
  QString folder = testDataDir() + QStringLiteral("/updates");
};

}  // namespace corvanta::test
