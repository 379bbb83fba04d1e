#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace corvanta {

class RootCertificateExport;

// The trust store of every HTTP client and probe: the system roots, the built-in certificates
// and the exported Windows roots. Built once and cached; rebuilt once the Windows roots arrive.
QList<QSslCertificate> serverSecurityContext();
// Starts building that store on a pool thread, so that the first client made on the event loop
// (the till's picture cache) does not read the system's certificates there.
void warmServerSecurityContext();

// The default TLS configuration with `trustStore` as its CA list.
QSslConfiguration sslConfigurationTrusting(const QList<QSslCertificate>& trustStore);

// Fetches the operating system's root certificates once per run (later calls do nothing once
// a run succeeded); `source` may be null where the platform has none. Never fails.
QCoro::Task<> loadWindowsRootCertificates(RootCertificateExport* source);

// Every certificate of a PEM text; each block is read alone, so a damaged one is skipped.
QList<QSslCertificate> certificatesFromPem(const QString& pemText);

// The PEM text of the built-in certificates.
const QString& builtInCertificatesPem();

}  // namespace corvanta
