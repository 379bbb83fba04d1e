#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

namespace corvanta {

// The limits of each step; shortened by tests.
struct DiagnosticsLimits {
  std::chrono::milliseconds dns{std::chrono::seconds(8)};
  std::chrono::milliseconds tcp{std::chrono::seconds(8)};
  std::chrono::milliseconds tls{std::chrono::seconds(8)};
  std::chrono::milliseconds httpsConnect{std::chrono::seconds(10)};
  std::chrono::milliseconds httpsResponse{std::chrono::seconds(15)};
};

// Tries the server layer by layer (name, TCP, TLS, HTTPS) and returns one French line per
// finding. Never fails.
QCoro::Task<QStringList> runNetworkDiagnostics(QString url, DiagnosticsLimits limits = {});

// "Certificat présenté : <subject>\nÉmetteur : <issuer>" for the certificate that the server's
// TLS endpoint presents, trusted or not; empty when none was obtained. Never fails.
QCoro::Task<QString> describeTlsFailure(QString url,
                                        std::chrono::milliseconds limit = std::chrono::seconds(8));

}  // namespace corvanta
