#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace corvanta {

// A file opened for reading and held: on Windows nobody may write, rename or delete it until
// the holder lets go (read sharing only); on Linux an open descriptor, the most it offers.
class HeldFile {
 public:
  // None when the file cannot be opened.
  static std::unique_ptr<HeldFile> open(const QString& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Up to `max` bytes; 0 at the end, -1 on a read error.
  int64_t read(char* data, int64_t max);

  // Starts the held file itself as startDetachedProcess does: on Windows by its path, which
  // nobody can change while it is held; on Linux through the descriptor, so a file renamed over
  // the path meanwhile is not what runs.
  bool startDetached(const QStringList& arguments) const;

 private:
  HeldFile() = default;
  intptr_t _handle = -1;
#ifdef _WIN32
  QString _path;  // started by its path, which the held handle keeps from changing
#endif
};

// Starts `program` with exactly these arguments, not waited for, with no standard stream
// connected, going on after this process ends; never through a shell. False when it could not
// be started (missing, not a program, access refused).
bool startDetachedProcess(const QString& program, const QStringList& arguments);

}  // namespace corvanta
