// Windows: the Internet Settings read through reg.exe from the system folder.
#include <windows.h>

#include <QCoro/QCoroProcess>
#include <QProcess>

#include "platform/internet_settings.h"

namespace corvanta {

namespace {

// A length of MAX_PATH or more means that the buffer was too small and holds no usable path, so
// the usual folder is taken, as on failure.
QString systemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return QStringLiteral("C:\\Windows\\System32");
  return QString::fromWCharArray(buffer, static_cast<int>(length));
}

class RegInternetSettings final : public InternetSettings {
 public:
  // `name` is taken by value because the coroutine still needs it after it has been suspended.
  QCoro::Task<std::optional<QString>> value(QString name) override {
    QProcess process;
    // The full path keeps the search path from deciding which reg.exe runs.
    process.setProgram(systemFolder() + QStringLiteral("\\reg.exe"));
    process.setArguments(
        {QStringLiteral("query"),
         QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
         QStringLiteral("/v"), name});
    // Error text stays out of the output that is parsed below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto coProcess = qCoro(process);
    auto starting = coProcess.start();
    const bool started = co_await starting;
    if (!started) co_return std::nullopt;
    // -1 waits without a time limit.
    auto finishing = coProcess.waitForFinished(std::chrono::milliseconds(-1));
    co_await finishing;
    // reg.exe also exits with a non-zero code when the value does not exist.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      co_return std::nullopt;
    }
    co_return regQueryValue(QString::fromLocal8Bit(process.readAllStandardOutput()), name);
  }
};

}  // namespace

std::unique_ptr<InternetSettings> systemInternetSettings() {
  return std::make_unique<RegInternetSettings>();
}

}  // namespace corvanta
