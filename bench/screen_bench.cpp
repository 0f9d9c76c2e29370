// The drawing screen's own costs on a 1600x900 headless screen (llvmpipe):
// an empty frame, a frame of the viewer's 2D drawing (reference discs, the
// failure text, one console line), reading the screen back and saving it as
// a BMP (one exported image), and measuring text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/draw2d.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"

namespace {

// Every benchmark here uses one 1600x900 headless screen.
constexpr int kWidth = 1600;
constexpr int kHeight = 900;

// Sets headless mode and the screen mode before PlatformInit; every benchmark that gets true from
// this calls PlatformShutdown at its end.
bool StartHeadless(benchmark::State& state) {
  plat::SetHeadless(1);
  plat::SetScreenMode(kWidth, kHeight, 32, 60);
  if (plat::PlatformInit() != 0) {
    state.SkipWithError("headless OpenGL is not available");
    return false;
  }
  return true;
}

void BM_EmptyFrame(benchmark::State& state) {
  if (!StartHeadless(state)) return;
  for (auto _ : state) {
    plat::ClearDrawScreen();
    plat::Present();  // headless: waits for the GPU
  }
  plat::PlatformShutdown();
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

void BM_Frame2D(benchmark::State& state) {
  if (!StartHeadless(state)) return;
  // The console line is printed once, before the timed loop, and cleared after it.
  plat::ConsolePrintf("モデルの読み込みに失敗");
  for (auto _ : state) {
    plat::ClearDrawScreen();
    // Both halves of the stereo pair get the same text and disc; the discs sit at x = 400 and x =
    // 1200, the centre of each 800-pixel half.
    plat::SetDrawArea(0, 0, kWidth / 2, kHeight);
    plat::DrawText(50, 440, "モデルの描画に失敗", plat::MakeColor(255, 255, 255));
    plat::DrawCircle(kWidth / 4, kHeight - 50, 20, plat::MakeColor(255, 255, 255), 1);
    plat::SetDrawArea(kWidth / 2, 0, kWidth, kHeight);
    plat::DrawText(50, 440, "モデルの描画に失敗", plat::MakeColor(255, 255, 255));
    plat::DrawCircle(3 * (kWidth / 4), kHeight - 50, 20, plat::MakeColor(255, 255, 255), 1);
    plat::Present();
    // Restores the whole screen as the draw area at the end of each frame.
    plat::SetDrawArea(0, 0, kWidth, kHeight);
  }
  plat::ConsoleClear();
  plat::PlatformShutdown();
}
BENCHMARK(BM_Frame2D)->Unit(benchmark::kMillisecond);

void BM_ReadDrawScreen(benchmark::State& state) {
  if (!StartHeadless(state)) return;
  // The buffer is reused across iterations.
  std::vector<uint8_t> rgb;
  for (auto _ : state) {
    plat::ReadDrawScreen(0, 0, kWidth, kHeight, rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
  // Each read covers 1600 × 900 × 3 = 4,320,000 bytes.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
  plat::PlatformShutdown();
}
BENCHMARK(BM_ReadDrawScreen)->Unit(benchmark::kMillisecond);

void BM_SaveDrawScreenBmp(benchmark::State& state) {
  if (!StartHeadless(state)) return;
  // The same temporary file is overwritten on every iteration and removed afterwards.
  const std::string path =
      (std::filesystem::temp_directory_path() / "tandoria_screen_bench.bmp").string();
  for (auto _ : state) {
    if (plat::SaveDrawScreenBmp(0, 0, kWidth, kHeight, path) != 0) {
      state.SkipWithError("cannot save");
      break;
    }
  }
  std::remove(path.c_str());
  plat::PlatformShutdown();
}
BENCHMARK(BM_SaveDrawScreenBmp)->Unit(benchmark::kMillisecond);

void BM_TextWidth(benchmark::State& state) {
  if (!StartHeadless(state)) return;
  // This only measures the text's width; nothing is drawn or presented.
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::TextWidth("再生可能なモーションファイルがありません。"));
  plat::PlatformShutdown();
}
BENCHMARK(BM_TextWidth);

}  // namespace
