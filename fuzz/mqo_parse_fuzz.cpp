// Parse-only harness of the MQO reader: any bytes, read into a read model
// and freed again, without the conversion (mqo_reader_fuzz.cpp runs the
// whole reader). The header is put in front of inputs that lack it so that the
// fuzzer spends its time past the format check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "readmodel/read_model.h"
#include "formats/mqo_reader.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    plat::LogSetEcho(false);
    return true;
  }();
  (void)quiet;
  static const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  std::vector<uint8_t> image;
  if (!IsMqoImage(data, size)) image.assign(kHeader, kHeader + sizeof(kHeader) - 1);
  image.insert(image.end(), data, data + size);
  // Exactly the file's bytes: no terminating zero, so that any read past
  // the end is caught by the address sanitizer.
  std::vector<uint8_t> exact(image.begin(), image.end());
  READ_MODEL model;
  InitReadModel(model);
  ReadMqoModel(model, exact.data(), exact.size(), "fuzz.mqo", "fuzz");
  TermReadModel(model);
  plat::LogClear();
  return 0;
}
