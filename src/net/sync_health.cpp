/*
 * Counts consecutive failures per step in one static map, with the latest reason; each public
 * method holds the one mutex throughout, as _steps() itself takes no lock.
 */
#include "net/sync_health.h"

#include <QMutex>
#include <map>

namespace corvanta {

namespace {

struct StepRecord {
  int inARow = 0;
  QString reason;
};

QMutex& _lock() {
  static QMutex lock;
  return lock;
}

std::map<QString, StepRecord>& _steps() {
  static std::map<QString, StepRecord> steps;
  return steps;
}

}  // namespace

int SyncHealth::stepFailed(const QString& step, const QString& reason) {
  QMutexLocker locker(&_lock());
  // Creates a zero record for a new step, so its first failure returns 1.
  StepRecord& record = _steps()[step];
  record.reason = reason;
  return ++record.inARow;
}

void SyncHealth::stepSucceeded(const QString& step) {
  QMutexLocker locker(&_lock());
  // Dropping the record restarts the count: fail, fail, succeed, fail gives 1.
  _steps().erase(step);
}

int SyncHealth::failuresInARow(const QString& step) {
  QMutexLocker locker(&_lock());
  const auto it = _steps().find(step);
  return it == _steps().end() ? 0 : it->second.inARow;
}

QStringList SyncHealth::stalledSteps(int atLeast) {
  QMutexLocker locker(&_lock());
  QStringList lines;
  // Lines come in step-name order, not by failure count.
  for (const auto& [step, record] : _steps()) {
    if (record.inARow < atLeast) continue;
    lines.append(QStringLiteral("%1 : %2 échecs de suite (%3)")
                     .arg(step)
                     .arg(record.inARow)
                     .arg(record.reason));
  }
  return lines;
}

void SyncHealth::reset() {
  QMutexLocker locker(&_lock());
  _steps().clear();
}

}  // namespace corvanta
