/*
 * Drops empty printer names and sorts the rest regardless of case, whatever order the platform's
 * _systemPrinterNames reports.
 */
#include "platform/raw_spooler.h"

#include <algorithm>

namespace corvanta {

QStringList RawSpooler::sortedNames(QStringList names) {
  names.removeIf([](const QString& name) { return name.isEmpty(); });
  // Names differing only in case keep their reported order.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  return names;
}

QStringList RawSpooler::listPrinters() { return sortedNames(_systemPrinterNames()); }

}  // namespace corvanta
