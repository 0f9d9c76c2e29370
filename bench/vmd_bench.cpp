// VMD parsing (ParseVmd and FreeVmd) of a motion file given on the command
// line, by default the shared dance, and of a generated motion of 100,000
// bone keys in descending frame order; and the motion conversion of the
// file without bones (camera and morph key sets only).
//   vmd_bench [FILE.vmd] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readmodel/read_model.h"
#include "motion/bake_motion.h"
#include "motion/vmd_file.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

std::string& MotionPath() {
  static std::string path = TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd";
  return path;
}

void ParseLoop(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  size_t keys = 0;
  for (auto _ : state) {
    VMD_DATA vmd;
    if (ParseVmd(bytes.data(), bytes.size(), vmd) != 0) {
      state.SkipWithError("ParseVmd failed");
      return;
    }
    keys = vmd.bone_keys.size() + vmd.morph_keys.size() + vmd.camera_keys.size();
    benchmark::DoNotOptimize(vmd.last_frame);
    FreeVmd(vmd);
  }
  state.counters["keys"] = static_cast<double>(keys);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ParseVmdFile(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFile(MotionPath(), bytes) != 0) {
    state.SkipWithError(("cannot read " + MotionPath()).c_str());
    return;
  }
  ParseLoop(state, bytes);
}
BENCHMARK(BM_ParseVmdFile)->Unit(benchmark::kMillisecond);

void BM_ParseVmdGenerated100k(benchmark::State& state) {
  fixtures::VmdMotionDesc d;
  for (int i = 0; i < 100000; ++i) {
    fixtures::VmdBoneKeyDesc k;
    k.name = "bone" + std::to_string(i % 100);
    k.frame = static_cast<uint32_t>(100000 - i);
    d.bone_keys.push_back(k);
  }
  ParseLoop(state, fixtures::WriteVmd(d));
}
BENCHMARK(BM_ParseVmdGenerated100k)->Unit(benchmark::kMillisecond);

void BM_BakeFileWithoutBones(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFile(MotionPath(), bytes) != 0) {
    state.SkipWithError(("cannot read " + MotionPath()).c_str());
    return;
  }
  for (auto _ : state) {
    READ_MODEL model;
    InitReadModel(model);
    if (BakeMotion(model, bytes.data(), bytes.size(), 0, "Anim000", nullptr, nullptr) != 0) {
      state.SkipWithError("BakeMotion failed");
    }
    TermReadModel(model);
  }
}
BENCHMARK(BM_BakeFileWithoutBones)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  plat::LogSetEcho(false);
  // The first argument that is not a benchmark flag names the motion.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i][0] != '-' &&
        MotionPath() == TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd") {
      MotionPath() = argv[i];
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  std::printf("motion: %s\n", MotionPath().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
