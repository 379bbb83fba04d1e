#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace corvanta::test {

struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
  QByteArray certificatePem;
};

// A fresh self-signed certificate for 127.0.0.1 (made by the openssl tool), so no key is
// ever committed. Fails the test when it cannot be made.
TestCertificate makeSelfSignedCertificate();

}  // namespace corvanta::test
