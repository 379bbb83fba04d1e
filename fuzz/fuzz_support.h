#pragma once

#include <QByteArray>
#include <QCoreApplication>
#ifdef CORVANTA_FUZZ_GUI
#include <QGuiApplication>
#endif
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "data/local/pos_database.h"
#include "run_task.h"

namespace corvanta::fuzz {

// The readers' tasks run on a Qt event loop; one application and one scratch folder per
// process, made from LLVMFuzzerInitialize before the first input. The folder is in memory
// where the system has one, so a database per input costs no disk writes.
inline QTemporaryDir& scratchFolder() {
  static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                               ? QStringLiteral("/dev/shm/corvanta-fuzz-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/corvanta-fuzz-XXXXXX"));
  return dir;
}

#ifdef CORVANTA_FUZZ_GUI
inline QGuiApplication*& guiApplication() {
  static QGuiApplication* app = nullptr;
  return app;
}

// Qt keeps its font caches in storage made at the first layout and destroyed at exit before a
// static application would be: the application must go first, so it is deleted by a handler
// registered after that first layout.
inline void releaseGuiAtExit() {
  static const bool registered = [] {
    std::atexit([] { delete guiApplication(); });
    return true;
  }();
  (void)registered;
}
#endif

inline void initialise(int* argc, char*** argv) {
#ifdef CORVANTA_FUZZ_GUI
  // Readers that lay out text and paint need fonts, so a GUI application; see releaseGuiAtExit.
  guiApplication() = new QGuiApplication(*argc, *argv);
#else
  static QCoreApplication app(*argc, *argv);
#endif
  qputenv("CORVANTA_DATA_DIR", scratchFolder().path().toUtf8());
  qputenv("QT_LOGGING_RULES", "*=false");
}

inline QString text(const uint8_t* data, size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// What `read` gives, or none when it refuses the input with the readers' clear error; any
// other exception escapes and fails the run.
template <typename Read>
auto unlessRefused(Read read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const InvalidDataException&) {
    return std::nullopt;
  }
}

// A database file made once with the schema and what `prepare` writes in it, for FreshDatabase
// to copy: a reader that needs a till's own rows beside the input.
template <typename Prepare>
QString preparedFile(const QString& name, Prepare prepare) {
  const QString path = scratchFolder().filePath(name + QStringLiteral(".sqlite"));
  PosDatabase db(LazyConnection{[path] { return path; }});
  test::runTask(db.run([](Connection&) {}));
  prepare(db);
  return path;
}

// A database file of its own for one input, gone with the returned handle. Each is a copy of
// one file made with the schema at the first use (creating the schema costs more than most
// readers do), or of a prepared one.
class FreshDatabase {
 public:
  FreshDatabase() : FreshDatabase(_emptyDatabase()) {}
  explicit FreshDatabase(const QString& from) {
    static int next = 0;
    _path = scratchFolder().filePath(QStringLiteral("fuzz-%1.sqlite").arg(next++));
    if (!QFile::copy(from, _path)) std::abort();
    const QString path = _path;
    _db = std::make_unique<PosDatabase>(LazyConnection{[path] { return path; }});
  }
  ~FreshDatabase() {
    _db.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(_path + suffix);
  }
  PosDatabase& operator*() { return *_db; }
  PosDatabase* operator->() { return _db.get(); }

  // Whatever the reader did, the file must still be sound.
  void checkIntegrity() {
    auto check = _db->run([](Connection& c) {
      const auto rows = c.query("PRAGMA integrity_check");
      return rows.size() == 1 && rows[0].size() == 1 &&
             std::holds_alternative<QString>(rows[0].at(0)) &&
             std::get<QString>(rows[0].at(0)) == QLatin1String("ok");
    });
    if (!test::runTask(std::move(check))) std::abort();
  }

 private:
  static const QString& _emptyDatabase() {
    static const QString path = preparedFile(QStringLiteral("empty"), [](PosDatabase&) {});
    return path;
  }

  QString _path;
  std::unique_ptr<PosDatabase> _db;
};

}  // namespace corvanta::fuzz
