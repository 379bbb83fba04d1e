// A provisioned token file with any bytes in it: a trimmed token, none, or a clear error.
#include <QFile>

#include "app/shell/startup.h"
#include "core/errors.h"
#include "data/local/data_directory.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The data folder's file is the first place read; HOME points into the scratch folder, so
  // no token file of the user running the fuzzer is read.
  static const bool homeSet = [] {
    qputenv("HOME", fuzz::scratchFolder().path().toUtf8());
    return true;
  }();
  (void)homeSet;
  QFile file(dataDirectory() + QStringLiteral("/token.txt"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  file.close();
  try {
    const std::optional<QString> token = tokenFromFile();
    if (token && (token->isEmpty() || *token != token->trimmed())) std::abort();
  } catch (const InvalidDataException&) {
  }
  return 0;
}
