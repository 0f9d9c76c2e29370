// Animation playback per motion frame, as the viewer runs it between two
// stereo pairs: set the time, evaluate the keys, rebuild the frame matrices
// and the skin matrices (the skinning inputs); and the same with the shapes
// applied to the morph mesh.
//
//   playback_bench [benchmark flags] [MODEL [MOTION.vmd]]
//
// MODEL defaults to the largest PMD model of the shared test data. With a
// motion, the model's folder is mirrored into a temporary folder (links)
// with the motion beside the model as <stem>000.vmd, so that the loader's
// own motion search bakes it. When the loaded model has no animation set
// (no motion given, or motions cannot be baked yet), the benchmark bakes a
// generated motion of 2810 frames into the read model instead: every bone
// turns on its own curve at one key per frame, the first bone also moves,
// and ten morphs blink every 15 frames. Before the runs it prints what the
// key-set preparation did to the motion's keys, pass by pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/key_sets.h"
#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "runtime/animation_playback.h"
#include "runtime/frame_matrices.h"
#include "runtime/model_instance.h"
#include "runtime/model_loader.h"
#include "runtime/model_system.h"
#include "runtime/vertex_buffers.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGeneratedFrames = 2810;  // as long as the shared test motion
constexpr int kGeneratedMorphs = 10;

std::string g_model_path;
std::string g_motion_path;

std::string DefaultModel() {
  return std::string(TANDORIA_TESTDATA_DIR) + "/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd";
}

bool StartPlatform() {
  static const bool ready = [] {
    plat::LogSetEcho(false);
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    plat::SetScreenMode(640, 480, 32, 60);
    return plat::PlatformInit() == 0;
  }();
  return ready;
}

// The model's folder mirrored by links into a temporary folder, with the
// motion as <stem>000.vmd; the mirrored model's path, or empty.
std::string MirrorWithMotion(const std::string& model, const std::string& motion) {
  std::error_code ec;
  const fs::path source(model);
  const fs::path dir = fs::temp_directory_path(ec) / "tandoria_playback_bench";
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  for (const fs::directory_entry& e : fs::directory_iterator(source.parent_path(), ec)) {
    fs::create_symlink(fs::absolute(e.path()), dir / e.path().filename(), ec);
  }
  const fs::path vmd = dir / (source.stem().string() + "000.vmd");
  fs::remove(vmd, ec);
  fs::copy_file(motion, vmd, ec);
  if (ec) return {};
  return (dir / source.filename()).string();
}

QUATERNION Turn(float x, float y, float z) {
  // Small turns about each axis, composed roughly: enough for timing.
  const float cx = std::cos(x / 2), sx = std::sin(x / 2), cy = std::cos(y / 2),
              sy = std::sin(y / 2);
  const float cz = std::cos(z / 2), sz = std::sin(z / 2);
  return QUATERNION{sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz,
                    cx * cy * sz - sx * sy * cz, cx * cy * cz + sx * sy * sz};
}

READ_KEYSET* AddKeys(READ_MODEL& rm, READ_ANIM* anim, uint8_t key_type, uint8_t data_type,
                     int count) {
  READ_KEYSET* k = AddReadKeySet(rm, anim);
  k->key_type = key_type;
  k->data_type = data_type;
  k->key_count = count;
  k->times.resize(static_cast<size_t>(count));
  k->values.resize(static_cast<size_t>(count) * static_cast<size_t>(KeyValueBytes(key_type) / 4));
  rm.key_data_bytes += count * (KeyValueBytes(key_type) + 4);
  return k;
}

// The generated motion "Anim000" (see the file comment).
void AddGeneratedMotion(READ_MODEL& rm) {
  READ_ANIMSET* set = AddReadAnimSet(rm, "Anim000");
  set->total_time = kGeneratedFrames;
  const int keys = kGeneratedFrames + 1;
  int bone = 0;
  READ_FRAME* mesh_frame = nullptr;
  for (READ_FRAME* f = rm.frames.first; f; f = f->next) {
    if (!f->bone_info) {
      if (!mesh_frame && f->shape_count > 0) mesh_frame = f;
      continue;
    }
    READ_ANIM* anim = AddReadAnim(rm, set);
    anim->target_name = f->name;
    anim->target_frame_index = f->index;
    anim->max_time = kGeneratedFrames;
    READ_KEYSET* moves = AddKeys(rm, anim, kKeyTypeVector, kDataTypeTranslation, keys);
    READ_KEYSET* turns = AddKeys(rm, anim, kKeyTypeQuaternion, kDataTypeRotation, keys);
    moves->total_time = turns->total_time = kGeneratedFrames;
    const float phase = 0.37f * static_cast<float>(bone);
    for (int j = 0; j < keys; ++j) {
      const float t = static_cast<float>(j);
      moves->times[static_cast<size_t>(j)] = turns->times[static_cast<size_t>(j)] = t;
      VECTOR3F p = f->translation;
      if (bone == 0) p = Add(p, VECTOR3F{std::sin(t * 0.05f), 0.3f * std::sin(t * 0.2f), 0.0f});
      std::memcpy(&moves->values[static_cast<size_t>(j) * 3], &p, sizeof p);
      const QUATERNION q =
          Turn(0.3f * std::sin(t * 0.07f + phase), 0.2f * std::sin(t * 0.05f + 2 * phase),
               0.25f * std::sin(t * 0.09f + 3 * phase));
      std::memcpy(&turns->values[static_cast<size_t>(j) * 4], &q, sizeof q);
    }
    ++bone;
  }
  if (!mesh_frame) return;
  READ_ANIM* morphs = AddReadAnim(rm, set);
  morphs->target_name = mesh_frame->name;
  morphs->target_frame_index = mesh_frame->index;
  morphs->max_time = kGeneratedFrames;
  const int blinks = kGeneratedFrames / 15 + 1;
  for (int s = 0; s < kGeneratedMorphs && s < mesh_frame->shape_count; ++s) {
    READ_KEYSET* w = AddKeys(rm, morphs, kKeyTypeFloat, kDataTypeShapeWeight, blinks);
    w->target_index = s;
    w->total_time = kGeneratedFrames;
    for (int j = 0; j < blinks; ++j) {
      w->times[static_cast<size_t>(j)] = static_cast<float>(j * 15);
      w->values[static_cast<size_t>(j)] = (j + s) % 2 ? 1.0f : 0.0f;
    }
  }
}

KEY_SET_PASS_TOTALS g_totals;
bool g_generate = false;

// The loader's tail with the generated motion when the motion search baked
// nothing; the preparation's totals are taken on the side.
int GeneratingTail(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  if (rig.motions == kRigSearchMotions) FindAndBakeMotions(param, model, rig);
  rig.motions = kRigNoMotions;
  if (model.anim_sets.count == 0 && g_generate) AddGeneratedMotion(model);
  return BakeAndConvertReadModel(param, model, rig);
}

// Loads the model like LoadModel, through the tail above.
int LoadWithTail(const std::string& path) {
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  param.path = path;
  SplitModelPath(path, param.directory, param.file_name);
  std::vector<uint8_t> image;
  if (plat::ReadWholeFile(path, image) != 0) return -1;
  param.file_size = image.size();
  image.push_back(0);
  param.file_image = image.data();
  int base = -1;
  for (const ModelReaderFn* reader = ModelReaderChain(); *reader && base < 0; ++reader) {
    base = (*reader)(param, GeneratingTail);
  }
  if (base < 0) return -1;
  SetupBaseVertexBuffers(base);
  const int handle = plat::NewHandle(kModelKind, std::make_unique<MODEL>());
  MODEL* model = LookupModel(handle);
  if (!model || CreateModelInstance(model, base) != 0) return -1;
  return handle;
}

// What the preparation does to the motion's keys: the same read, bake (or
// generation) and preparation once more, with the totals of every pass.
void ReportPreparation(const std::string& path) {
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  param.path = path;
  SplitModelPath(path, param.directory, param.file_name);
  std::vector<uint8_t> image;
  if (plat::ReadWholeFile(path, image) != 0) return;
  param.file_size = image.size();
  image.push_back(0);
  param.file_image = image.data();
  const ModelReaderFn* chain = ModelReaderChain();
  for (const ModelReaderFn* reader = chain; *reader; ++reader) {
    const int done =
        (*reader)(param, [](const MODEL_LOAD_PARAM& p, READ_MODEL& model, MODEL_RIG& rig) {
          if (rig.motions == kRigSearchMotions) FindAndBakeMotions(p, model, rig);
          if (model.anim_sets.count == 0 && g_generate) AddGeneratedMotion(model);
          PrepareKeySets(model, &g_totals);
          return 0;
        });
    if (done == 0) break;
  }
  static const char* const kPass[8] = {"baked",      "1 matrix split",  "2 quaternions",
                                       "3 collapse", "4 vector split",  "5 collapse",
                                       "6 re-merge", "7 full reduction"};
  std::fprintf(stderr, "key-set preparation of %s (%s motion):\n",
               fs::path(path).filename().c_str(), g_generate ? "generated" : "baked");
  for (size_t i = 0; i < g_totals.size(); ++i) {
    std::fprintf(stderr, "  %-17s %7d key sets %9lld keys %10d key bytes\n", kPass[i],
                 g_totals[i].keysets, static_cast<long long>(g_totals[i].keys),
                 g_totals[i].key_data_bytes);
  }
}

// The model with its motion attached, loaded once for all runs.
struct PlaybackModel {
  int handle = -1;
  int slot = -1;
  float length = 0.0f;
  std::string label;
};

const PlaybackModel& Model() {
  static const PlaybackModel loaded = [] {
    PlaybackModel m;
    if (!StartPlatform()) return m;
    std::string path = g_model_path.empty() ? DefaultModel() : g_model_path;
    if (!g_motion_path.empty()) {
      const std::string mirrored = MirrorWithMotion(path, g_motion_path);
      if (!mirrored.empty()) path = mirrored;
    }
    g_generate = false;
    m.handle = LoadWithTail(path);
    if (m.handle >= 0 && LookupModel(m.handle)->base->anim_sets.empty()) {
      DeleteModel(m.handle);
      g_generate = true;
      m.handle = LoadWithTail(path);
    }
    if (m.handle < 0) return m;
    ReportPreparation(path);
    m.slot = AttachAnimation(m.handle, 0, -1, 0);
    m.length = GetAnimationLength(m.handle, m.slot);
    const MODEL_BASE& base = *LookupModel(m.handle)->base;
    m.label =
        fs::path(path).filename().string() +
        (g_generate ? ", generated motion" : ", " + fs::path(g_motion_path).filename().string()) +
        ", " + std::to_string(base.frames.size()) + " frames, " +
        std::to_string(base.skin_bones.size()) + " skin bones, " +
        std::to_string(base.keysets.size()) + " key sets";
    return m;
  }();
  return loaded;
}

// One motion frame after another, wrapping at the end as the viewer does.
void RunFrames(benchmark::State& state, bool shapes) {
  const PlaybackModel& m = Model();
  if (m.handle < 0 || m.slot < 0) {
    state.SkipWithError("the model does not load or has no motion");
    return;
  }
  MODEL& model = *LookupModel(m.handle);
  // Times between keys, as the viewer's clock gives them.
  float time = 0.25f;
  for (auto _ : state) {
    time += 1.0f;
    if (!(time < m.length)) time = 0.25f;
    SetAnimationTime(m.handle, m.slot, time);
    UpdateFrameMatrices(model);
    if (shapes) ApplyShapes(model);
    benchmark::DoNotOptimize(model.skin_matrices.data());
  }
  state.SetLabel(m.label);
}

void BM_PlaybackFrame(benchmark::State& state) { RunFrames(state, false); }
void BM_PlaybackFrameWithShapes(benchmark::State& state) { RunFrames(state, true); }

BENCHMARK(BM_PlaybackFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaybackFrameWithShapes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_model_path = argv[1];
  if (argc > 2) g_motion_path = argv[2];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
