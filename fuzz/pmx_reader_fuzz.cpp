// Arbitrary bytes through the whole PMX reader; see reader_fuzz_driver.h.
#include "fuzz/reader_fuzz_driver.h"
#include "formats/pmx_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::StartHeadlessModelSystem("pmx_reader_fuzz_empty", *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunReader(LoadPmxModel, "fuzz.pmx", data, size);
}
