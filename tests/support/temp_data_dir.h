#pragma once

#include <QString>

namespace corvanta::test {

// The fresh data folder made for the running test (also in CORVANTA_DATA_DIR).
QString testDataDir();

}  // namespace corvanta::test
