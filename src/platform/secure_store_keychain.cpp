#include "platform/secure_store_keychain.h"

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>
#include <memory>

namespace corvanta {

namespace {

// Runs a job to its end. The job may finish inside start() (no back-end, say); otherwise it
// cannot finish before we wait, since nothing else runs on the loop in between.
QCoro::Task<> _run(QKeychain::Job& job) {
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
  job.start();
  if (!finished) {
    auto finishing = qCoro(&job, &QKeychain::Job::finished);
    co_await finishing;
  }
}

SecureStoreException _failure(const char* action, const QString& name, const QKeychain::Job& job) {
  // errorString() comes from the back-end and never carries the value.
  return SecureStoreException(QStringLiteral("Cannot %1 the keychain entry \"%2\": %3")
                                  .arg(QLatin1String(action), name, job.errorString()));
}

// Deletes an entry; a missing entry is no error.
QCoro::Task<> _removeEntry(QString service, QString name) {
  QKeychain::DeletePasswordJob job(service);
  job.setAutoDelete(false);
  job.setKey(name);
  auto running = _run(job);
  co_await running;
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    throw _failure("delete", name, job);
  }
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, QString fallbackFolder)
    : _service(std::move(service)) {
  if (!fallbackFolder.isEmpty()) _fallback.emplace(std::move(fallbackFolder));
}

QCoro::Task<bool> KeychainSecureStore::isAvailable(QString service) {
  // A service can answer reads and still refuse every write (no unlocked collection), so the
  // probe writes and deletes an entry of its own.
  const QString probe = QStringLiteral("availability_probe");
  QKeychain::WritePasswordJob write(service);
  write.setAutoDelete(false);
  write.setKey(probe);
  write.setTextData(QStringLiteral("1"));
  auto writing = _run(write);
  co_await writing;
  if (write.error() != QKeychain::NoError) co_return false;
  QKeychain::DeletePasswordJob remove(service);
  remove.setAutoDelete(false);
  remove.setKey(probe);
  auto removing = _run(remove);
  co_await removing;
  co_return remove.error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString name) {
  QKeychain::ReadPasswordJob job(_service);
  job.setAutoDelete(false);
  job.setKey(name);
  auto running = _run(job);
  co_await running;
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job.error() != QKeychain::NoError) throw _failure("read", name, job);
  co_return job.textData();
}

QCoro::Task<> KeychainSecureStore::write(QString name, QString value) {
  QKeychain::WritePasswordJob job(_service);
  job.setAutoDelete(false);
  job.setKey(name);
  job.setTextData(value);
  auto running = _run(job);
  co_await running;
  if (job.error() != QKeychain::NoError) throw _failure("write", name, job);
  // Stored first, removed from the file second: a failure between leaves the newer value in
  // the file, adopted again at the next start.
  if (_fallback) {
    auto removing = _fallback->remove(name);
    co_await removing;
  }
}

QCoro::Task<> KeychainSecureStore::remove(QString name) {
  auto removing = _removeEntry(_service, name);
  co_await removing;
  if (_fallback) {
    auto removingFromFile = _fallback->remove(name);
    co_await removingFromFile;
  }
}

QCoro::Task<> KeychainSecureStore::adoptFallbackEntries() {
  if (!_fallback) co_return;
  for (const QString& name : _fallback->names()) {
    auto reading = _fallback->read(name);
    const std::optional<QString> value = co_await reading;
    if (!value) continue;
    auto writing = write(name, *value);  // removes the file's entry once stored
    co_await writing;
  }
}

FallbackFileSecureStore::FallbackFileSecureStore(QString folder, QString service)
    : FileSecureStore(std::move(folder)), _service(std::move(service)) {}

QCoro::Task<> FallbackFileSecureStore::remove(QString name) {
  auto removing = FileSecureStore::remove(name);
  co_await removing;
  try {
    auto removingFromService = _removeEntry(_service, name);
    co_await removingFromService;
  } catch (const SecureStoreException&) {
    // No Secret Service this start: the file was the only place written to.
  }
}

}  // namespace corvanta
