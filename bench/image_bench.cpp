// Decoding and scaling speed on generated 1024 x 1024 textures (the size of
// the larger model textures), and the power-of-two scaling a 1000 x 1000
// texture gets before upload.
#include <benchmark/benchmark.h>

#include "platform/image.h"
#include "tools/image_fixtures.h"

namespace {

using fixtures::Bytes;
// Side of every generated texture; Decode's byte count assumes it too.
constexpr int kSide = 1024;

// Smooth gradients with some noise: compresses like a painted texture.
Bytes Texture(int comps) {
  // One byte per component with rows packed and no padding: 1024 x 1024 x 4 is 4,194,304 bytes for
  // RGBA.
  Bytes p(size_t(kSide) * kSide * comps);
  // Fixed seed, so every run encodes the same pixels and the file sizes stay comparable.
  uint32_t noise = 12345;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < comps; ++c) {
        // Linear congruential step; bits 16 and 17 of the state give noise of 0 to 3.
        noise = noise * 1103515245u + 12345u;
        // Gradient rising one step every 4 columns and every 8 rows, offset by 60 per component;
        // at x = 8, y = 16, c = 1 the base is 2 + 2 + 60 = 64.
        p[(size_t(y) * kSide + x) * comps + c] =
            uint8_t((x / 4 + y / 8 + c * 60) % 256 + ((noise >> 16) & 3));
      }
  return p;
}

void Decode(benchmark::State& state, const Bytes& file) {
  plat::IMAGE img;
  for (auto _ : state) {
    if (plat::DecodeImage(file.data(), file.size(), img) != 0) state.SkipWithError("decode failed");
    // Keeps the decoded pixels observable so the decode is not optimised away.
    benchmark::DoNotOptimize(img.pixels.data());
  }
  // Throughput counts four bytes per pixel of the 1024 x 1024 image per iteration, whatever the
  // file's format.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_DecodeBmp24(benchmark::State& state) {
  fixtures::BmpLayout s;
  s.width = s.height = kSide;
  // Static, so the file is encoded once, on the first call, and reused by every later run of this
  // benchmark.
  static const Bytes file = fixtures::WriteBmp(s, Texture(4));
  Decode(state, file);
}
BENCHMARK(BM_DecodeBmp24)->Unit(benchmark::kMillisecond);

void BM_DecodeTgaRle32(benchmark::State& state) {
  fixtures::TgaLayout s;
  s.width = s.height = kSide;
  s.type = 10;
  s.depth = 32;
  s.alpha_bits = 8;
  static const Bytes file = fixtures::WriteTga(s, Texture(4));
  Decode(state, file);
}
BENCHMARK(BM_DecodeTgaRle32)->Unit(benchmark::kMillisecond);

void BM_DecodePngRgba(benchmark::State& state) {
  fixtures::PngLayout s;
  s.width = s.height = kSide;
  const Bytes px = Texture(4);
  // Widens each 8-bit sample to the 16-bit element type passed to WritePng; the values stay 0 to
  // 255.
  static const Bytes file = fixtures::WritePng(s, std::vector<uint16_t>(px.begin(), px.end()));
  Decode(state, file);
}
BENCHMARK(BM_DecodePngRgba)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg(benchmark::State& state) {
  fixtures::JpegLayout s;
  s.width = s.height = kSide;
  static const Bytes baseline = fixtures::WriteJpeg(s, Texture(3));
  s.progressive = true;
  static const Bytes progressive = fixtures::WriteJpeg(s, Texture(3));
  // Arg 0 decodes the baseline file and Arg 1 the progressive one; both hold the same RGB texture.
  Decode(state, state.range(0) ? progressive : baseline);
}
BENCHMARK(BM_DecodeJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScaleImage(benchmark::State& state) {
  const int from = int(state.range(0)), to = int(state.range(1));
  plat::IMAGE src, dst;
  plat::MakeImage(from, from, true, src);
  // The pattern i * 7 wraps every 256 bytes, so neighbouring bytes differ.
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = uint8_t(i * 7);
  // The destination is allocated once outside the loop, so only the scaling is timed.
  plat::MakeImage(to, to, true, dst);
  for (auto _ : state) {
    plat::ScaleImage(src, dst);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
}
// Up to the next power of two (1000 to 1024), down to the one below (1000 to 512), and a small
// texture (100 to 128).
BENCHMARK(BM_ScaleImage)
    ->Args({1000, 1024})
    ->Args({1000, 512})
    ->Args({100, 128})
    ->Unit(benchmark::kMillisecond);

}  // namespace
