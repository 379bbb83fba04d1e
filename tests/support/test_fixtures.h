#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace corvanta::test {

// A loopback port that nobody listens on any more: a connection there is refused at once.
quint16 closedPort();

// Writes a file, making its folders; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& content = {});

// An empty file named `name` in the test's data folder, where a test needs a folder: nothing can
// be made below it. Returns its path.
QString fileInTheWay(const QString& name = QStringLiteral("blocker"));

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
