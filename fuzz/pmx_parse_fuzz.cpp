// Arbitrary bytes through the PMX reader up to its read model; see
// parse_fuzz_driver.h.
#include "fuzz/parse_fuzz_driver.h"
#include "formats/pmx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunParser(LoadPmxModel, "fuzz/fuzz.pmx", data, size);
}
