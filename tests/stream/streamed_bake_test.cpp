// Loads whose motions are baked on a helper thread while the model plays:
// the finished keys are the blocking bake's bit for bit, what plays during
// the bake is the finished pose, a stop at any point leaves nothing running
// and nothing stored, and a motion the cache holds needs no helper at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model/build/model_base.h"
#include "model/runtime/animation_playback.h"
#include "model/runtime/frame_positions.h"
#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"
#include "model/runtime/streamed_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/model/headless_suite.h"
#include "tests/motion/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTestdata = TANDORIA_TESTDATA_DIR;
const std::string kKaito = kTestdata + "/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx";
const std::string kSailor = kTestdata + "/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd";
const std::string kDance = kTestdata + "/vmd/wavefile_v2.vmd";

constexpr size_t kVmdHeader = 50;  // signature and model name
constexpr size_t kBoneRecord = 111;
constexpr size_t kMorphRecord = 23;
constexpr size_t kFrameOffset = 15;  // after the name, in both records

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + 4);
}

// The keys of a section whose frames lie in [first, first + frames),
// moved to start at frame 0; at is past the section afterwards.
std::vector<uint8_t> CutSection(const std::vector<uint8_t>& vmd, size_t& at, size_t record,
                                uint32_t first, uint32_t frames, uint32_t& kept) {
  std::vector<uint8_t> out;
  const uint32_t count = U32(vmd, at);
  at += 4;
  kept = 0;
  for (uint32_t i = 0; i < count && at + record <= vmd.size(); ++i, at += record) {
    const uint32_t frame = U32(vmd, at + kFrameOffset);
    if (frame < first || frame >= first + frames) continue;
    std::vector<uint8_t> r(vmd.begin() + static_cast<long>(at),
                           vmd.begin() + static_cast<long>(at + record));
    const uint32_t moved = frame - first;
    std::memcpy(r.data() + kFrameOffset, &moved, 4);
    out.insert(out.end(), r.begin(), r.end());
    ++kept;
  }
  return out;
}

// A piece of the shared dance: its bone and morph keys in the frames asked
// for, no camera.
std::vector<uint8_t> DancePiece(uint32_t first, uint32_t frames) {
  std::vector<uint8_t> vmd;
  EXPECT_EQ(plat::ReadWholeFile(kDance, vmd), 0);
  size_t at = kVmdHeader;
  uint32_t bones = 0, morphs = 0;
  const std::vector<uint8_t> bone_keys = CutSection(vmd, at, kBoneRecord, first, frames, bones);
  const std::vector<uint8_t> morph_keys = CutSection(vmd, at, kMorphRecord, first, frames, morphs);
  std::vector<uint8_t> out(vmd.begin(), vmd.begin() + kVmdHeader);
  PutU32(out, bones);
  out.insert(out.end(), bone_keys.begin(), bone_keys.end());
  PutU32(out, morphs);
  out.insert(out.end(), morph_keys.begin(), morph_keys.end());
  for (int i = 0; i < 3; ++i) PutU32(out, 0);  // camera, light, shadow
  return out;
}

std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

// One animation set's keys as the model base holds them, for a bit-for-bit
// comparison.
std::vector<uint8_t> SetKeys(const MODEL_BASE& base, size_t set_index) {
  std::vector<uint8_t> out;
  const auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const ANIMSET_BASE& set = base.anim_sets[set_index];
  put(&set.max_time, sizeof set.max_time);
  put(&set.anim_count, sizeof set.anim_count);
  for (int a = 0; a < set.anim_count; ++a) {
    const ANIM_BASE& anim = set.anims[a];
    put(&anim.target_frame_index, 4);
    put(&anim.max_time, 4);
    put(&anim.keyset_count, 4);
    for (int k = 0; k < anim.keyset_count; ++k) {
      const KEYSET_BASE& ks = anim.keysets[k];
      put(&ks.key_type, 1);
      put(&ks.data_type, 1);
      put(&ks.time_type, 1);
      put(&ks.target_index, 4);
      put(&ks.key_count, 4);
      put(&ks.step, 4);
      put(&ks.start_time, 4);
      const size_t n = static_cast<size_t>(ks.key_count);
      put(ks.values, n * static_cast<size_t>(KeyValueBytes(ks.key_type)));
      if (ks.time_type == kTimeTypeExplicit) put(ks.times, n * 4);
    }
  }
  return out;
}

struct Poses {
  float time;
  std::vector<BONE_POSITION> bones;
};

float LargestDistance(const std::vector<BONE_POSITION>& a, const std::vector<BONE_POSITION>& b) {
  float largest = a.size() == b.size() ? 0.0f : INFINITY;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const VECTOR3F d = Sub(a[i].position, b[i].position);
    largest = std::max(largest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  return largest;
}

class StreamedBakeTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no headless GL";
    if (!fs::exists(kKaito) || !fs::exists(kSailor) || !fs::exists(kDance)) {
      GTEST_SKIP() << "shared test data missing";
    }
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override {
    MODEL_LOAD_SETTINGS& s = GlobalLoadSettings();
    s.stream_bake = 0;
    s.motion_files.clear();
    s.bake_cache_dir.clear();
  }

  // Two pieces of the dance beside the model's name, the second looping
  // when asked; their paths.
  std::vector<std::string> WriteMotions(const std::string& model, bool loop, uint32_t frames) {
    const std::string stem = Stem(model);
    return {temp_.Write(stem + (loop ? "000L.vmd" : "000.vmd"), DancePiece(600, frames)),
            temp_.Write(stem + "001.vmd", DancePiece(1200, frames / 2))};
  }

  int Load(const std::string& model, const std::vector<std::string>& motions, bool stream,
           const std::string& cache = "") {
    MODEL_LOAD_SETTINGS& s = GlobalLoadSettings();
    s.motion_files = motions;
    s.stream_bake = stream ? 1 : 0;
    s.bake_cache_dir = cache;
    return LoadModel(model);
  }

  static const MODEL_BASE& Base(int model) { return *LookupModel(model)->base; }

  TempFolder temp_;
};

struct FinishCase {
  const std::string* model;
  bool loop;
};

TEST_F(StreamedBakeTest, FinishedKeysAreTheBlockingBakesBitForBit) {
  for (const FinishCase& c : {FinishCase{&kKaito, false}, FinishCase{&kKaito, true},
                              FinishCase{&kSailor, false}, FinishCase{&kSailor, true}}) {
    SCOPED_TRACE(Stem(*c.model) + (c.loop ? " looping" : " plain"));
    const std::vector<std::string> motions = WriteMotions(*c.model, c.loop, 240);
    const int blocking = Load(*c.model, motions, false);
    const int streamed = Load(*c.model, motions, true);
    ASSERT_GE(blocking, 0);
    ASSERT_GE(streamed, 0);
    EXPECT_GE(GetModelBakeProgress(streamed), 0.0f) << "nothing was left to bake";
    ASSERT_EQ(WaitForModelBake(streamed, MODEL_LOAD_PROGRESS{}), 0);
    EXPECT_LT(GetModelBakeProgress(streamed), 0.0f);
    const MODEL_BASE& a = Base(blocking);
    const MODEL_BASE& b = Base(streamed);
    ASSERT_EQ(a.anim_sets.size(), 2u);
    ASSERT_EQ(b.anim_sets.size(), 2u);
    for (size_t i = 0; i < a.anim_sets.size(); ++i) {
      EXPECT_TRUE(SetKeys(a, i) == SetKeys(b, i)) << "set " << i;
      EXPECT_EQ(a.anim_sets[i].key_data_bytes, b.anim_sets[i].key_data_bytes);
    }
    EXPECT_EQ(DeleteModel(blocking), 0);
    EXPECT_EQ(DeleteModel(streamed), 0);
  }
  for (const std::string& line : plat::LogLines()) {
    EXPECT_EQ(line.find("Error"), std::string::npos) << line;
  }
}

TEST_F(StreamedBakeTest, WhatPlaysDuringTheBakeIsTheFinishedPose) {
  for (const std::string* model : {&kKaito, &kSailor}) {
    SCOPED_TRACE(Stem(*model));
    const int handle = Load(*model, WriteMotions(*model, false, 360), true);
    ASSERT_GE(handle, 0);
    const int slot = AttachAnimation(handle, 0, -1, 0);
    ASSERT_GE(slot, 0);
    EXPECT_NE(GetBakedTimeLimit(handle, 0), 0.0f) << "the load returned before frame 1 was baked";
    // Every half frame playback may show, looked at as the bake goes on.
    std::vector<Poses> seen;
    float next = 0.0f;
    while (UpdateModelBake(handle, 0, false) == 1 || GetBakedTimeLimit(handle, 0) >= 0.0f) {
      const float limit = GetBakedTimeLimit(handle, 0);
      for (; limit >= 0.0f && next <= limit; next += 0.5f) {
        ASSERT_EQ(SetAnimationTime(handle, slot, next), 0);
        Poses p{next, {}};
        ASSERT_EQ(GetBonePositions(handle, p.bones), 0);
        seen.push_back(std::move(p));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(seen.empty());
    float largest = 0.0f;
    for (const Poses& p : seen) {
      ASSERT_EQ(SetAnimationTime(handle, slot, p.time), 0);
      std::vector<BONE_POSITION> finished;
      ASSERT_EQ(GetBonePositions(handle, finished), 0);
      largest = std::max(largest, LargestDistance(p.bones, finished));
    }
    // The compaction moves key values by about 0.00001; through a chain of
    // bones twenty units long that stays well under a thousandth (3e-5 on
    // the PMX model, 1.1e-4 on the PMD one).
    EXPECT_LT(largest, 0.001f) << seen.size() << " poses seen during the bake";
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

TEST_F(StreamedBakeTest, AStopAtAnyPointLeavesNothingRunningAndNothingStored) {
  const std::vector<std::string> motions = WriteMotions(kKaito, true, 600);
  const std::string cache = temp_.path() + "/cache";
  for (const int wait_ms : {0, 1, 3, 10, 30, 100}) {
    SCOPED_TRACE(wait_ms);
    const int handle = Load(kKaito, motions, true, cache);
    ASSERT_GE(handle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    UpdateModelBake(handle, 0, false);
    EXPECT_EQ(DeleteModel(handle), 0);
  }
  // A stopped bake stores nothing: the looping motion takes three passes,
  // far longer than the longest wait.
  size_t entries = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator(); ++it) {
    if (it->path().extension() == ".bake" && it->path().stem().string().size() == 32) ++entries;
  }
  EXPECT_LE(entries, 1u) << "only the short motion may have finished";
}

TEST_F(StreamedBakeTest, AMotionTheCacheHoldsNeedsNoHelper) {
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 120);
  const std::string cache = temp_.path() + "/cache";
  const int cold = Load(kSailor, motions, true, cache);
  ASSERT_GE(cold, 0);
  ASSERT_EQ(WaitForModelBake(cold, MODEL_LOAD_PROGRESS{}), 0);
  const int warm = Load(kSailor, motions, true, cache);
  ASSERT_GE(warm, 0);
  EXPECT_LT(GetModelBakeProgress(warm), 0.0f);
  EXPECT_EQ(UpdateModelBake(warm, 0, false), 0);
  EXPECT_LT(GetBakedTimeLimit(warm, 0), 0.0f);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(SetKeys(Base(cold), i) == SetKeys(Base(warm), i)) << "set " << i;
  }
  EXPECT_EQ(DeleteModel(cold), 0);
  EXPECT_EQ(DeleteModel(warm), 0);
}

TEST_F(StreamedBakeTest, LinesTheHelperWritesReachTheLogOnTheMainThread) {
  // A folder that cannot be made: the helper's store fails with one line,
  // which the log holds only once the bake has been serviced.
  temp_.Write("file", {1});
  const std::string cache = temp_.path() + "/file/cache";
  const int handle = Load(kSailor, WriteMotions(kSailor, false, 60), true, cache);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(WaitForModelBake(handle, MODEL_LOAD_PROGRESS{}), 0);
  size_t cache_lines = 0;
  for (const std::string& line : plat::LogLines()) {
    if (line.find(cache) != std::string::npos) ++cache_lines;
  }
  EXPECT_EQ(cache_lines, 1u);
  EXPECT_EQ(DeleteModel(handle), 0);
}

// While another model loads, the model on screen's bake stands still; it
// goes on when let go.
TEST_F(StreamedBakeTest, APausedBakeStandsStillUntilLetGo) {
  const int handle = Load(kKaito, WriteMotions(kKaito, true, 600), true);
  ASSERT_GE(handle, 0);
  PauseModelBake(handle, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pause is heard
  const float before = GetModelBakeProgress(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(GetModelBakeProgress(handle), before);
  PauseModelBake(handle, false);
  ASSERT_EQ(WaitForModelBake(handle, MODEL_LOAD_PROGRESS{}), 0);
  EXPECT_LT(GetModelBakeProgress(handle), 0.0f);
  // A paused bake is stopped as readily as a running one.
  const int again = Load(kKaito, WriteMotions(kKaito, true, 600), true);
  ASSERT_GE(again, 0);
  PauseModelBake(again, true);
  EXPECT_EQ(DeleteModel(again), 0);
  EXPECT_EQ(DeleteModel(handle), 0);
}

// A dance dropped on the model on screen becomes a set of its own, baked in
// the background into the keys a load with that dance would have; a second
// drop of it reads them from the cache.
TEST_F(StreamedBakeTest, ADanceAddedToTheModelOnScreenIsBakedBesideIt) {
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 240);
  const std::string cache = temp_.path() + "/cache";
  const int blocking = Load(kSailor, {motions[1]}, false);
  const int shown = Load(kSailor, {motions[0]}, true, cache);
  ASSERT_GE(blocking, 0);
  ASSERT_GE(shown, 0);
  const int slot = AttachAnimation(shown, 0, -1, 0);
  const int added = AddStreamedMotion(shown, kSailor, motions[1]);
  ASSERT_EQ(added, 1);
  EXPECT_EQ(AttachAnimation(shown, 0, -1, 0), slot + 1) << "the sets before did not move";
  EXPECT_FLOAT_EQ(Base(shown).anim_sets[1].max_time, Base(blocking).anim_sets[0].max_time);
  ASSERT_EQ(WaitForModelBake(shown, MODEL_LOAD_PROGRESS{}), 0);
  const std::vector<uint8_t> keys = SetKeys(Base(blocking), 0);
  EXPECT_TRUE(SetKeys(Base(shown), 1) == keys);
  const int again = AddStreamedMotion(shown, kSailor, motions[1]);
  ASSERT_EQ(again, 2);
  EXPECT_LT(GetBakedTimeLimit(shown, again), 0.0f) << "the cache's keys were not used";
  EXPECT_TRUE(SetKeys(Base(shown), 2) == keys);
  // A dance that is no motion: one line, no set.
  const std::string bad = temp_.Write("bad.vmd", {1, 2, 3});
  plat::LogClear();
  EXPECT_EQ(AddStreamedMotion(shown, kSailor, bad), -1);
  EXPECT_EQ(Base(shown).anim_sets.size(), 3u);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(DeleteModel(shown), 0);
  EXPECT_EQ(DeleteModel(blocking), 0);
}

}  // namespace
