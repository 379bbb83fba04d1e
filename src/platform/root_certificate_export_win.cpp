// Windows: the root stores exported by Windows PowerShell from the system folder.
#include <windows.h>

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QStringDecoder>
#include <chrono>

#include "platform/root_certificate_export.h"

namespace corvanta {

namespace {

// Start-up is bounded, so a slow shell must not hold it up.
constexpr std::chrono::seconds kExportLimit{10};

QString systemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return QStringLiteral("C:\\Windows\\System32");
  return QString::fromWCharArray(buffer, static_cast<int>(length));
}

class PowerShellRootExport final : public RootCertificateExport {
 public:
  QCoro::Task<std::optional<QString>> exportPem() override {
    // Owned by the frame; killed on the way out when it overruns the limit.
    QProcess process;
    process.setProgram(systemFolder() +
                       QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
    process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                          QStringLiteral("-Command"), rootExportScript()});
    const auto startedAt = std::chrono::steady_clock::now();
    auto coProcess = qCoro(process);
    auto starting = coProcess.start(QIODevice::ReadOnly, kExportLimit);
    const bool started = co_await starting;
    if (!started) co_return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        kExportLimit - (std::chrono::steady_clock::now() - startedAt));
    bool finished = false;
    if (left.count() > 0) {
      auto finishing = coProcess.waitForFinished(left);
      finished = co_await finishing;
    }
    if (!finished) {
      process.kill();
      co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      co_return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(process.readAllStandardOutput());
    if (utf8.hasError()) co_return std::nullopt;
    co_return text;
  }
};

}  // namespace

std::unique_ptr<RootCertificateExport> systemRootCertificateExport() {
  return std::make_unique<PowerShellRootExport>();
}

}  // namespace corvanta
