/*
 * Runs the openssl command line tool in a temporary folder and loads the two PEM files it writes
 * into Qt's certificate and key types. A missing tool, a failed or slow run and unreadable output
 * each throw std::runtime_error, so a returned TestCertificate has a usable certificate and key.
 */
#include "test_certificate.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <stdexcept>

namespace corvanta::test {

TestCertificate makeSelfSignedCertificate() {
  const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
  if (openssl.isEmpty()) throw std::runtime_error("the openssl tool is missing");
  // Deleted with its files on return, so both must be read into memory before that.
  QTemporaryDir folder;
  const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
  const QString certificatePath = folder.filePath(QStringLiteral("certificate.pem"));
  QProcess process;
  // `-nodes` leaves the key without a passphrase, since it is loaded below without one. The
  // subjectAltName lists the address because clients check an IP host against it.
  process.start(openssl,
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/O=Corvanta Test/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
  // A test helper: blocking here is fine.
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    throw std::runtime_error("openssl could not make a certificate: " +
                             process.readAllStandardError().toStdString());
  }
  QFile keyFile(keyPath);
  QFile certificateFile(certificatePath);
  if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("openssl wrote no certificate");
  }
  TestCertificate made;
  made.certificatePem = certificateFile.readAll();
  made.certificate = QSslCertificate(made.certificatePem, QSsl::Pem);
  // The algorithm must match the `-newkey ec` above, otherwise the key comes out null.
  made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
  if (made.certificate.isNull() || made.key.isNull()) {
    throw std::runtime_error("the made certificate cannot be read");
  }
  return made;
}

}  // namespace corvanta::test
