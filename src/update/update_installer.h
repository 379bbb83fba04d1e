#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace corvanta {

// How an install attempt ended when it did not end the application.
enum class UpdateInstallOutcome {
  started,
  permissionRequired,
  manualInstall,
  unsupported,
  // The file no longer carries its release's digest: it was deleted and nothing started.
  corrupt,
};

// The seams of the installer launch: the process start and the application's exit, and a
// look at the file once its digest matched, just before it starts.
struct InstallerHooks {
  std::function<bool(const QString& program, const QStringList& arguments)> start;
  std::function<void(int code)> exit;
  std::function<void(const QString& file)> checked;
};

// Starts a verified installer, silently and detached, then ends the application.
class UpdateInstaller {
 public:
  // Hashes `file` again while holding it and starts it only when it matches `expectedDigest`.
  static QCoro::Task<UpdateInstallOutcome> install(QString file, QString expectedDigest);

  // "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS".
  static const QStringList& arguments();
  // The real start and exit when a member is empty.
  static void setHooks(InstallerHooks hooks);
  // Leaves the event loop with `code`; the process ends at the latest 2 s later, so queued
  // database writes may finish but nothing keeps the installer waiting.
  static void boundedExit(int code);
};

}  // namespace corvanta
