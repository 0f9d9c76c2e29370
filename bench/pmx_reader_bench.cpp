// The PMX reader (parse and read-model build, without the conversion): a
// generated model of about 80,000 triangles with 64 bones, two-bone weights
// and ten vertex morphs, in each text encoding, and a real model from the
// test files when they are present.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "formats/pmx_reader.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmx_writer.h"

namespace {

// The grid is 200 by 200 vertices (40,000), which gives 199 × 199 quads of two triangles each:
// 79,202 triangles.
constexpr int kGrid = 200;
constexpr int kBones = 64;

std::vector<uint8_t> GeneratedModel(uint8_t encoding) {
  fixtures::PmxModelDesc d;
  d.encoding = encoding;
  for (int b = 0; b < kBones; ++b) {
    fixtures::PmxBoneDesc bone;
    bone.name = "ボーン" + std::to_string(b);
    // Each bone's parent is the bone before it, so the bones form one chain; bone 0 gets -1.
    bone.parent = b - 1;
    bone.position = VECTOR3F{0.0f, static_cast<float>(b) * 0.3f, 0.0f};
    d.bones.push_back(bone);
  }
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      fixtures::PmxVertexDesc v;
      v.position = VECTOR3F{x * 0.1f, y * 0.1f, std::sin(x * 0.05f)};
      v.normal = VECTOR3F{0.0f, 0.0f, -1.0f};
      v.u = static_cast<float>(x) / kGrid;
      v.v = static_cast<float>(y) / kGrid;
      // For y from 0 to 199 this gives bones 0 to 62 (199 × 63 / 200 = 62), so b + 1 stays below
      // kBones.
      const int b = y * (kBones - 1) / kGrid;
      v.weight_type = 1;
      v.bones = {b, b + 1, -1, -1};
      // 0.5 + 0.5·sin(x) keeps the first weight within 0 to 1.
      v.weights = {0.5f + 0.5f * std::sin(static_cast<float>(x)), 0.0f, 0.0f, 0.0f};
      d.vertices.push_back(v);
    }
  }
  for (int y = 0; y + 1 < kGrid; ++y) {
    for (int x = 0; x + 1 < kGrid; ++x) {
      const uint32_t a = static_cast<uint32_t>(y * kGrid + x);
      // Two triangles per quad: (a, a+1, a+200) and (a+1, a+201, a+200).
      d.indices.insert(d.indices.end(), {a, a + 1, a + kGrid, a + 1, a + kGrid + 1, a + kGrid});
    }
  }
  d.textures = {"body.png", "toon.bmp"};
  for (int m = 0; m < 8; ++m) {
    fixtures::PmxMaterialDesc mat;
    mat.name = "材質" + std::to_string(m);
    mat.texture = 0;
    // 237,606 indices / 8 = 29,700, then /3·3 keeps whole triangles: each of the eight materials
    // gets 29,700 indices, all starting from the same texture.
    mat.index_count = static_cast<uint32_t>(d.indices.size() / 8 / 3 * 3);
    d.materials.push_back(mat);
  }
  for (int m = 0; m < 10; ++m) {
    fixtures::PmxMorphDesc morph;
    morph.name = "表情" + std::to_string(m);
    for (int i = 0; i < 500; ++i) {
      // Vertex indices reach at most 9 × 1000 + 998 = 9,998, well below the 40,000 vertices.
      morph.entries.push_back(fixtures::PmxMorphEntryDesc{m * 1000 + i * 2, {0.0f, 0.1f, 0.0f}, 0});
    }
    d.morphs.push_back(morph);
  }
  return fixtures::WritePmx(d);
}

void ReadImage(benchmark::State& state, std::vector<uint8_t> bytes) {
  plat::LogSetEcho(false);
  const size_t size = bytes.size();
  // The image is built once, before the timed loop, so only the read is measured.
  const fixtures::FileImage image(std::move(bytes), "bench.pmx");
  for (auto _ : state) {
    // A fresh read state each iteration, so no state from the previous read carries over.
    PMX_READ_STATE read;
    if (ReadPmxModel(image.param, read) != 0) {
      state.SkipWithError("the reader refused the model");
      break;
    }
    benchmark::DoNotOptimize(read.model.frames.count);
  }
  // Throughput is reported as the file's size once per completed read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Encoding 0 and encoding 1 produce the same model; only the text encoding differs.
void BM_ReadPmxGeneratedUtf16(benchmark::State& state) { ReadImage(state, GeneratedModel(0)); }
void BM_ReadPmxGeneratedUtf8(benchmark::State& state) { ReadImage(state, GeneratedModel(1)); }

void BM_ReadPmxTestdata(benchmark::State& state) {
  const std::string path = std::string(TANDORIA_TESTDATA_DIR) + "/pmx/hzeo-kaito/hzeoV3kaito_F.pmx";
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    // A missing or unreadable file leaves bytes empty, which the check below turns into a skip.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  if (bytes.empty()) {
    state.SkipWithError(("missing " + path).c_str());
    // The state loop is still entered once the skip is set; it does no iterations.
    for (auto _ : state) {
    }
    return;
  }
  ReadImage(state, std::move(bytes));
}

}  // namespace

BENCHMARK(BM_ReadPmxGeneratedUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPmxGeneratedUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPmxTestdata)->Unit(benchmark::kMillisecond);
