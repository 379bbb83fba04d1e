#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace corvanta {

// The current user's Internet Settings, where the system proxy is configured on Windows.
class InternetSettings {
 public:
  virtual ~InternetSettings() = default;
  // One value as text, or none when it is missing or cannot be read.
  virtual QCoro::Task<std::optional<QString>> value(QString name) = 0;
};

// The platform's Internet Settings, or nullptr where the platform has none (Linux).
std::unique_ptr<InternetSettings> systemInternetSettings();

// The value of `name` in the standard output of `reg query`: the first line holding the name,
// a REG_ type and a value; none when no line matches.
std::optional<QString> regQueryValue(const QString& output, const QString& name);

}  // namespace corvanta
