// Arbitrary bytes through the whole PMD reader; see reader_fuzz_driver.h.
#include "fuzz/reader_fuzz_driver.h"
#include "formats/pmd_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::StartHeadlessModelSystem("pmd_reader_fuzz_empty", *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunReader(LoadPmdModel, "fuzz.pmd", data, size);
}
