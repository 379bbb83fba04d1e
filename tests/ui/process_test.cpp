/*
 * Starts built executables as child processes and judges them from outside, by their state, exit
 * code, output and log. Each test copies the system environment, changes what matters to it and
 * gives the child a temporary data folder. The first test expects a till that is still running and
 * kills it; the other two wait for the child to end by itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "run_task.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

// The real executable: a start that fails leaves the error screen up and the entry logged.
TEST(Process, ABadTokenFileShowsTheErrorScreenAndTheTillStaysUp) {
  QTemporaryDir data;
  QTemporaryDir home;
  QFile token(data.path() + QStringLiteral("/token.txt"));
  ASSERT_TRUE(token.open(QIODevice::WriteOnly));
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 is no continuation byte, so the file can be read
  // but not decoded.
  token.write("\xC3\x28");
  token.close();

  QProcess till;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CORVANTA_DATA_DIR"), data.path());
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // A token set in the environment of the test run must not reach the child: the file is the one
  // under test.
  env.remove(QStringLiteral("CORVANTA_TOKEN"));
  // The till started here talks to a closed port of this machine, never to its built-in server.
  env.insert(QStringLiteral("CORVANTA_BASE_URL"), test::kUnreachableServer);
  till.setProcessEnvironment(env);
  till.start(QStringLiteral(CORVANTA_EXECUTABLE), {});
  ASSERT_TRUE(till.waitForStarted());

  const QString log = data.path() + QStringLiteral("/startup.log");
  ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(log); }, std::chrono::seconds(10)));
  // The log may be written before a failing till goes down, so it gets two more seconds to stop
  // before its state is read.
  test::processEventsFor(std::chrono::seconds(2));
  EXPECT_EQ(till.state(), QProcess::Running);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // Without the multiline option ^ matches only where the text begins, so this entry must be the
  // first in the log.
  static const QRegularExpression entry(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+ Démarrage impossible : .*UTF-8)"));
  EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
  till.kill();
  till.waitForFinished();
}

TEST(Process, WithoutADisplayTheTillSaysSoAndStops) {
  QTemporaryDir data;
  QProcess till;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CORVANTA_DATA_DIR"), data.path());
  // A platform or display inherited from the test run would let the till start normally.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("CORVANTA_BASE_URL"), test::kUnreachableServer);
  till.setProcessEnvironment(env);
  till.start(QStringLiteral(CORVANTA_EXECUTABLE), {});
  ASSERT_TRUE(till.waitForFinished(10000));
  EXPECT_EQ(till.exitStatus(), QProcess::NormalExit);  // not Qt's abort
  EXPECT_EQ(till.exitCode(), 1);
  EXPECT_TRUE(till.readAllStandardError().contains("No display: start it in a desktop session"));
}

// The application quits while pictures decode: the decoders stop with it, the process ends
// normally.
TEST(Process, QuittingWhilePicturesDecodeEndsCleanly) {
  QTemporaryDir data;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CORVANTA_DATA_DIR"), data.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(CORVANTA_PICTURE_QUIT_CHILD), {});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray out = child.readAllStandardOutput();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.startsWith("decoded ")) << out.toStdString();
}

}  // namespace
}  // namespace corvanta
