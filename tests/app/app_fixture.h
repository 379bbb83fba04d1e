/*
 * Gives application tests two GoogleTest bases. The first saves and unsets a fixed set of
 * environment variables, points HOME at a temporary folder, and runs buildApplication to its end
 * with a file-backed secure store and a fixed French locale. The second hands each test a
 * ServiceRegistry built over a database the fixture owns. A derived fixture that overrides SetUp
 * or TearDown has to call the base one too, or the variables are neither cleared nor restored.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "app/shell/service_registry.h"
#include "app/shell/startup.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta::test {

// The variables start-up reads, put back after each test; HOME is a fresh folder.
class StartupEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      // wasSet is kept apart from the value because qgetenv gives an empty array both for an unset
      // variable and for one set to nothing.
      _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
      qunsetenv(name);
    }
    qputenv("HOME", _home.path().toUtf8());
  }
  void TearDown() override {
    for (const Saved& s : _saved) {
      if (s.wasSet) {
        qputenv(s.name, s.value);
      } else {
        qunsetenv(s.name);
      }
    }
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QString homePath() const { return _home.path(); }

  // A build over the test's data folder with the file-backed secure store in it.
  StartupOptions options() const {
    StartupOptions o;
    const QString folder = testDataDir() + QStringLiteral("/secure");
    o.secureStore = [folder]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
      co_return std::make_shared<FileSecureStore>(folder);
    };
    o.platformLocaleName = [] { return QStringLiteral("fr_FR"); };
    return o;
  }
  StartupResult build(PosDatabase& db, std::optional<StartupOptions> custom = std::nullopt) {
    return runTask(buildApplication(db, custom ? *custom : options()));
  }

 private:
  struct Saved {
    const char* name;
    bool wasSet;
    QByteArray value;
  };
  static constexpr const char* kNames[] = {"CORVANTA_TOKEN", "CORVANTA_BASE_URL", "HOME",
                                           "CORVANTA_PROXY"};
  std::vector<Saved> _saved;
  QTemporaryDir _home;
};

// A registry over a fresh database, its server unreachable on loopback.
class AppRegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStart start;
    start.database = &db;
    start.secureStore = std::make_shared<FileSecureStore>(testDataDir());
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    registry = std::make_unique<ServiceRegistry>(std::move(start));
  }

  // Declared before registry, so it is destroyed after it: the registry was given a pointer to
  // this database.
  PosDatabase db;
  std::unique_ptr<ServiceRegistry> registry;
};

}  // namespace corvanta::test
