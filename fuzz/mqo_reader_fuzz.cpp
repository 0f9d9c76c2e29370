// Arbitrary bytes through the whole MQO reader (read model, normals made
// from the faces, conversion, textures); see reader_fuzz_driver.h. As in
// mqo_parse_fuzz.cpp, the header is put in front of inputs that lack it.
#include <vector>

#include "fuzz/reader_fuzz_driver.h"
#include "formats/mqo_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::StartHeadlessModelSystem("mqo_reader_fuzz_empty", *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  if (IsMqoImage(data, size)) return fuzz::RunReader(LoadMqoModel, "fuzz.mqo", data, size);
  std::vector<uint8_t> image(kHeader, kHeader + sizeof(kHeader) - 1);
  image.insert(image.end(), data, data + size);
  return fuzz::RunReader(LoadMqoModel, "fuzz.mqo", image.data(), image.size());
}
