// The motion's export as BMP images, PNG images and an MP4 video (full and
// half layout) on the headless 1600x900 screen, for one model and one
// motion: the whole export's time, the bytes written, and the share of the
// time spent drawing, reading back, encoding and writing (each drawing is
// waited for, so that its time is its own), and the drawing's wait for the
// encoder thread. Usage:
//   export_bench [benchmark flags] [MODEL [MOTION.vmd]]
// By default the largest shared model (Lat式ミク, 29,104 vertices) with
// wavefile_v2.vmd (2,810 frames). The files go to a scratch folder under
// the system's temporary folder (the BMP sequence needs about 12 GB) and are
// deleted after each run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/motion_export.h"
#include "app/video_export.h"
#include "app/viewer.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

std::string g_model =
    std::string(TANDORIA_TESTDATA_DIR) + "/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd";
std::string g_motion = std::string(TANDORIA_TESTDATA_DIR) + "/vmd/wavefile_v2.vmd";

enum ExportKind { kBmp, kPng, kMp4, kMp4Half };

// The viewer with the model and its motion, started once for every run.
bool StartViewer() {
  static const bool ready = [] {
    VIEWER_OPTIONS options;
    options.headless = true;
    options.model_path = g_model;
    options.motion_files = {g_motion};
    return ViewerStartUp(options) == 0 && Viewer().model != -1;
  }();
  return ready;
}

int64_t FolderBytes(const fs::path& folder) {
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) bytes += static_cast<int64_t>(e.file_size());
  }
  return bytes;
}

void BM_Export(benchmark::State& state, ExportKind kind) {
  if (!StartViewer()) {
    state.SkipWithError("the model or the motion did not load");
    return;
  }
  const fs::path folder = fs::temp_directory_path() / "tandoria_export_bench";
  VIEWER_STATE& v = Viewer();
  v.export_folder = folder.string();
  v.export_png = kind == kPng ? 1 : 0;
  v.export_half = kind == kMp4Half ? 1 : 0;
  EXPORT_REPORT report;
  int64_t bytes = 0;
  for (auto _ : state) {
    fs::remove_all(folder);
    report = EXPORT_REPORT{};
    report.timed = true;
    const int result = kind == kBmp || kind == kPng ? ExportMotionImages(v, Rig(), &report)
                                                    : ExportMotionVideo(v, Rig(), &report);
    if (result != 0) {
      state.SkipWithError("the export failed");
      break;
    }
    bytes = FolderBytes(folder);
  }
  fs::remove_all(folder);
  const EXPORT_TIMES& t = report.times;
  const double total = t.total > 0.0 ? t.total : 1.0;
  state.counters["frames"] = report.written;
  state.counters["seconds"] = t.total;
  state.counters["ms/frame"] = 1000.0 * t.total / (report.written > 0 ? report.written : 1);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["draw%"] = 100.0 * t.draw / total;
  state.counters["read%"] = 100.0 * t.read / total;
  state.counters["encode%"] = 100.0 * t.encode / total;
  state.counters["write%"] = 100.0 * t.write / total;
  state.counters["wait%"] = 100.0 * t.wait / total;
}

BENCHMARK_CAPTURE(BM_Export, bmp, kBmp)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export, png, kPng)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export, mp4, kMp4)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export, mp4_half, kMp4Half)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// Model and motion paths come first; every other argument goes to the
// benchmark library.
int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  int paths = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      rest.push_back(argv[i]);
    } else if (paths++ == 0) {
      g_model = arg;
    } else {
      g_motion = arg;
    }
  }
  plat::LogSetEcho(false);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  plat::PlatformShutdown();
  return 0;
}
