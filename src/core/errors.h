#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace corvanta {

// Base of every failure the system throws; what() is the text shown in logs and bars.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// A write refused by the table layer's integrity check, or data that cannot be used as given.
class InvalidDataException : public Error {
 public:
  explicit InvalidDataException(const QString& message)
      : Error(QStringLiteral("InvalidDataException: ") + message), _message(message) {}
  // The message without the type prefix.
  const QString& dataMessage() const { return _message; }

 private:
  QString _message;
};

// An error reported by SQLite, with its extended result code.
class DatabaseException : public Error {
 public:
  DatabaseException(int code, const QString& message) : Error(message), _code(code) {}
  int code() const { return _code; }

 private:
  int _code;
};

// A file or folder that could not be created, read or written.
class FileSystemException : public Error {
 public:
  using Error::Error;
};

// A state that the caller's request does not allow (unknown order, already paid, ...).
class StateError : public Error {
 public:
  using Error::Error;
};

// An HTTP exchange with the server that failed. Carries method, path and status only:
// never headers, tokens or query values.
class ApiException : public Error {
 public:
  ApiException(const QString& message, int status = 0, QString method = {}, QString path = {})
      : Error(message), _status(status), _method(std::move(method)), _path(std::move(path)) {}
  int status() const { return _status; }
  const QString& method() const { return _method; }
  const QString& path() const { return _path; }

 private:
  int _status;
  QString _method;
  QString _path;
};

}  // namespace corvanta
