/*
 * Checks an installer against its expected digest, starts it and then ends the application.
 * install() keeps the file open from before the hashing until after the start, and does the
 * hashing on the thread pool while the coroutine waits. The hooks are shared by the whole process
 * and replace the real start and exit where they are set.
 */
#include "update/update_installer.h"

#include <openssl/crypto.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/process_launch.h"
#include "update/file_digest.h"

namespace corvanta {

namespace {

InstallerHooks& _hooks() {
  static InstallerHooks hooks;
  return hooks;
}

}  // namespace

const QStringList& UpdateInstaller::arguments() {
  static const QStringList arguments{
      QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
      QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS")};
  return arguments;
}

// Replaces the whole set of hooks, so a member left empty goes back to the real behaviour.
void UpdateInstaller::setHooks(InstallerHooks hooks) { _hooks() = std::move(hooks); }

void UpdateInstaller::boundedExit(int code) {
  // The thread is detached because nobody is left to join it: if the process ends sooner, the
  // thread ends with it. _Exit() runs no destructors or exit handlers, so none of them can delay
  // the end.
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::_Exit(code);
  }).detach();
  QCoreApplication::exit(code);
}

QCoro::Task<UpdateInstallOutcome> UpdateInstaller::install(QString file, QString expectedDigest) {
  std::shared_ptr<HeldFile> held = HeldFile::open(file);
  if (!held) co_return UpdateInstallOutcome::unsupported;
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  QFuture<std::optional<QString>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, held] {
    promise->addResult(sha256Hex(*held));
    // OpenSSL keeps state per thread until the thread ends; a pool thread may live on until
    // the program exits, so it is given back now.
    OPENSSL_thread_stop();
    promise->finish();
  });
  co_await future;
  const std::optional<QString> digest = future.result();
  // sha256Hex() gives lower-case digits, so the expected text is brought to that form first. An
  // empty one counts as a mismatch, and the file is deleted.
  const QString expected = expectedDigest.trimmed().toLower();
  if (expected.isEmpty() || !digest || *digest != expected) {
    held.reset();
    QFile::remove(file);
    co_return UpdateInstallOutcome::corrupt;
  }
  // Started from what is held, so what runs is what was hashed.
  const InstallerHooks& hooks = _hooks();
  if (hooks.checked) hooks.checked(file);
  const bool started =
      hooks.start ? hooks.start(file, arguments()) : held->startDetached(arguments());
  held.reset();
  if (!started) co_return UpdateInstallOutcome::unsupported;
  if (hooks.exit) {
    hooks.exit(0);
  } else {
    boundedExit(0);
  }
  co_return UpdateInstallOutcome::started;
}

}  // namespace corvanta
