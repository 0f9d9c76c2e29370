#pragma once
// The shared driver of the whole-reader harnesses: arbitrary bytes through a
// model reader (parse, read model, conversion into a model base with
// textures): no crash, no hang, no allocation the input does not justify,
// and a model base handle that can be deleted again whenever the reader says
// it made one. The headless platform (GL context and model system) is
// started once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/runtime/model_system.h"
#include "model/runtime/model_loader.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace fuzz {

// An empty directory: texture files are never found.
inline std::string& EmptyDirectory() {
  static std::string directory;
  return directory;
}

inline void StartHeadlessModelSystem(const char* empty_dir_name) {
  plat::LogSetEcho(false);
  plat::SetHeadless(1);
  plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
  plat::SetScreenMode(640, 480, 32, 60);
  if (plat::PlatformInit() != 0) std::abort();
  EmptyDirectory() = plat::FullPath(empty_dir_name);
  plat::MakeDirectories(EmptyDirectory());
}

inline int RunReader(ModelReaderFn reader, const char* file_name, const uint8_t* data,
                     size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> image(data, data + size);
  image.push_back(0);  // the loader's image ends in one extra zero byte
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  // The physics mode changes what is read and made: pick one by the size.
  param.settings.physics_mode = static_cast<int>(size % 3);
  param.file_image = image.data();
  param.file_size = size;
  param.path = EmptyDirectory() + "/" + file_name;
  param.file_name = "fuzz";
  param.directory = EmptyDirectory();
  const int base = reader(param, BakeAndConvertReadModel);
  if (base >= 0 && plat::DeleteHandle(base) != 0) std::abort();
  plat::LogClear();
  return 0;
}

}  // namespace fuzz
