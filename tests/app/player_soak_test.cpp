// Fifty loads of another model in one viewer, as the panel's load button and
// dropped files make them, and fifty models added to the scene and taken
// out: each frees its model, its motions and its GPU buffers, so the handle
// tables and the resident size stay flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/scene_models.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/process_memory.h"
#include "platform/texture.h"
#include "tests/testdata_required.h"

namespace {

constexpr int kWarmUpLoads = 4;
constexpr int kLoads = 50;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The address sanitizer holds freed memory back before reusing it.
constexpr long kQuarantineKb = kAddressSanitizer ? 256L * 1024 : 0;
// Two models with textures and a baked dance: keeping them would grow the
// process by megabytes a load (hundreds over the run).
constexpr long kAllowedGrowthKb = 32L * 1024 + kQuarantineKb;

long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

struct HandleCounts {
  int models, bases, textures;
  bool operator==(const HandleCounts&) const = default;
};

HandleCounts Counts() {
  return {plat::LiveHandleCount(kModelKind), plat::LiveHandleCount(kModelBaseKind),
          plat::LiveHandleCount(plat::kTextureKind)};
}

// A headless viewer showing the demo model, quietly.
int StartOnTheDemo() {
  plat::LogSetEcho(false);
  VIEWER_OPTIONS options;
  options.headless = true;
  options.model_path = FindDemoModel();
  return ViewerStartUp(options);
}

TEST(PlayerSoak, FiftyLoadsOfAnotherModelKeepMemoryFlat) {
  const std::string pmd = std::string(TANDORIA_TESTDATA_DIR) + "/pmd/low-miku/miku.pmd";
  if (!std::filesystem::is_regular_file(pmd)) TESTDATA_MISSING() << "no " << pmd;
  const std::string demo = FindDemoModel();
  ASSERT_FALSE(demo.empty());
  ASSERT_EQ(StartOnTheDemo(), 0);
  // The demo dances (a motion baked with physics); the other has none.
  const std::string models[2] = {pmd, demo};
  // The handles each model holds while it is shown.
  HandleCounts shown[2] = {};
  for (int i = 0; i < kWarmUpLoads; ++i) {
    LoadAnotherModel(Viewer(), models[i % 2]);
    shown[i % 2] = Counts();
  }
  ASSERT_EQ(shown[0].models, 2) << "the shown model and the panel's backdrop";
  const long resident_before = ResidentKb();
  for (int i = 0; i < kLoads; ++i) {
    const int previous = Viewer().model;
    LoadAnotherModel(Viewer(), models[i % 2]);
    ASSERT_NE(Viewer().model, previous) << "load " << i;
    ASSERT_EQ(LookupModel(previous), nullptr) << "load " << i;
    ASSERT_EQ(Counts(), shown[i % 2]) << "load " << i;
  }
  const long growth = ResidentKb() - resident_before;
  RecordProperty("resident_growth_kb", static_cast<int>(growth));
  std::printf("resident: %ld kB before, %ld kB after %d loads (%+ld kB)\n", resident_before,
              resident_before + growth, kLoads, growth);
  EXPECT_LT(growth, kAllowedGrowthKb);
  plat::PlatformShutdown();
  plat::LogClear();
}

// Fifty models added to the scene beside the one shown and taken out again,
// as the panel's list does: each frees its model, its motions and its GPU
// buffers.
TEST(PlayerSoak, FiftyModelsAddedToTheSceneAndRemovedKeepMemoryFlat) {
  const std::string pmd = std::string(TANDORIA_TESTDATA_DIR) + "/pmd/low-miku/miku.pmd";
  if (!std::filesystem::is_regular_file(pmd)) TESTDATA_MISSING() << "no " << pmd;
  const std::string demo = FindDemoModel();
  ASSERT_FALSE(demo.empty());
  ASSERT_EQ(StartOnTheDemo(), 0);
  const HandleCounts alone = Counts();
  const std::string models[2] = {pmd, demo};
  for (int i = 0; i < kWarmUpLoads; ++i) {
    ASSERT_EQ(AddSceneModel(Viewer(), SCENE_MODEL{models[i % 2], {}, {}}), 0);
    RemoveSceneModel(Viewer(), 1);
  }
  const long resident_before = ResidentKb();
  for (int i = 0; i < kLoads; ++i) {
    ASSERT_EQ(AddSceneModel(Viewer(), SCENE_MODEL{models[i % 2], {}, {}}), 0) << "load " << i;
    const int added = Viewer().partners.back().model;
    RemoveSceneModel(Viewer(), 1);
    ASSERT_EQ(LookupModel(added), nullptr) << "load " << i;
    ASSERT_EQ(Counts(), alone) << "load " << i;
  }
  const long growth = ResidentKb() - resident_before;
  RecordProperty("resident_growth_kb", static_cast<int>(growth));
  std::printf("resident: %ld kB before, %ld kB after %d models added and removed (%+ld kB)\n",
              resident_before, resident_before + growth, kLoads, growth);
  EXPECT_LT(growth, kAllowedGrowthKb);
  plat::PlatformShutdown();
  plat::LogClear();
}

// With the viewer's heap (which keeps freed memory for the next load), a
// large model taken out of the scene gives its memory back to the system.
TEST(PlayerSoak, AModelTakenOutOfTheSceneGivesItsMemoryBack) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer holds freed memory back";
  const std::string pmx =
      std::string(TANDORIA_TESTDATA_DIR) + "/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx";
  if (!std::filesystem::is_regular_file(pmx)) TESTDATA_MISSING() << "no " << pmx;
  plat::PrepareProcessMemory();
  ASSERT_EQ(StartOnTheDemo(), 0);
  const long before = ResidentKb();
  ASSERT_EQ(AddSceneModel(Viewer(), SCENE_MODEL{pmx, {}, {}}), 0);
  const long with_model = ResidentKb();
  RemoveSceneModel(Viewer(), 1);
  const long after = ResidentKb();
  std::printf("resident: %ld kB, %ld kB with the model, %ld kB after\n", before, with_model, after);
  ASSERT_GT(with_model - before, 16L * 1024) << "the model should take megabytes";
  EXPECT_LT(after - before, (with_model - before) / 2);
  plat::PlatformShutdown();
  plat::LogClear();
}

}  // namespace
