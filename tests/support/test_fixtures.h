#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QtGlobal>

namespace corvanta::test {

// The server of every test and benchmark that names none: the discard port of this machine,
// where nothing listens, so a request is refused at once and never leaves the machine.
inline const QString kUnreachableServer = QStringLiteral("http://127.0.0.1:9");

// A loopback port that nobody listens on any more: a connection there is refused at once.
quint16 closedPort();

// Writes a file, making its folders; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& content = {});

// An empty file named `name` in the test's data folder, where a test needs a folder: nothing can
// be made below it. Returns its path.
QString fileInTheWay(const QString& name = QStringLiteral("blocker"));

// This process's resident memory in bytes (0 when it cannot be read).
qint64 residentBytes();

// A bound on what residentBytes() may grow by. AddressSanitizer keeps freed blocks in
// quarantine, so under it a process grows with what it allocated, not only with what it keeps:
// the bound there is the larger figure, still far below what an unbounded flood would take.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
constexpr qint64 residentGrowthBound(qint64 plainMiB, qint64 underSanitizerMiB) {
  return (kUnderAddressSanitizer ? underSanitizerMiB : plainMiB) * 1024 * 1024;
}

// An HTTP server on loopback that answers every connection with `head`, then writes without end
// for as long as the other side reads: an answer that never stops.
class EndlessAnswer {
 public:
  explicit EndlessAnswer(QByteArray head);
  quint16 port() const { return _server.serverPort(); }

 private:
  QByteArray _head;
  QTcpServer _server;
};

// An environment variable belongs to the whole process: this puts it back, set or unset, when
// it goes.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name);
  ~SavedVariable();
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* _name;
  bool _wasSet;
  QByteArray _value;
};

// HOME, put back when it goes.
class SavedHome : public SavedVariable {
 public:
  SavedHome() : SavedVariable("HOME") {}
};

}  // namespace corvanta::test
