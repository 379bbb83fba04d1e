#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>

namespace corvanta {

// One diagnostic entry: local time "yyyy-MM-ddTHH:mm:ss.zzz", a blank, the message.
QString diagnosticLine(const QDateTime& localTime, const QString& message);

// Writes the entry to standard error and appends it to "startup.log" in the data folder,
// flushed to disk before returning. Never fails: an entry that cannot be written is lost.
void logDiagnostic(const QString& message);
// The file those entries go to; empty when there is no data folder to hold it.
QString diagnosticLogPath();

// The short text of an error, for the screen and the log; never a header or query value.
QString errorText(std::exception_ptr error);
// The error's type, where the log would show a stack trace.
QString errorKind(std::exception_ptr error);

// Removes what may hold a secret from a failure text: the query and the user part of URLs,
// and every text of `secrets` that appears in it.
QString scrubSecrets(QString text, const QStringList& secrets = {});

}  // namespace corvanta
