#include <QFileDevice>
#include <QFileInfo>
#include <thread>

#include "update/update_installer.h"
#include "update_fixture.h"

namespace corvanta::test {
namespace {

// The fake installer records its arguments, one a line, in the file named after it + ".args".
const QByteArray kScript = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\n";

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(folder);
    writeFile(program, kScript);
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    UpdateInstaller::setHooks({{}, [this](int code) { exitCodes.append(code); }});
  }
  void TearDown() override { UpdateInstaller::setHooks({}); }

  UpdateInstallOutcome install(const QString& file, const QString& digest) {
    return runTask(UpdateInstaller::install(file, digest));
  }

  QString folder = testDataDir() + "/updates";
  QString program = folder + "/lumivo-2.0.0.exe";
  QList<int> exitCodes;
};

TEST_F(Installer, StartsTheVerifiedInstallerSilentlyThenExits) {
  EXPECT_EQ(install(program, sha256Of(kScript).toUpper()), UpdateInstallOutcome::started);
  EXPECT_EQ(exitCodes, QList<int>{0});
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(program + ".args"); }));
  ASSERT_TRUE(waitUntil([&] { return readFile(program + ".args").count('\n') == 4; }));
  EXPECT_EQ(readFile(program + ".args"),
            "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n");
}

TEST_F(Installer, WhatCannotStartIsUnsupportedAndTheAppGoesOn) {
  EXPECT_EQ(install(folder + "/gone.exe", sha256Of(kScript)), UpdateInstallOutcome::unsupported);
  const QString notAProgram = folder + "/lumivo-2.0.0.tar.gz";
  writeFile(notAProgram, "data");
  EXPECT_EQ(install(notAProgram, sha256Of("data")), UpdateInstallOutcome::unsupported);
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(Installer, AFileChangedAfterItsCheckIsDeletedAndNeverStarted) {
  QList<QString> started;
  UpdateInstaller::setHooks({[&](const QString& p, const QStringList&) {
                               started.append(p);
                               return true;
                             },
                             [this](int code) { exitCodes.append(code); }});
  EXPECT_EQ(install(program, sha256Of("the bytes that were checked")),
            UpdateInstallOutcome::corrupt);
  EXPECT_FALSE(QFileInfo::exists(program));
  EXPECT_EQ(install(program, QString()), UpdateInstallOutcome::unsupported);
  writeFile(program, kScript);
  EXPECT_EQ(install(program, QString()), UpdateInstallOutcome::corrupt);
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST(InstallerExit, EndsTheProcessWithCodeZeroEvenWhenShutdownHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        UpdateInstaller::boundedExit(0);
        // Whatever the shutdown waits for, the process is gone within about 2 s.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvanta::test
