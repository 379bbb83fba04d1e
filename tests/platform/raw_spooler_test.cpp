/*
 * Starts a private cupsd on a unix socket and checks how RawSpooler lists queues, delivers raw
 * bytes and reports a failed call. The suite shares one server: setup opens the fake printer,
 * starts cupsd and then adds the queues, because the last queue's address needs the printer's
 * port. The first step that fails leaves its reason in skipReason, and the tests of the fixture
 * then skip instead of failing. The name sorting test at the end needs no server.
 */
#include "platform/raw_spooler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "fake_printer.h"
#include "run_task.h"

namespace corvanta {
namespace {

// A CUPS server of the test's own: its folders, its unix socket (given to libcups through
// CUPS_SERVER before the first call) and raw queues. Stopped by its process id.
class PrivateCups {
 public:
  bool start(QString* why) {
    const QString cupsd =
        QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")});
    _lpadmin =
        QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {QStringLiteral("/usr/sbin")});
    if (cupsd.isEmpty() || _lpadmin.isEmpty()) {
      *why =
          QStringLiteral("cupsd or lpadmin is not installed (packages cups-daemon, cups-client)");
      return false;
    }
    if (!_dir.isValid()) {
      *why = QStringLiteral("no temporary folder");
      return false;
    }
    const QString d = _dir.path();
    // The backends run as lp: the folder must be open to it.
    QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::ExeOther);
    for (const char* sub : {"spool", "tmp", "cache", "state", "log", "ppd"}) {
      QDir(d).mkpath(QString::fromLatin1(sub));
    }
    _socket = d + QStringLiteral("/cups.sock");
    // The server listens on the socket alone and asks for no login, so lpadmin can create queues
    // without a password prompt.
    _write(d + QStringLiteral("/cupsd.conf"),
           "Listen " + _socket.toUtf8() +
               "\nLogLevel warn\nDefaultAuthType None\nWebInterface No\nBrowsing No\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
               "  </Limit>\n</Policy>\n");
    const QByteArray root = d.toUtf8();
    // What the scheduler writes stays below the temporary folder, while its backends and data come
    // from the installed CUPS.
    _write(d + QStringLiteral("/cups-files.conf"),
           "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nTempDir " + root +
               "/tmp\nCacheDir " + root + "/cache\nStateDir " + root + "/state\nErrorLog " + root +
               "/log/error_log\nAccessLog " + root + "/log/access_log\nPageLog " + root +
               "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
               "User lp\nGroup lp\nSandboxing Relaxed\nFileDevice No\n");
    // Child processes inherit this variable, so lpadmin reaches the private server as well as
    // libcups in this process.
    qputenv("CUPS_SERVER", _socket.toUtf8());
    _process.setProgram(cupsd);
    // With -f cupsd stays in the foreground, so _process is the server itself and the destructor's
    // terminate() reaches it.
    _process.setArguments({QStringLiteral("-f"), QStringLiteral("-c"),
                           d + QStringLiteral("/cupsd.conf"), QStringLiteral("-s"),
                           d + QStringLiteral("/cups-files.conf")});
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start();
    // The wait also ends when the process exits, so a rejected configuration is reported at once
    // and not after 15 seconds. That is why the state is checked again below: `up` alone does not
    // mean that the server runs.
    const bool up = test::waitUntil(
        [&] { return _process.state() == QProcess::NotRunning || QFileInfo::exists(_socket); },
        std::chrono::seconds(15));
    if (!up || _process.state() == QProcess::NotRunning) {
      *why =
          QStringLiteral("cupsd did not start: ") + QString::fromUtf8(_process.readAll()) + _log();
      return false;
    }
    return true;
  }

  bool addRawQueue(const QString& name, const QString& device, QString* why) {
    QProcess lpadmin;
    // -E must follow -p: there it enables the queue and lets it accept jobs, while before -p it
    // would ask for encryption. The raw model applies no filter, which the byte for byte test
    // relies on.
    lpadmin.start(_lpadmin, {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                             device, QStringLiteral("-m"), QStringLiteral("raw")});
    test::waitUntil([&] { return lpadmin.state() == QProcess::NotRunning; },
                    std::chrono::seconds(15));
    // The exit code means nothing after a crash, so the exit status is checked too.
    if (lpadmin.exitStatus() != QProcess::NormalExit || lpadmin.exitCode() != 0) {
      *why = QStringLiteral("lpadmin failed for %1: %2")
                 .arg(name, QString::fromUtf8(lpadmin.readAllStandardError()));
      return false;
    }
    return true;
  }

  // Stops the server before the members go, since _dir deletes the folder that cupsd still uses.
  // If SIGTERM has no effect within 10 seconds, the process is killed.
  ~PrivateCups() {
    if (_process.state() != QProcess::NotRunning) {
      _process.terminate();  // SIGTERM to that one process id
      if (!test::waitUntil([&] { return _process.state() == QProcess::NotRunning; },
                           std::chrono::seconds(10))) {
        _process.kill();
        test::waitUntil([&] { return _process.state() == QProcess::NotRunning; });
      }
    }
    qunsetenv("CUPS_SERVER");
  }

 private:
  static void _write(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
  }
  QString _log() const {
    QFile f(_dir.path() + QStringLiteral("/log/error_log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir _dir{QDir::tempPath() + QStringLiteral("/corvanta-cups-XXXXXX")};
  QString _socket;
  QString _lpadmin;
  QProcess _process;
};

class CupsSpooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    printer = std::make_unique<test::FakePrinter>();
    cups = std::make_unique<PrivateCups>();
    QString why;
    bool ok = cups->start(&why);
    for (const char* name : {"gamma", "Beta", "alpha"}) {
      // `ok &&` skips the remaining queues after a failure, so `why` keeps the first reason. The
      // names go in unsorted and in mixed case for the listing test.
      ok = ok && cups->addRawQueue(QString::fromLatin1(name),
                                   QStringLiteral("socket://127.0.0.1:9"), &why);
    }
    ok =
        ok && cups->addRawQueue(QStringLiteral("ticket"),
                                QStringLiteral("socket://127.0.0.1:%1").arg(printer->port()), &why);
    if (!ok) skipReason = new QString(why);
  }
  static void TearDownTestSuite() {
    // The server goes first, so no queue outlives the printer it points at.
    cups.reset();
    printer.reset();
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. A null skipReason means that the whole
    // setup succeeded.
    if (skipReason) GTEST_SKIP() << "no private CUPS server: " << skipReason->toStdString();
  }

  static inline std::unique_ptr<PrivateCups> cups;
  static inline std::unique_ptr<test::FakePrinter> printer;
  static inline QString* skipReason = nullptr;
};

TEST_F(CupsSpooler, ListsTheQueuesByTheirLowerCaseNames) {
  // A plain byte order would put "Beta" first, as 'B' (0x42) sorts before 'a' (0x61).
  EXPECT_EQ(RawSpooler::listPrinters(),
            (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma"),
                         QStringLiteral("ticket")}));
}

TEST_F(CupsSpooler, ARawJobReachesThePrinterByteForByte) {
  QByteArray bytes;
  // 70000 bytes are 273 full runs of 0 to 255 plus 112 more, so zero bytes, line ends and escape
  // codes must all pass unchanged.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 256);
  RawSpooler::printRaw(QStringLiteral("ticket"), bytes);
  // The job reaches the printer through the server, so the test waits for the connection to end.
  // ASSERT stops here on a timeout, before front() is used.
  ASSERT_TRUE(printer->waitForEnded(1, std::chrono::seconds(20)));
  EXPECT_EQ(printer->connections().front()->bytes, bytes);
}

TEST_F(CupsSpooler, AnUnknownQueueNamesTheFailingCall) {
  try {
    RawSpooler::printRaw(QStringLiteral("nowhere"), "x");
    FAIL() << "printed on an unknown queue";
  } catch (const SpoolerError& e) {
    EXPECT_TRUE(
        QString::fromUtf8(e.what()).startsWith(QStringLiteral("cupsCreateJob failed (error ")))
        << e.what();
  }
}

TEST(RawSpoolerNames, EmptyNamesAreDroppedAndCaseIsIgnored) {
  // "A" and "a" are equal without case, yet both stay and keep their input order; only the empty
  // name is dropped.
  EXPECT_EQ(RawSpooler::sortedNames({QStringLiteral("b"), QString(), QStringLiteral("A"),
                                     QStringLiteral("a"), QStringLiteral("C")}),
            (QStringList{QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"),
                         QStringLiteral("C")}));
}

}  // namespace
}  // namespace corvanta
