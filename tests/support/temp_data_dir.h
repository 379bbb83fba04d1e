#pragma once

#include <QString>

namespace corvanta::test {

// The fresh data folder made for the running test (also in CORVANTA_DATA_DIR).
QString testDataDir();

// Gives every test of the run its own empty data folder.
void installDataDirListener();

}  // namespace corvanta::test
