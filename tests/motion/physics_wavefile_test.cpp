// The shared dance baked with physics on the largest shared model with rigid
// bodies, plain and looping: every bone driven by a body gets per-frame keys
// that move during the dance and keep the bone within the model's height of
// its rest place relative to its parent. Slow (tens of seconds): runs only
// with TANDORIA_SLOW_TESTS set, and without the shared test data it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testdata_required.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "formats/pmd_reader.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {

// The bound for the last check: no sampled key translation may lie this far from the bone's rest
// translation relative to its parent.
constexpr float kModelHeight = 20.0f;

// Tallies that BakeAndCheck fills while LoadPmdModel runs. The test reads them after the load
// returns, so they live in a global that BakeAndCheck resets on each call.
struct Check {
  int driven_bones = 0;
  int moving_bones = 0;
  float worst_distance = 0.0f;
  int sets = 0;
};
Check g_check;

// The translation of whole frame f in a bone's physics keys.
bool TranslationAt(const READ_ANIM& anim, int f, VECTOR3F& t) {
  const READ_KEYSET* k = anim.first_keyset;
  // Only the animation's first keyset is read. The function returns false when there is none or
  // when frame f is past its keys, and that ends the sampling loop for the bone.
  if (!k || f >= k->key_count) return false;
  if (k->key_type == kKeyTypeVector) {
    // Vector keys hold three floats per frame, so frame 10 starts at float 30.
    const float* v = &k->values[static_cast<size_t>(f) * 3];
    t = {v[0], v[1], v[2]};
    return true;
  }
  if (k->key_type == kKeyTypeMatrix4x3) {
    // Matrix keys hold twelve floats per frame, and the translation is taken from floats 9 to 11.
    // For frame 10 that is floats 129 to 131.
    const float* v = &k->values[static_cast<size_t>(f) * 12 + 9];
    t = {v[0], v[1], v[2]};
    return true;
  }
  return false;
}

// Always returns 0. Any failure shows only through g_check.
int BakeAndCheck(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  g_check = Check{};
  // The test expects exactly one set, baked from the motion file it wrote into param.directory.
  g_check.sets = FindAndBakeMotions(param, model, rig);
  const READ_ANIMSET* set = model.anim_sets.first;
  // With no set, every tally stays zero, so the driven_bones expectation fails.
  if (!set) return 0;
  for (const BAKE_RIGIDBODY& body : rig.bodies) {
    // Bodies with mode 0, centre bodies and bodies without a bone frame are not counted as driving
    // a bone.
    if (body.mode == 0 || body.on_center || !body.bone || !body.bone->frame) continue;
    ++g_check.driven_bones;
    for (const READ_ANIM* a = set->first_anim; a; a = a->next_in_set) {
      // Only the first animation keyed to this bone's frame is checked, because of the break
      // below.
      if (a->target_frame_index != body.bone->frame->index) continue;
      VECTOR3F first{}, t{};
      bool moved = false;
      // Samples every tenth frame below 2810, stopping early where the keys end.
      for (int f = 0; f < 2810; f += 10) {
        if (!TranslationAt(*a, f, t)) break;
        if (f == 0) first = t;
        // The comparison is exact, so any change from frame 0 counts as moving.
        if (t.x != first.x || t.y != first.y || t.z != first.z) moved = true;
        const VECTOR3F d = Sub(t, body.bone->rest_translation);
        g_check.worst_distance = std::max(g_check.worst_distance, std::sqrt(Dot(d, d)));
      }
      // A driven bone whose keys never change is not counted, and neither is one with no
      // animation. Either case fails the moving == driven expectation.
      if (moved) ++g_check.moving_bones;
      break;
    }
  }
  return 0;
}

TEST(PhysicsWavefileTest, BodyDrivenBonesSwingAndStayNearTheirParents) {
  if (!std::getenv("TANDORIA_SLOW_TESTS")) GTEST_SKIP() << "set TANDORIA_SLOW_TESTS to run";
  plat::LogSetEcho(false);
  const std::string folder = TANDORIA_TESTDATA_DIR "/pmd/lat-miku/";
  const std::string stem = "Lat式ミクVer2.31_Sailor夏服";
  std::vector<uint8_t> vmd, bytes;
  if (plat::ReadWholeFile(TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd", vmd) != 0 ||
      plat::ReadWholeFile(folder + stem + ".pmd", bytes) != 0) {
    TESTDATA_MISSING() << "no shared test data";
  }
  // Each case gets a fresh directory that holds only one motion file, named after the model's stem
  // plus the suffix.
  for (const char* suffix : {"000.vmd", "000L.vmd"}) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tandoria_physics_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    plat::MakeDirectories(dir.string());
    ASSERT_EQ(plat::WriteWholeFile((dir / (stem + suffix)).string(), vmd.data(), vmd.size()), 0);
    plat::LogClear();
    // The model bytes are copied because a zero is appended. file_size still excludes that zero.
    std::vector<uint8_t> image = bytes;
    const size_t size = image.size();
    image.push_back(0);
    MODEL_LOAD_PARAM param;
    param.file_image = image.data();
    param.file_size = size;
    param.path = folder + stem + ".pmd";
    param.file_name = stem;
    param.directory = dir.string();
    ASSERT_EQ(LoadPmdModel(param, BakeAndCheck), 0);
    std::printf("  %s%s: %d driven bones, %d moving, worst distance from rest %.2f\n", stem.c_str(),
                suffix, g_check.driven_bones, g_check.moving_bones, g_check.worst_distance);
    // LogClear above leaves only this case's log lines to print.
    for (const std::string& line : plat::LogLines()) std::printf("    log: %s", line.c_str());
    EXPECT_EQ(g_check.sets, 1);
    EXPECT_GT(g_check.driven_bones, 10);
    EXPECT_EQ(g_check.moving_bones, g_check.driven_bones);
    EXPECT_LT(g_check.worst_distance, kModelHeight);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
