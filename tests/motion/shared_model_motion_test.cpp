// Motions baked on the shared test models (../shared/testdata) that once
// went wrong: translation keys no model can mean; hair that must follow a
// head that starts to move after a still start; and, over the whole shared
// dance (slow: only with TANDORIA_SLOW_TESTS), body-driven bones that must
// stay within what their joints let them slide from their parents. Without
// the shared test data the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/testdata_required.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "motion/vmd_curves.h"
#include "motion/bake_timing.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/support/testdata_files.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdBoneKeyDesc;
using fixtures::VmdMotionDesc;

const std::string kLatMiku = TANDORIA_TESTDATA_DIR "/pmd/lat-miku/Normal.pmd";
const std::string kDance = TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd";

// How far a body-driven bone may end beyond its rest distance and its
// joints' slide: the joints are constraints solved step by step, not rods,
// and stretch under a dance's quick turns (up to about 4.2 units on the
// shared models); a body left behind by its bone ends tens of units away.
constexpr float kJointGive = 8.0f;

// The tail of a model load: what a test does with the read model and rig.
std::function<void(READ_MODEL&, MODEL_RIG&)> g_tail;

int RunTail(const MODEL_LOAD_PARAM&, READ_MODEL& model, MODEL_RIG& rig) {
  g_tail(model, rig);
  return 0;
}

// Reads the model file and runs tail inside its load, where the motion
// search would run (before the conversion); false when the model is
// missing or not read.
bool LoadShared(const std::filesystem::path& path,
                std::function<void(READ_MODEL&, MODEL_RIG&)> tail) {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFile(path.string(), bytes) != 0) return false;
  const size_t size = bytes.size();
  bytes.push_back(0);
  MODEL_LOAD_PARAM param;
  param.file_image = bytes.data();
  param.file_size = size;
  param.path = path.string();
  param.file_name = path.stem().string();
  param.directory = path.parent_path().string();
  g_tail = std::move(tail);
  const bool pmx = path.extension() == ".pmx";
  return (pmx ? LoadPmxModel(param, RunTail) : LoadPmdModel(param, RunTail)) == 0;
}

int Bake(READ_MODEL& model, MODEL_RIG& rig, const std::vector<uint8_t>& vmd) {
  PHYSICS_BAKE_INFO physics;
  return BakeMotion(model, vmd.data(), vmd.size(), 0, "Anim000", &rig,
                    rig.bodies.empty() ? nullptr : &physics);
}

// The last animation of the set on the frame (the physics keys, when a
// body drives the bone).
const READ_ANIM* LastAnimOf(const READ_ANIMSET& set, const READ_FRAME& frame) {
  const READ_ANIM* found = nullptr;
  for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    if (a->target_frame_index == frame.index) found = a;
  }
  return found;
}

// The translation of whole frame f in a bone's per-frame keys.
bool TranslationAt(const READ_ANIM& anim, int f, VECTOR3F& t) {
  const READ_KEYSET* k = anim.first_keyset;
  if (!k || f >= k->key_count) return false;
  if (k->key_type == kKeyTypeVector) {
    const float* v = &k->values[static_cast<size_t>(f) * 3];
    t = {v[0], v[1], v[2]};
    return true;
  }
  if (k->key_type == kKeyTypeMatrix4x3) {
    const float* v = &k->values[static_cast<size_t>(f) * 12 + 9];
    t = {v[0], v[1], v[2]};
    return true;
  }
  return false;
}

float Length(VECTOR3F v) { return std::sqrt(Dot(v, v)); }

// How far the joints on body i let it slide: per joint, the largest
// translation its limits allow on each axis.
float JointSlide(const MODEL_RIG& rig, size_t i) {
  float slide = 0.0f;
  for (const BAKE_JOINT& j : rig.joints) {
    if (j.body_a != static_cast<int32_t>(i) && j.body_b != static_cast<int32_t>(i)) continue;
    const VECTOR3F reach{std::max(std::fabs(j.translation_min.x), std::fabs(j.translation_max.x)),
                         std::max(std::fabs(j.translation_min.y), std::fabs(j.translation_max.y)),
                         std::max(std::fabs(j.translation_min.z), std::fabs(j.translation_max.z))};
    slide += Length(reach);
  }
  return slide;
}

// Every body-driven bone's distance from its parent bone (the translation of
// its local matrix) at every step-th frame, against its rest distance and
// its joints' slide.
struct JointCheck {
  int driven_bones = 0;
  int checked_frames = 0;
  float worst_excess = -1e9f;  // distance - (rest + slide), the largest seen
  std::string worst_bone;
  int worst_frame = -1;
};

JointCheck CheckDrivenBones(const READ_MODEL& model, const MODEL_RIG& rig, int step) {
  JointCheck c;
  const READ_ANIMSET* set = model.anim_sets.last;
  if (!set) return c;
  const int frames = static_cast<int>(set->total_time) + 1;
  for (size_t i = 0; i < rig.bodies.size(); ++i) {
    const BAKE_RIGIDBODY& body = rig.bodies[i];
    if (body.mode == 0 || body.on_center || !body.bone || !body.bone->frame) continue;
    const READ_ANIM* anim = LastAnimOf(*set, *body.bone->frame);
    if (!anim) continue;
    ++c.driven_bones;
    const float allowed = Length(body.bone->rest_translation) + JointSlide(rig, i);
    for (int f = 0; f < frames; f += step) {
      VECTOR3F t{};
      if (!TranslationAt(*anim, f, t)) break;
      ++c.checked_frames;
      const float excess = Length(t) - allowed;
      if (!(excess <= c.worst_excess)) {
        c.worst_excess = excess;
        c.worst_bone = plat::Cp932ToUtf8(body.bone->frame->name);
        c.worst_frame = f;
      }
    }
  }
  return c;
}

class SharedModelMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    if (!std::filesystem::exists(kLatMiku)) TESTDATA_MISSING() << "no shared test data";
  }
  void TearDown() override { plat::LogSetEcho(true); }
};

VmdBoneKeyDesc Key(const char* utf8_name, uint32_t frame, VECTOR3F t) {
  VmdBoneKeyDesc k;
  k.name = plat::Utf8ToCp932(utf8_name);
  k.frame = frame;
  k.translation = t;
  return k;
}

// The model walks off after a still start: its hair, at rest after the
// settling steps, must go with the head.
TEST_F(SharedModelMotionTest, HairFollowsTheHeadWhenTheModelWalksOffAfterAStillStart) {
  VmdMotionDesc d;
  d.bone_keys = {Key("センター", 0, {0, 0, 0}), Key("センター", 60, {0, 0, 0}),
                 Key("センター", 120, {0, 0, -40})};
  const std::vector<uint8_t> vmd = fixtures::WriteVmd(d);
  JointCheck c;
  ASSERT_TRUE(LoadShared(kLatMiku, [&](READ_MODEL& model, MODEL_RIG& rig) {
    ASSERT_FALSE(rig.bodies.empty());
    ASSERT_EQ(Bake(model, rig, vmd), 0);
    c = CheckDrivenBones(model, rig, 1);
  }));
  std::printf("  %d driven bones, %d frames checked, worst excess %.3f (%s, frame %d)\n",
              c.driven_bones, c.checked_frames, c.worst_excess, c.worst_bone.c_str(),
              c.worst_frame);
  EXPECT_GT(c.driven_bones, 10);
  EXPECT_LT(c.worst_excess, kJointGive) << c.worst_bone << " at frame " << c.worst_frame;
}

// Translation keys of +-3e38 are finite but no model means them: they
// overflowed in the world matrices (the model vanished, the physics reset
// its bodies over and over). They are baked as the rest position, with one
// line for the motion, and nothing that is not finite or that far reaches
// the keys.
TEST_F(SharedModelMotionTest, TranslationKeysNoModelCanMeanBecomeTheRestPositionWithOneLine) {
  VmdMotionDesc d;
  d.bone_keys = {Key("センター", 0, {3e38f, 3e38f, -3e38f}), Key("センター", 10, {0, 0, 0}),
                 Key("センター", 20, {-3e38f, 3e38f, 3e38f}), Key("頭", 0, {0, 0, 0})};
  const std::vector<uint8_t> vmd = fixtures::WriteVmd(d);
  float largest = 0.0f;
  bool finite = true;
  ASSERT_TRUE(LoadShared(kLatMiku, [&](READ_MODEL& model, MODEL_RIG& rig) {
    ASSERT_FALSE(rig.bodies.empty());
    ASSERT_EQ(Bake(model, rig, vmd), 0);
    for (const READ_ANIM* a = model.anim_sets.last->first_anim; a; a = a->next_in_set) {
      for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
        for (float v : k->values) {
          finite = finite && std::isfinite(v);
          largest = std::max(largest, std::fabs(v));
        }
      }
    }
  }));
  EXPECT_TRUE(finite);
  EXPECT_LE(largest, kMaxBoneTranslation);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  const std::string line = plat::LogLines()[0];
  char start[256];
  std::snprintf(start, sizeof start, plat::Msg(plat::kMsgBoneTranslationTooFar),
                "PMD Load Error : ", "センター", static_cast<double>(kMaxBoneTranslation), 0);
  const std::string before_count(start, std::string(start).find('0', 40));
  EXPECT_EQ(line.rfind(before_count.substr(0, 30), 0), 0u) << line;
  EXPECT_NE(line.find("センター"), std::string::npos) << line;
}

// Every key of the two sets, in order: the largest difference.
float LargestDifference(const READ_ANIMSET& a, const READ_ANIMSET& b) {
  float worst = 0.0f;
  const READ_ANIM* x = a.first_anim;
  const READ_ANIM* y = b.first_anim;
  for (; x && y; x = x->next_in_set, y = y->next_in_set) {
    const READ_KEYSET* kx = x->first_keyset;
    const READ_KEYSET* ky = y->first_keyset;
    for (; kx && ky; kx = kx->next_in_anim, ky = ky->next_in_anim) {
      if (kx->values.size() != ky->values.size()) return INFINITY;
      for (size_t i = 0; i < kx->values.size(); ++i) {
        worst = std::max(worst, std::fabs(kx->values[i] - ky->values[i]));
      }
    }
    if (kx || ky) return INFINITY;
  }
  return x || y ? INFINITY : worst;
}

// A motion without bone keys (the lip-sync file beside the shared model)
// holds the world once it is still instead of stepping it to the end; the
// keys stay within the compaction tolerance of full stepping. (On the
// shared character models some bodies never come to rest, jittering
// against their joint limits and neighbours, so their worlds are not held
// at all; the small constraint test model's world is.) Only that small
// model unless TANDORIA_SLOW_TESTS is set, then every shared model with
// rigid bodies.
TEST_F(SharedModelMotionTest, MotionWithoutBoneKeysHoldsTheStillWorld) {
  std::vector<uint8_t> vmd;
  ASSERT_EQ(
      plat::ReadWholeFile(TANDORIA_TESTDATA_DIR
                          "/pmd/lat-miku/queer_motion_lip_sync_dimension_up_magic_20110217.vmd",
                          vmd),
      0);
  const std::filesystem::path settles =
      TANDORIA_TESTDATA_DIR "/pmx/small-tests/constraint_test.pmx";
  std::vector<std::filesystem::path> models = {settles};
  if (std::getenv("TANDORIA_SLOW_TESTS")) {
    models = TestdataFiles("pmd", ".pmd");
    for (const auto& p : TestdataFiles("pmx", ".pmx")) models.push_back(p);
  }
  int measured = 0;
  for (const auto& path : models) {
    plat::LogClear();
    BAKE_TIMING held, full;
    float difference = 0.0f;
    uint32_t length = 0;
    const bool read = LoadShared(path, [&](READ_MODEL& model, MODEL_RIG& rig) {
      if (rig.bodies.empty()) return;
      PHYSICS_BAKE_INFO physics;
      SetBakeTiming(&held);
      ASSERT_EQ(BakeMotion(model, vmd.data(), vmd.size(), 0, "Anim000", &rig, &physics), 0);
      physics.hold_when_still = 0;
      SetBakeTiming(&full);
      ASSERT_EQ(BakeMotion(model, vmd.data(), vmd.size(), 1, "Anim001", &rig, &physics), 0);
      SetBakeTiming(nullptr);
      difference = LargestDifference(*model.anim_sets.first, *model.anim_sets.last);
      length = static_cast<uint32_t>(model.anim_sets.first->total_time);
    });
    if (!read || length == 0) continue;
    ++measured;
    std::printf(
        "  %-34s %u frames: held after %lld of %lld steps; Bullet %.2f s held, %.2f s full; "
        "largest key difference %.3g\n",
        path.filename().string().c_str(), length,
        static_cast<long long>(full.half_frames - held.held_steps),
        static_cast<long long>(full.half_frames), held.physics_steps, full.physics_steps,
        static_cast<double>(difference));
    EXPECT_EQ(full.held_steps, 0) << path;
    if (path == settles) {
      EXPECT_GT(held.held_steps, 0);
    }
    EXPECT_LT(difference, 1e-5f) << path;
  }
  EXPECT_GT(measured, 0);
}

// The whole shared dance on every shared model with rigid bodies: no
// body-driven bone ends further from its parent bone than its rest distance
// plus what its joints let it slide (and the joints' give), at any frame.
// Slow (minutes): only with TANDORIA_SLOW_TESTS.
TEST_F(SharedModelMotionTest, BodyDrivenBonesStayWithinTheirJointsThroughTheDance) {
  if (!std::getenv("TANDORIA_SLOW_TESTS")) GTEST_SKIP() << "set TANDORIA_SLOW_TESTS to run";
  std::vector<uint8_t> vmd;
  ASSERT_EQ(plat::ReadWholeFile(kDance, vmd), 0);
  std::vector<std::filesystem::path> models = TestdataFiles("pmd", ".pmd");
  for (const auto& p : TestdataFiles("pmx", ".pmx")) models.push_back(p);
  int checked = 0;
  for (const auto& path : models) {
    plat::LogClear();
    JointCheck c;
    const bool read = LoadShared(path, [&](READ_MODEL& model, MODEL_RIG& rig) {
      if (rig.bodies.empty()) return;
      ASSERT_EQ(Bake(model, rig, vmd), 0);
      c = CheckDrivenBones(model, rig, 1);
    });
    if (!read || c.driven_bones == 0) continue;
    ++checked;
    std::printf("  %-34s %3d driven bones, %7d frames checked, worst excess %.3f (%s, frame %d)\n",
                path.filename().string().c_str(), c.driven_bones, c.checked_frames, c.worst_excess,
                c.worst_bone.c_str(), c.worst_frame);
    EXPECT_LT(c.worst_excess, kJointGive)
        << path << ": " << c.worst_bone << " at frame " << c.worst_frame;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
