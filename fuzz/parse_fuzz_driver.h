#pragma once
// The shared driver of the parse-only harnesses: arbitrary bytes through a
// model reader up to the point where it hands its filled read model to the
// load's tail. The tail here does nothing, so there are no motions, no
// conversion and no textures, and no GL context is needed: these run far
// more inputs per second than the whole-reader harnesses
// (reader_fuzz_driver.h), and libFuzzer's own -timeout works for them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readmodel/load_param.h"
#include "platform/log.h"

namespace fuzz {

// Takes the read model and gives it back to the reader, which frees it.
inline int StopAfterReading(const MODEL_LOAD_PARAM& /*param*/, READ_MODEL& /*model*/,
                            MODEL_RIG& /*rig*/) {
  return 0;
}

inline int RunParser(ModelReaderFn reader, const char* path, const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    plat::LogSetEcho(false);
    return true;
  }();
  (void)quiet;
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> image(data, data + size);
  image.push_back(0);  // the loader's image ends in one extra zero byte
  MODEL_LOAD_PARAM param;
  // The physics mode changes what is read: pick one by the size.
  param.settings.physics_mode = static_cast<int>(size % 3);
  param.file_image = image.data();
  param.file_size = size;
  param.path = path;
  param.file_name = "fuzz";
  param.directory = "fuzz";
  reader(param, StopAfterReading);
  plat::LogClear();
  return 0;
}

}  // namespace fuzz
