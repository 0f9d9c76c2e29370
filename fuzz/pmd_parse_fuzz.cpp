// Arbitrary bytes through the PMD reader up to its read model; see
// parse_fuzz_driver.h.
#include "fuzz/parse_fuzz_driver.h"
#include "formats/pmd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunParser(LoadPmdModel, "fuzz/fuzz.pmd", data, size);
}
