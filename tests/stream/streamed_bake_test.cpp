// Loads whose motions are baked on a helper thread while the model plays:
// the finished keys are the blocking bake's bit for bit, what plays during
// the bake is the finished pose, a stop at any point leaves nothing running
// and nothing stored, and a motion the cache holds needs no helper at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/testdata_required.h"
#include "convert/model_base.h"
#include "runtime/animation_playback.h"
#include "runtime/frame_positions.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/support/headless_suite.h"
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

// What the test hook does at one point of one set's bake: answer there
// (at the nth time the point is reached), throw there, or hold the helper
// there until let go. It also notes the order in which sets reach the key
// preparation.
struct HookPlan {
  int set = -1;
  StreamBakePoint point = kStreamAtBake;
  int answer = kStreamGoOn;
  int nth = 1;
  bool throws = false;
  bool hold = false;
  std::atomic<int> seen{0};
  std::atomic<bool> holding{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool let_go = false;
  std::vector<int> prepared;  // under mutex

  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      let_go = true;
    }
    cv.notify_all();
  }
  std::vector<int> Prepared() {
    std::lock_guard<std::mutex> lock(mutex);
    return prepared;
  }
};

int PlanHook(void* user, int set_index, StreamBakePoint point) {
  HookPlan& plan = *static_cast<HookPlan*>(user);
  if (point == kStreamAtPrepare) {
    std::lock_guard<std::mutex> lock(plan.mutex);
    plan.prepared.push_back(set_index);
  }
  if (set_index != plan.set || point != plan.point || ++plan.seen != plan.nth) return kStreamGoOn;
  if (plan.throws) throw std::bad_alloc();
  if (plan.hold) {
    plan.holding = true;
    std::unique_lock<std::mutex> lock(plan.mutex);
    plan.cv.wait(lock, [&plan] { return plan.let_go; });
    plan.holding = false;
  }
  return plan.answer;
}

// Installs the plan's hook for the scope; lets a held helper go at the end.
class HookScope {
 public:
  explicit HookScope(HookPlan& plan) : plan_(plan) { SetStreamBakeHook(PlanHook, &plan); }
  ~HookScope() {
    plan_.LetGo();
    SetStreamBakeHook(nullptr, nullptr);
  }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  HookPlan& plan_;
};

// The cache folder's entries and temporary files.
struct CacheFiles {
  size_t entries = 0;
  size_t temporary = 0;
};

CacheFiles ListCache(const std::string& folder) {
  CacheFiles files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.find(".partial-") != std::string::npos) {
      ++files.temporary;
    } else if (it->path().extension() == ".bake" && it->path().stem().string().size() == 32) {
      ++files.entries;
    }
  }
  return files;
}

// Lines of the log that name the set (its failure line).
size_t LinesNaming(const std::string& name) {
  size_t count = 0;
  for (const std::string& line : plat::LogLines()) {
    if (line.find(name) != std::string::npos) ++count;
  }
  return count;
}

class StreamedBakeTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no headless GL";
    if (!fs::exists(kKaito) || !fs::exists(kSailor) || !fs::exists(kDance)) {
      TESTDATA_MISSING() << "shared test data missing";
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
    EXPECT_EQ(RunningStreamHelpers(), 0) << "a helper outlived its model";
    EXPECT_EQ(ListCache(cache).temporary, 0u) << "a stopped store left its temporary file";
  }
  // A stopped bake stores nothing: the looping motion takes three passes,
  // far longer than the longest wait.
  EXPECT_LE(ListCache(cache).entries, 1u) << "only the short motion may have finished";
}

// A stop that comes at each step of a set's bake and finish (the store's
// own steps: after the encoding, after the compression, before the rename,
// in the trim): the helpers end, and the cache holds exactly the entries of
// the sets that were complete, with no temporary file.
TEST_F(StreamedBakeTest, AStopAtEachStepStoresExactlyTheCompleteEntries) {
  struct StopCase {
    int set;
    StreamBakePoint point;
    int nth;
    size_t entries;
  };
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 60);
  int n = 0;
  for (const StopCase& c :
       {StopCase{0, kStreamAtBake, 1, 0}, StopCase{0, kStreamAtPrepare, 1, 0},
        StopCase{0, kStreamAtStore, 1, 0}, StopCase{0, kStreamAtStoreStep, 1, 0},
        StopCase{0, kStreamAtStoreStep, 2, 0}, StopCase{0, kStreamAtStoreStep, 3, 0},
        StopCase{0, kStreamAtStoreStep, 4, 1}, StopCase{0, kStreamAtBuild, 1, 1},
        StopCase{1, kStreamAtBake, 1, 1}, StopCase{1, kStreamAtStoreStep, 3, 1},
        StopCase{1, kStreamAtBuild, 1, 2}}) {
    SCOPED_TRACE("set " + std::to_string(c.set) + " point " + std::to_string(c.point) + " #" +
                 std::to_string(c.nth));
    const std::string cache = temp_.path() + "/cache" + std::to_string(n++);
    HookPlan plan;
    plan.set = c.set;
    plan.point = c.point;
    plan.nth = c.nth;
    plan.answer = kStreamStop;
    HookScope hook(plan);
    const int handle = Load(kSailor, motions, true, cache);
    ASSERT_GE(handle, 0);
    // The stop ends every helper; nothing else will.
    while (plan.seen < c.nth || RunningStreamHelpers() > 0) {
      UpdateModelBake(handle, 0, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(GetMotionBakeState(handle, c.set), kMotionBakeRunning) << "the stopped set finished";
    EXPECT_EQ(DeleteModel(handle), 0);
    EXPECT_EQ(RunningStreamHelpers(), 0);
    const CacheFiles files = ListCache(cache);
    EXPECT_EQ(files.entries, c.entries);
    EXPECT_EQ(files.temporary, 0u);
  }
}

// The played motion takes the helper from the bake that runs: the running
// bake stands aside, the played one is baked and prepared first, and the
// one set aside then takes up where it was, into the same keys a blocking
// bake makes.
TEST_F(StreamedBakeTest, ThePlayedMotionTakesTheHelperFromTheRunningBake) {
  const std::vector<std::string> motions = WriteMotions(kSailor, true, 600);
  HookPlan plan;  // notes the order of the preparations
  HookScope hook(plan);
  const int streamed = Load(kSailor, motions, true);
  ASSERT_GE(streamed, 0);
  ASSERT_EQ(UpdateModelBake(streamed, 1, false), 1);
  ASSERT_EQ(WaitForMotionFrame(streamed, 1, -1.0f, MODEL_LOAD_PROGRESS{}), 0);
  EXPECT_EQ(GetMotionBakeState(streamed, 1), kMotionBakeDone);
  EXPECT_EQ(GetMotionBakeState(streamed, 0), kMotionBakeRunning)
      << "the played motion waited for the whole running bake";
  ASSERT_EQ(WaitForModelBake(streamed, MODEL_LOAD_PROGRESS{}), 0);
  EXPECT_EQ(plan.Prepared(), (std::vector<int>{1, 0}));
  const int blocking = Load(kSailor, motions, false);
  ASSERT_GE(blocking, 0);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(SetKeys(Base(blocking), i) == SetKeys(Base(streamed), i)) << "set " << i;
  }
  EXPECT_EQ(DeleteModel(blocking), 0);
  EXPECT_EQ(DeleteModel(streamed), 0);
}

// A bake that fails anywhere, by an answer or an exception, on the load's
// motions or a dance added later: the motion is marked failed with one line,
// every wait returns, the note goes, and playback stops at what was baked.
TEST_F(StreamedBakeTest, AFailedBakeIsToldOnceAndNeverWaitedFor) {
  struct FailCase {
    int set;  // 2: a dance added after the load
    StreamBakePoint point;
    bool throws;
  };
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 60);
  for (const FailCase& c : {FailCase{0, kStreamAtSetUp, false}, FailCase{1, kStreamAtSetUp, false},
                            FailCase{2, kStreamAtSetUp, false}, FailCase{0, kStreamAtBake, true},
                            FailCase{1, kStreamAtBake, false}, FailCase{1, kStreamAtPrepare, false},
                            FailCase{0, kStreamAtBuild, true}, FailCase{2, kStreamAtBake, true}}) {
    SCOPED_TRACE("set " + std::to_string(c.set) + " point " + std::to_string(c.point) +
                 (c.throws ? " throws" : " fails"));
    HookPlan plan;
    plan.set = c.set;
    plan.point = c.point;
    plan.throws = c.throws;
    plan.answer = kStreamFail;
    HookScope hook(plan);
    plat::LogClear();
    const int handle = Load(kSailor, motions, true);
    ASSERT_GE(handle, 0);
    if (c.set == 2) {
      ASSERT_EQ(AddStreamedMotion(handle, kSailor, motions[0]), 2);
    }
    ASSERT_EQ(WaitForModelBake(handle, MODEL_LOAD_PROGRESS{}), 0);
    EXPECT_EQ(GetMotionBakeState(handle, c.set), kMotionBakeFailed);
    for (int other = 0; other < 2; ++other) {
      if (other != c.set) {
        EXPECT_EQ(GetMotionBakeState(handle, other), kMotionBakeDone);
      }
    }
    EXPECT_LT(GetModelBakeProgress(handle), 0.0f) << "the note stays";
    EXPECT_EQ(WaitForMotionFrame(handle, c.set, -1.0f, MODEL_LOAD_PROGRESS{}), -1);
    // Before its frames were baked the clock stops at what there is; after,
    // the streamed keys are whole and play to the end.
    if (c.point == kStreamAtSetUp || c.point == kStreamAtBake) {
      EXPECT_GE(GetBakedTimeLimit(handle, c.set), 0.0f) << "the clock would run past the keys";
    }
    char name[16];
    std::snprintf(name, sizeof name, "Anim%03d", c.set);
    EXPECT_EQ(LinesNaming(name), 1u);
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

// A dance added to the model on screen whose set-up throws: one line, the
// dance's motion failed, and the model plays on.
TEST_F(StreamedBakeTest, AnExceptionWhileADanceIsAddedIsCaught) {
  HookPlan plan;
  plan.set = 1;
  plan.point = kStreamAtSetUp;
  plan.throws = true;
  HookScope hook(plan);
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 60);
  const int handle = Load(kSailor, {motions[0]}, true);
  ASSERT_GE(handle, 0);
  plat::LogClear();
  EXPECT_EQ(AddStreamedMotion(handle, kSailor, motions[1]), 1);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  ASSERT_EQ(WaitForModelBake(handle, MODEL_LOAD_PROGRESS{}), 0);
  EXPECT_EQ(GetMotionBakeState(handle, 0), kMotionBakeDone);
  EXPECT_EQ(GetMotionBakeState(handle, 1), kMotionBakeFailed);
  EXPECT_EQ(DeleteModel(handle), 0);
}

// The bake's note goes once its work is done, though a looping motion's
// finished keys wait for its loop to start again.
TEST_F(StreamedBakeTest, TheNoteGoesWhenTheWorkIsDone) {
  const int handle = Load(kSailor, WriteMotions(kSailor, true, 60), true);
  ASSERT_GE(handle, 0);
  while (UpdateModelBake(handle, 0, false) == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(GetMotionBakeState(handle, 0), kMotionBakeRunning) << "the keys waited for the loop";
  EXPECT_LT(GetModelBakeProgress(handle), 0.0f) << "the note stays at 100 %";
  EXPECT_EQ(UpdateModelBake(handle, 0, true), 0);
  EXPECT_EQ(GetMotionBakeState(handle, 0), kMotionBakeDone);
  EXPECT_LT(GetModelBakeProgress(handle), 0.0f);
  EXPECT_EQ(DeleteModel(handle), 0);
}

// A frame is final for a plain motion once the stream has it (the rest may
// still bake); for a looping one only once the finished keys are in place.
TEST_F(StreamedBakeTest, AWaitForOneFrameEndsWhenThatFrameIsFinal) {
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "plain");
    HookPlan plan;  // holds set 0 before its key preparation
    plan.set = 0;
    plan.point = kStreamAtPrepare;
    plan.hold = true;
    HookScope hook(plan);
    const int handle = Load(kSailor, WriteMotions(kSailor, loop, 120), true);
    ASSERT_GE(handle, 0);
    // A looping wait must still be waiting while the helper is held.
    struct Watch {
      HookPlan* plan;
      bool saw_held = false;
    } watch{&plan};
    const MODEL_LOAD_PROGRESS progress{[](void* user, int, int, float) {
                                         auto& w = *static_cast<Watch*>(user);
                                         if (w.plan->holding) {
                                           w.saw_held = true;
                                           w.plan->LetGo();
                                         }
                                         return 0;
                                       },
                                       &watch};
    ASSERT_EQ(WaitForMotionFrame(handle, 0, 60.0f, progress), 0);
    if (loop) {
      EXPECT_EQ(GetMotionBakeState(handle, 0), kMotionBakeDone);
      EXPECT_TRUE(watch.saw_held);
    } else {
      EXPECT_EQ(GetMotionBakeState(handle, 0), kMotionBakeRunning)
          << "the wait took the whole bake";
      EXPECT_GE(GetBakedTimeLimit(handle, 0), 60.0f);
    }
    plan.LetGo();
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

// Another model may play a set only once its keys are final: the streamed
// keys go when the finished ones take over.
TEST_F(StreamedBakeTest, AnotherModelCannotAttachASetThatStillStreams) {
  HookPlan plan;
  plan.set = 0;
  plan.point = kStreamAtPrepare;
  plan.hold = true;
  HookScope hook(plan);
  const int source = Load(kSailor, WriteMotions(kSailor, false, 60), true);
  const int other = Load(kSailor, {}, false);
  ASSERT_GE(source, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(AttachAnimation(other, 0, source, 0), -1);
  EXPECT_GE(AttachAnimation(source, 0, -1, 0), 0) << "the base's own instance plays it";
  plan.LetGo();
  ASSERT_EQ(WaitForModelBake(source, MODEL_LOAD_PROGRESS{}), 0);
  const int slot = AttachAnimation(other, 0, source, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(SetAnimationTime(other, slot, 30.0f), 0);
  std::vector<BONE_POSITION> bones;
  EXPECT_EQ(GetBonePositions(other, bones), 0);
  EXPECT_EQ(DeleteModel(other), 0);
  EXPECT_EQ(DeleteModel(source), 0);
}

// A dance added to the model on screen is made for the bones of the file
// read again: a file that changed since the load is refused with one line.
TEST_F(StreamedBakeTest, ADanceIsRefusedWhenTheModelFileChanged) {
  std::vector<uint8_t> image;
  ASSERT_EQ(plat::ReadWholeFile(kSailor, image), 0);
  const std::string copy = temp_.Write("model.pmd", image);
  const std::vector<std::string> motions = WriteMotions(kSailor, false, 60);
  const int handle = Load(copy, {motions[0]}, true);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(AddStreamedMotion(handle, copy, motions[1]), 1) << "the same file takes the dance";
  image.back() ^= 1;
  temp_.Write("model.pmd", image);
  plat::LogClear();
  EXPECT_EQ(AddStreamedMotion(handle, copy, motions[1]), -1);
  EXPECT_EQ(Base(handle).anim_sets.size(), 2u);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("model.pmd"), std::string::npos);
  EXPECT_EQ(DeleteModel(handle), 0);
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
