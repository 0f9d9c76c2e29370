// Whole loads through LoadModel (reader, motion search, bake, conversion):
// a model with a numbered motion beside it comes out of the conversion with
// its animation sets; the motion-only path makes a model of "Anim000".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testdata_required.h"
#include "convert/model_base.h"
#include "runtime/model_instance.h"
#include "runtime/model_loader.h"
#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/support/headless_suite.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

class MotionLoadTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    // The suite's ready_ flag is false without headless GL, and every test is skipped.
    if (!ready_) GTEST_SKIP() << "no headless GL";
    plat::LogSetEcho(false);
    plat::LogClear();
    // The process id in the folder name keeps parallel test processes from sharing a folder.
    dir_ = (std::filesystem::temp_directory_path() /
            ("tandoria_motion_load_" + std::to_string(::getpid())))
               .string();
    plat::MakeDirectories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // The global motion list would otherwise stay set for the next test and replace its numbered
    // search.
    GlobalLoadSettings().motion_files.clear();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(plat::WriteWholeFile(dir_ + "/" + name, bytes.data(), bytes.size()), 0);
  }
  // This returns an empty list when the handle is unknown or the model has no converted base.
  static std::vector<std::string> SetNames(int handle) {
    std::vector<std::string> names;
    const MODEL* m = LookupModel(handle);
    if (m && m->base) {
      for (const ANIMSET_BASE& s : m->base->anim_sets) names.push_back(s.name);
    }
    return names;
  }
  std::string dir_;
};

TEST_F(MotionLoadTest, NumberedMotionsBesideAPmxBecomeAnimationSets) {
  Write("sample.pmx", fixtures::WritePmx(fixtures::SamplePmxModel()));
  Write("sample000.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  // An upper-case name with a loop letter is found beside "sample.pmx" as well as the lower-case
  // one. Only load and conversion errors count as failures, because missing textures may log other
  // lines.
  Write("SAMPLE001L.VMD", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  const int handle = LoadModel(dir_ + "/sample.pmx");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SetNames(handle), (std::vector<std::string>{"Anim000", "Anim001"}));
  for (const std::string& line : plat::LogLines()) {  // missing textures aside
    EXPECT_EQ(line.find("Load Error : "), std::string::npos) << line;
    EXPECT_EQ(line.find("Convert Error"), std::string::npos) << line;
  }
  EXPECT_EQ(DeleteModel(handle), 0);
}

TEST_F(MotionLoadTest, ListedMotionFilesReplaceTheNumberedOnes) {
  Write("sample.pmx", fixtures::WritePmx(fixtures::SamplePmxModel()));
  Write("sample000.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  Write("dance.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  // The same path listed three times gives three sets: duplicates are not merged, and
  // sample000.vmd is ignored.
  GlobalLoadSettings().motion_files = {dir_ + "/dance.vmd", dir_ + "/dance.vmd",
                                       dir_ + "/dance.vmd"};
  const int handle = LoadModel(dir_ + "/sample.pmx");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SetNames(handle), (std::vector<std::string>{"Anim000", "Anim001", "Anim002"}));
  EXPECT_EQ(DeleteModel(handle), 0);
}

TEST_F(MotionLoadTest, MotionFileAloneIsAModelOfAnim000) {
  Write("dance.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  // A .vmd file loaded on its own becomes a model whose only set is Anim000.
  const int handle = LoadModel(dir_ + "/dance.vmd");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SetNames(handle), (std::vector<std::string>{"Anim000"}));
  EXPECT_EQ(DeleteModel(handle), 0);
}

TEST_F(MotionLoadTest, SharedDanceBesideTheSharedModels) {
  std::vector<uint8_t> vmd;
  // The test is skipped when the shared dance is absent, and each model that is missing is skipped
  // on its own.
  if (plat::ReadWholeFile(TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd", vmd) != 0) {
    TESTDATA_MISSING() << "no shared test data";
  }
  const std::filesystem::path root(TANDORIA_TESTDATA_DIR);
  for (const char* rel : {"pmx/hzeo-kaito/hzeoV3kaito_F.pmx", "pmd/low-miku/miku.pmd"}) {
    const std::filesystem::path model = root / rel;
    if (!std::filesystem::exists(model)) continue;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::ReadWholeFile(model.string(), bytes), 0);
    Write(model.filename().string(), bytes);
    // The dance is copied in with the model's stem and "000", so the numbered search beside the
    // model finds it.
    Write(model.stem().string() + "000.vmd", vmd);
    plat::LogClear();
    const int handle = LoadModel(dir_ + "/" + model.filename().string());
    ASSERT_GE(handle, 0) << rel;
    EXPECT_EQ(SetNames(handle), (std::vector<std::string>{"Anim000"})) << rel;
    const MODEL* m = LookupModel(handle);
    EXPECT_GT(m->base->anim_sets[0].anim_count, 20) << rel;
    EXPECT_EQ(m->base->anim_sets[0].max_time, 2809.0f) << rel;
    for (const std::string& line : plat::LogLines()) {
      // Textures are not copied; only motion and conversion errors count.
      EXPECT_EQ(line.find("Load Error : "), std::string::npos) << rel << ": " << line;
      EXPECT_EQ(line.find("Convert Error"), std::string::npos) << rel << ": " << line;
    }
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

TEST_F(MotionLoadTest, DemoModelDancesHerOwnLoop) {
  const std::string demo = TANDORIA_SOURCE_DIR "/media/demo/demo.pmx";
  // The demo model and its looping dance are made by the build, so the test is skipped until both
  // exist.
  if (!plat::FileExists(demo) ||
      !plat::FileExists(TANDORIA_SOURCE_DIR "/media/demo/demo000L.vmd")) {
    GTEST_SKIP() << "the demo media are made by the build (gen_demo)";
  }
  const int handle = LoadModel(demo);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SetNames(handle), (std::vector<std::string>{"Anim000"}));
  const MODEL* m = LookupModel(handle);
  const ANIMSET_BASE& set = m->base->anim_sets[0];
  EXPECT_EQ(set.max_time, 120.0f);
  // Centre, upper body, head, arms, elbows, leg IKs and the morphs on Mesh
  // (every key set of the dance names a bone or a morph of the model), and
  // the bake adds the IK chains' bones and the bones below them.
  EXPECT_GT(set.anim_count, 10);
  // Any log line at all fails this test, textures included.
  for (const std::string& line : plat::LogLines()) ADD_FAILURE() << line;
  EXPECT_EQ(DeleteModel(handle), 0);
}

}  // namespace
