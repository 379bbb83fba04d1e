#include "platform/process_launch.h"

#ifndef Q_OS_WIN

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <cerrno>

namespace corvanta {

std::unique_ptr<HeldFile> HeldFile::open(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<HeldFile> held(new HeldFile);
  held->_handle = fd;
  return held;
}

HeldFile::~HeldFile() {
  if (_handle >= 0) ::close(int(_handle));
}

int64_t HeldFile::read(char* data, int64_t max) {
  for (;;) {
    const ssize_t n = ::read(int(_handle), data, size_t(max));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool HeldFile::startDetached(const QStringList& arguments) const {
  // A copy of the descriptor that survives the exec: the kernel starts the very file it names,
  // and a script's interpreter can still open it by that name.
  const int fd = ::fcntl(int(_handle), F_DUPFD, 3);
  if (fd < 0) return false;
  const bool started = startDetachedProcess(QStringLiteral("/proc/self/fd/%1").arg(fd), arguments);
  ::close(fd);
  return started;
}

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace corvanta

#endif
