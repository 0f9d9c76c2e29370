#pragma once
// Shared by the load and draw benchmarks: the model files to measure (given
// on the command line after the benchmark flags, else every PMD and PMX file
// of the shared test data) and the headless platform they run on.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"

namespace bench_models {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

inline bool IsModelFile(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext == "pmd" || ext == "pmx";
}

inline void CollectModels(const std::string& dir, std::vector<std::string>& out) {
  for (const std::string& name : plat::FindFiles(dir, "*")) {
    const std::string path = dir + "/" + name;
    if (plat::IsDirectory(path)) {
      CollectModels(path, out);
    } else if (IsModelFile(name)) {
      out.push_back(path);
    }
  }
}

// The command line's model paths (what is left after the benchmark flags),
// else the shared test data's PMD and PMX files.
inline std::vector<std::string> ModelsFromCommandLine(int argc, char** argv) {
  std::vector<std::string> models(argv + 1, argv + argc);
  if (models.empty()) {
    CollectModels(std::string(TANDORIA_TESTDATA_DIR) + "/pmd", models);
    CollectModels(std::string(TANDORIA_TESTDATA_DIR) + "/pmx", models);
  }
  return models;
}

// Splits what is left of the command line after the benchmark flags into
// model paths (returned) and a motion (the last .vmd given, else motion is
// left as it is).
inline std::vector<std::string> ModelsAndMotion(int argc, char** argv, std::string& motion) {
  std::vector<std::string> models;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool vmd = arg.size() > 4 && (arg.compare(arg.size() - 4, 4, ".vmd") == 0 ||
                                        arg.compare(arg.size() - 4, 4, ".VMD") == 0);
    if (vmd) {
      motion = arg;
    } else {
      models.push_back(arg);
    }
  }
  return models;
}

// The label of a model: its path below the test data folder, or as given.
inline std::string ModelLabel(const std::string& path) {
  const std::string root = std::string(TANDORIA_TESTDATA_DIR) + "/";
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// The headless platform at 1600x900, started once for all benchmarks.
inline bool StartPlatform() {
  static const bool ready = [] {
    plat::LogSetEcho(false);
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    plat::SetScreenMode(kWidth, kHeight, 32, 60);
    if (plat::PlatformInit() != 0) return false;
    plat::SetLightEnable(1);
    return true;
  }();
  return ready;
}

inline double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double PeakRssMb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

}  // namespace bench_models
