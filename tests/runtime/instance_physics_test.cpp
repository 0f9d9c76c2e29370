// The run-time physics world of a model instance: made when the model base
// has rigid bodies (real-time physics kept by the load settings), one body
// per rigid body and one joint per joint, at the frames' current matrices;
// none without rigid bodies; gone with the instance.
#include "runtime/instance_physics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "platform/log.h"
#include "tests/support/headless_suite.h"
#include "tools/fixtures/pmd_writer.h"

namespace {

// The fixture changes the global load settings and quiets the log, so SetUp saves physics_mode and
// TearDown restores it and the echo for later tests. If the headless platform failed, the test is
// skipped instead of failing.
class InstancePhysicsTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "the headless platform could not start";
    saved_mode_ = GlobalLoadSettings().physics_mode;
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override {
    GlobalLoadSettings().physics_mode = saved_mode_;
    plat::LogSetEcho(true);
  }

  // Writes the generated PMD bytes under the build directory and returns the file path. If fopen
  // fails, nothing is written, but the path is still returned.
  static std::string Write(const fixtures::PmdModelDesc& desc, const char* name) {
    const std::filesystem::path dir =
        std::filesystem::path(TANDORIA_BINARY_DIR) / "instance_physics_test";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / name;
    const std::vector<uint8_t> bytes = fixtures::WritePmd(desc);
    std::FILE* fp = std::fopen(file.c_str(), "wb");
    if (fp) {
      std::fwrite(bytes.data(), 1, bytes.size(), fp);
      std::fclose(fp);
    }
    return file.string();
  }

  int saved_mode_ = 0;
};

TEST_F(InstancePhysicsTest, ModelBaseWithRigidBodiesGivesTheInstanceAWorld) {
  const fixtures::PmdModelDesc desc = fixtures::SamplePmdModel();
  ASSERT_FALSE(desc.bodies.empty());
  GlobalLoadSettings().physics_mode = 2;  // keep the bodies for the run time
  const int handle = LoadModel(Write(desc, "bodies.pmd"));
  ASSERT_GE(handle, 0);
  MODEL* model = LookupModel(handle);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->base->rigid_bodies.size(), desc.bodies.size());
  ASSERT_NE(model->physics, nullptr);
  const INSTANCE_PHYSICS& p = *model->physics;
  EXPECT_NE(p.world.parts, nullptr);
  ASSERT_EQ(p.bodies.size(), desc.bodies.size());
  // Each body and joint must have its parts made, so none is left half-built.
  for (const PHYSICS_BODY& b : p.bodies) EXPECT_NE(b.parts, nullptr);
  ASSERT_EQ(p.joints.size(), desc.joints.size());
  for (const PHYSICS_JOINT& j : p.joints) EXPECT_NE(j.parts, nullptr);
  // No logged line may contain either of the two words searched for.
  for (const std::string& line : plat::LogLines()) {
    EXPECT_EQ(line.find("ジョイント"), std::string::npos) << line;
    EXPECT_EQ(line.find("物理"), std::string::npos) << line;
  }
  EXPECT_EQ(DeleteModel(handle), 0);
}

TEST_F(InstancePhysicsTest, NoRigidBodiesNoWorld) {
  struct Case {
    int physics_mode;
    bool bodies;
  };
  // The first case has bodies in the file, but with mode 0 the base ends up with none. The second
  // keeps the mode but has no bodies or joints in the file. Either way no world is made.
  for (const Case c : {Case{0, true}, Case{2, false}}) {
    fixtures::PmdModelDesc desc = fixtures::SamplePmdModel();
    if (!c.bodies) {
      desc.bodies.clear();
      desc.joints.clear();
    }
    GlobalLoadSettings().physics_mode = c.physics_mode;
    const int handle = LoadModel(Write(desc, c.bodies ? "baked.pmd" : "none.pmd"));
    ASSERT_GE(handle, 0);
    MODEL* model = LookupModel(handle);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->base->rigid_bodies.empty());
    EXPECT_EQ(model->physics, nullptr) << c.physics_mode;
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

}  // namespace
