#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace corvanta {

// The trusted roots of the operating system's own certificate stores, as PEM text.
class RootCertificateExport {
 public:
  virtual ~RootCertificateExport() = default;
  // The PEM text of every root certificate, or none when the export failed or timed out.
  virtual QCoro::Task<std::optional<QString>> exportPem() = 0;
};

// The platform's export (PowerShell on Windows), or nullptr where there is none (Linux).
std::unique_ptr<RootCertificateExport> systemRootCertificateExport();

// The PowerShell script that prints the machine's and the current user's root stores as PEM.
QString rootExportScript();

}  // namespace corvanta
