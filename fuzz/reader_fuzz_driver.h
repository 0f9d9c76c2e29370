#pragma once
// The shared driver of the whole-reader harnesses: arbitrary bytes through a
// model reader (parse, read model, conversion into a model base with
// textures): no crash, no hang, no allocation the input does not justify,
// and a model base handle that can be deleted again whenever the reader says
// it made one. The headless platform (GL context and model system) is
// started once.
//
// libFuzzer's -timeout does not work here: its alarm signal is taken by one
// of the GL driver's threads. A watchdog thread of our own aborts instead
// (libFuzzer then saves the input as a crash) when one input runs longer than
// the -timeout given on the command line (libFuzzer's default otherwise).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/model_system.h"
#include "runtime/model_loader.h"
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

// When the input now running began (steady clock, ms), or 0 between inputs.
inline std::atomic<int64_t>& InputStartMs() {
  static std::atomic<int64_t> start{0};
  return start;
}

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libFuzzer's -timeout=N from the command line, or its default.
inline int TimeoutSeconds(int argc, char** argv) {
  int seconds = 1200;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-timeout=", 9) == 0) seconds = std::atoi(argv[i] + 9);
  }
  return seconds;
}

inline void StartWatchdog(int seconds) {
  if (seconds <= 0) return;
  std::thread([seconds] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int64_t start = InputStartMs().load();
      if (start == 0 || NowMs() - start <= int64_t{seconds} * 1000) continue;
      std::fprintf(stderr, "==%d== ERROR: watchdog: one input ran for more than %d s (-timeout)\n",
                   static_cast<int>(getpid()), seconds);
      std::abort();
    }
  }).detach();
}

// Starts the platform headless and the watchdog; argc and argv are
// libFuzzer's.
inline void StartHeadlessModelSystem(const char* empty_dir_name, int argc, char** argv) {
  StartWatchdog(TimeoutSeconds(argc, argv));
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
  InputStartMs().store(NowMs());
  const int base = reader(param, BakeAndConvertReadModel);
  if (base >= 0 && plat::DeleteHandle(base) != 0) std::abort();
  InputStartMs().store(0);
  plat::LogClear();
  return 0;
}

}  // namespace fuzz
