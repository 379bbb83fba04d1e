// Linked into every target: the application and the scratch folder before the first input.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  corvanta::fuzz::initialise(argc, argv);
  return 0;
}
