// Speed of the services every model operation goes through: handle lookup,
// handle creation and deletion in a full-size table, CP932 conversion and
// the case-insensitive path resolution of texture names.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"

namespace {

constexpr int kBenchKind = 30;

void BM_LookupHandle(benchmark::State& state) {
  plat::OpenHandleKind(kBenchKind, 32768, "bench", nullptr);
  std::vector<int> handles;
  for (int i = 0; i < 1024; ++i)
    handles.push_back(plat::NewHandle(kBenchKind, std::make_unique<plat::HANDLE_HEADER>()));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::LookupHandle(handles[i++ & 1023], kBenchKind));
  }
  plat::CloseHandleKind(kBenchKind);
}
BENCHMARK(BM_LookupHandle);

// Creating and deleting one handle while the table already holds
// state.range(0) live handles: the free-slot list keeps this flat.
void BM_NewDeleteHandle(benchmark::State& state) {
  plat::OpenHandleKind(kBenchKind, 32768, "bench", nullptr);
  for (int i = 0; i < state.range(0); ++i)
    plat::NewHandle(kBenchKind, std::make_unique<plat::HANDLE_HEADER>());
  for (auto _ : state) {
    const int h = plat::NewHandle(kBenchKind, std::make_unique<plat::HANDLE_HEADER>());
    plat::DeleteHandle(h);
  }
  plat::CloseHandleKind(kBenchKind);
}
BENCHMARK(BM_NewDeleteHandle)->Arg(0)->Arg(32767);

void BM_Cp932ToUtf8(benchmark::State& state) {
  // "右足ＩＫ" and "センター": typical bone names.
  const std::string names[] = {"\x89\x45\x91\xAB\x82\x68\x82\x6A",
                               "\x83\x5A\x83\x93\x83\x5E\x81\x5B"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(plat::Cp932ToUtf8(names[i++ & 1]));
}
BENCHMARK(BM_Cp932ToUtf8);

void BM_Utf8ToCp932(benchmark::State& state) {
  const std::string name = "右足ＩＫ";
  for (auto _ : state) benchmark::DoNotOptimize(plat::Utf8ToCp932(name));
}
BENCHMARK(BM_Utf8ToCp932);

// A texture name whose case differs from the file on disk, in a folder of
// state.range(0) entries.
void BM_ResolveModelPathCaseMismatch(benchmark::State& state) {
  char dir_template[] = "/tmp/tandoria_bench_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    state.SkipWithError("no temp folder");
    return;
  }
  const std::string root = dir_template;
  plat::MakeDirectories(root + "/Tex");
  for (int i = 0; i < state.range(0); ++i) {
    plat::WriteWholeFile(root + "/Tex/Tex" + std::to_string(i) + ".PNG", "x", 1);
  }
  const std::string wanted = root + "\\tex\\tex" + std::to_string(state.range(0) / 2) + ".png";
  for (auto _ : state) benchmark::DoNotOptimize(plat::ResolveModelPath(wanted));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ResolveModelPathCaseMismatch)->Arg(10)->Arg(500);

}  // namespace
