// Arbitrary bytes through the whole PMX reader (parse, read model, morph
// mesh, physics records, conversion into a model base with textures): no
// crash, no hang, no allocation the input does not justify, and a model base
// handle that can be deleted again whenever the reader says it made one.
// The headless platform (GL context and model system) is started once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/readers/pmx_reader.h"
#include "model/runtime/model_system.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace {

std::string g_directory;  // an empty directory: texture files are never found

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  plat::SetHeadless(1);
  plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
  plat::SetScreenMode(640, 480, 32, 60);
  if (plat::PlatformInit() != 0) std::abort();
  g_directory = plat::FullPath("pmx_reader_fuzz_empty");
  plat::MakeDirectories(g_directory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> image(data, data + size);
  image.push_back(0);  // the loader's image ends in one extra zero byte
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  // The physics mode decides which physics records are made: pick one by
  // the size.
  param.settings.physics_mode = static_cast<int>(size % 3);
  param.file_image = image.data();
  param.file_size = static_cast<int>(size);
  param.path = g_directory + "/fuzz.pmx";
  param.file_name = "fuzz";
  param.directory = g_directory;
  const int base = LoadPmxModel(param);
  if (base >= 0 && plat::DeleteHandle(base) != 0) std::abort();
  plat::LogClear();
  return 0;
}
