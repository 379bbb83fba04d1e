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
  if (!finished) co_await qCoro(&job, &QKeychain::Job::finished);
}

SecureStoreException _failure(const char* action, const QString& name, const QKeychain::Job& job) {
  // errorString() comes from the back-end and never carries the value.
  return SecureStoreException(QStringLiteral("Cannot %1 the keychain entry \"%2\": %3")
                                  .arg(QLatin1String(action), name, job.errorString()));
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : _service(std::move(service)) {}

QCoro::Task<bool> KeychainSecureStore::isAvailable(QString service) {
  // A service can answer reads and still refuse every write (no unlocked collection), so the
  // probe writes and deletes an entry of its own.
  const QString probe = QStringLiteral("availability_probe");
  QKeychain::WritePasswordJob write(service);
  write.setAutoDelete(false);
  write.setKey(probe);
  write.setTextData(QStringLiteral("1"));
  co_await _run(write);
  if (write.error() != QKeychain::NoError) co_return false;
  QKeychain::DeletePasswordJob remove(service);
  remove.setAutoDelete(false);
  remove.setKey(probe);
  co_await _run(remove);
  co_return remove.error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString name) {
  QKeychain::ReadPasswordJob job(_service);
  job.setAutoDelete(false);
  job.setKey(name);
  co_await _run(job);
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job.error() != QKeychain::NoError) throw _failure("read", name, job);
  co_return job.textData();
}

QCoro::Task<> KeychainSecureStore::write(QString name, QString value) {
  QKeychain::WritePasswordJob job(_service);
  job.setAutoDelete(false);
  job.setKey(name);
  job.setTextData(value);
  co_await _run(job);
  if (job.error() != QKeychain::NoError) throw _failure("write", name, job);
}

QCoro::Task<> KeychainSecureStore::remove(QString name) {
  QKeychain::DeletePasswordJob job(_service);
  job.setAutoDelete(false);
  job.setKey(name);
  co_await _run(job);
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    throw _failure("delete", name, job);
  }
}

}  // namespace corvanta
