/*
 * Hooks into Qt's message handler so that critical and fatal messages also reach the diagnostic
 * log, with their secrets scrubbed.
 */
#include "ui/shell/ui_error_log.h"

#include <QString>
#include <QtGlobal>

#include "app/shell/startup_log.h"

namespace corvanta {

namespace {

QtMessageHandler g_previous = nullptr;

void _handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previous) g_previous(type, context, message);
  if (type == QtCriticalMsg) {
    logDiagnostic(QStringLiteral("Erreur Qt (critique) : ") + scrubSecrets(message));
  } else if (type == QtFatalMsg) {
    logDiagnostic(QStringLiteral("Erreur Qt (fatale) : ") + scrubSecrets(message));
  }
}

}  // namespace

void installUiErrorLog() {
  QtMessageHandler previous = qInstallMessageHandler(&_handler);
  // On a second install Qt hands back _handler itself; keeping it would make it call itself
  // without end.
  if (previous != &_handler) g_previous = previous;
}

}  // namespace corvanta
