#pragma once

#include <QString>
#include <QStringList>

namespace corvanta {

// How the background steps of the sync pass have been going, for the network diagnostics: a
// step that keeps failing is otherwise seen only in the log. Process-wide, thread-safe.
class SyncHealth {
 public:
  // Gives how many passes in a row the step has now failed.
  static int stepFailed(const QString& step, const QString& reason);
  static void stepSucceeded(const QString& step);
  static int failuresInARow(const QString& step);
  // One line per step failing `atLeast` passes in a row: "<step> : <n> échecs de suite (<reason>)".
  static QStringList stalledSteps(int atLeast = 3);
  static void reset();
};

}  // namespace corvanta
