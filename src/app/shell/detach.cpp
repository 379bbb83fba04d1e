/*
 * Turns the exception of a task nobody awaits into text, scrubs secrets from it, then hands it to
 * the sink if one is set, else to the diagnostic log.
 */
#include "app/shell/detach.h"

#include "app/shell/startup_log.h"

namespace corvanta {

namespace {

DetachedErrorSink& _sink() {
  static DetachedErrorSink sink;
  return sink;
}

}  // namespace

void setDetachedErrorSink(DetachedErrorSink sink) { _sink() = std::move(sink); }

void reportDetachedError(const QString& what, std::exception_ptr error) {
  const QString text = scrubSecrets(errorText(error));
  // Setting an empty sink brings the log back.
  if (_sink()) {
    _sink()(what, text);
    return;
  }
  logDiagnostic(QStringLiteral("Tâche en arrière-plan « %1 » en échec : %2").arg(what, text));
}

}  // namespace corvanta
