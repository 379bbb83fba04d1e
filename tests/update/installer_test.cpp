/*
 * Runs UpdateInstaller on small shell scripts that stand in for installers and note the arguments
 * they got. An install compares the file's digest, starts the file and then asks the app to exit.
 * Hooks can replace the start and the exit or add a step between check and start, so the test
 * process survives and can look at what happened.
 */
#include <QFileDevice>
#include <QFileInfo>
#include <cstdio>
#include <thread>

#include "update/update_installer.h"
#include "update_fixture.h"

namespace corvanta::test {
namespace {

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(folder);
    writeProgram(program, installerScript);
    // The empty first hook leaves the real start in place; the second records the exit code where
    // the app would otherwise end.
    UpdateInstaller::setHooks({{}, [this](int code) { exitCodes.append(code); }});
  }
  // The hooks are shared by the process and capture this fixture, so they must go before it is
  // destroyed.
  void TearDown() override { UpdateInstaller::setHooks({}); }

  UpdateInstallOutcome install(const QString& file, const QString& digest) {
    return runTask(UpdateInstaller::install(file, digest));
  }
  // A fake installer that records its arguments, one a line, in <folder>/<name>.args: its own
  // path is not a name to write beside, as it is started through its descriptor.
  QByteArray script(const QByteArray& name) const {
    return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + folder.toUtf8() + "/" + name +
           ".args'\n";
  }
  static void writeProgram(const QString& path, const QByteArray& bytes) {
    writeFile(path, bytes);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
  }
  QString argsOf(const QByteArray& name) const {
    return folder + "/" + QString::fromUtf8(name) + ".args";
  }

  // folder has to come first: program and installerScript are built from it in the order of
  // declaration.
  QString folder = testDataDir() + "/updates";
  QString program = folder + "/lumivo-2.0.0.exe";
  const QByteArray installerScript = script("installer");
  QList<int> exitCodes;
};

TEST_F(Installer, StartsTheVerifiedInstallerSilentlyThenExits) {
  EXPECT_EQ(install(program, sha256Of(installerScript).toUpper()), UpdateInstallOutcome::started);
  EXPECT_EQ(exitCodes, QList<int>{0});
  // The script runs on after install returns, so the file may exist half written; four line ends
  // mark it complete.
  ASSERT_TRUE(waitUntil([&] { return readFile(argsOf("installer")).count('\n') == 4; }));
  EXPECT_EQ(readFile(argsOf("installer")),
            "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n");
}

// Another file renamed over the installer between its check and its start: what was checked
// runs, never the newcomer.
TEST_F(Installer, AFileRenamedOverItAfterTheCheckIsNotWhatRuns) {
  const QString other = folder + "/other.exe";
  writeProgram(other, script("newcomer"));
  bool renamed = false;
  UpdateInstaller::setHooks({{},
                             [this](int code) { exitCodes.append(code); },
                             [&](const QString& file) {
                               // The rename swaps the name only; a descriptor already open still
                               // leads to the checked bytes.
                               renamed = std::rename(QFile::encodeName(other).constData(),
                                                     QFile::encodeName(file).constData()) == 0;
                             }});
  EXPECT_EQ(install(program, sha256Of(installerScript)), UpdateInstallOutcome::started);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(readFile(program), script("newcomer"));
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo::exists(argsOf("installer")) || QFileInfo::exists(argsOf("newcomer"));
  }));
  EXPECT_FALSE(QFileInfo::exists(argsOf("newcomer")));
  EXPECT_TRUE(waitUntil([&] { return readFile(argsOf("installer")).count('\n') == 4; }));
  EXPECT_EQ(exitCodes, QList<int>{0});
}

TEST_F(Installer, WhatCannotStartIsUnsupportedAndTheAppGoesOn) {
  EXPECT_EQ(install(folder + "/gone.exe", sha256Of(installerScript)),
            UpdateInstallOutcome::unsupported);
  const QString notAProgram = folder + "/lumivo-2.0.0.tar.gz";
  writeFile(notAProgram, "data");
  // The digest fits, so this file passes the check and fails only when it is started.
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
  // The file was deleted just above, so it counts as missing; once it is back, an empty digest
  // makes it corrupt.
  EXPECT_EQ(install(program, QString()), UpdateInstallOutcome::unsupported);
  writeFile(program, installerScript);
  EXPECT_EQ(install(program, QString()), UpdateInstallOutcome::corrupt);
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST(InstallerExit, EndsTheProcessWithCodeZeroEvenWhenShutdownHangs) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on in a
  // bare fork, which threads would make unreliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 3 after 30 s would show that boundedExit never ended the process.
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
