/*
 * Builds the PowerShell script that prints both root stores as PEM blocks. A certificate listed by
 * both stores is printed twice, since nothing removes duplicates.
 */
#include "platform/root_certificate_export.h"

#include <QStringList>

namespace corvanta {

QString rootExportScript() {
  const QStringList lines = {
      QStringLiteral("$ErrorActionPreference = 'SilentlyContinue'"),
      QStringLiteral("$pem = foreach ($c in (Get-ChildItem Cert:\\LocalMachine\\Root, "
                     "Cert:\\CurrentUser\\Root)) {"),
      QStringLiteral("  '-----BEGIN CERTIFICATE-----'"),
      QStringLiteral("  [Convert]::ToBase64String($c.RawData, 'InsertLineBreaks')"),
      QStringLiteral("  '-----END CERTIFICATE-----'"),
      QStringLiteral("}"),
      QStringLiteral("$pem -join \"`n\""),
  };
  // Line feeds separate the statements, so the script must reach PowerShell with its line breaks
  // intact.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

#ifndef Q_OS_WIN
std::unique_ptr<RootCertificateExport> systemRootCertificateExport() { return nullptr; }
#endif

}  // namespace corvanta
