// The progress hook of a model load's motion bake: it hears every motion
// from 0 to 1 with rising fractions, and a non-zero answer stops the bake
// and the search with the cancel result.
#include "motion/bake_progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "readmodel/load_param.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/motion/motion_test_rig.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

std::vector<uint8_t> Motion(uint32_t last_frame) {
  fixtures::VmdMotionDesc d;
  fixtures::VmdBoneKeyDesc k;
  k.name = "arm";
  d.bone_keys.push_back(k);
  k.frame = last_frame;
  k.rotation = QUATERNION{0.0f, 0.7071f, 0.0f, 0.7071f};
  d.bone_keys.push_back(k);
  return fixtures::WriteVmd(d);
}

struct Report {
  int motion;
  int count;
  float fraction;
};

// Records every report; answers non-zero from the report stop_at on (-1:
// never).
struct Listener {
  std::vector<Report> reports;
  int stop_at = -1;
  static int Hear(void* user, int motion, int count, float fraction) {
    Listener& l = *static_cast<Listener*>(user);
    l.reports.push_back(Report{motion, count, fraction});
    return l.stop_at >= 0 && static_cast<int>(l.reports.size()) > l.stop_at ? 1 : 0;
  }
};

class BakeProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    param.directory = dir.path();
    param.file_name = "dancer";
    param.settings.progress = MODEL_LOAD_PROGRESS{Listener::Hear, &listener};
  }
  int SetCount() const { return rig.model.anim_sets.count; }

  TempFolder dir;
  MODEL_LOAD_PARAM param;
  MotionTestRig rig{{{"arm", -1}}};
  Listener listener;
};

// Both ways of finding motions: the numbered search (count unknown) and the
// --motion list (count known); the second motion loops (three passes).
TEST_F(BakeProgressTest, EachMotionRisesFromZeroToOne) {
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "search");
    MotionTestRig fresh{{{"arm", -1}}};
    listener = Listener{};
    const std::string first = dir.Write("dancer000.vmd", Motion(100));
    const std::string second = dir.Write("dancer001L.vmd", Motion(40));
    param.settings.motion_files.clear();
    if (listed) param.settings.motion_files = {first, second};
    ASSERT_EQ(FindAndBakeMotions(param, fresh.model, fresh.rig), 2);
    const int count = listed ? 2 : -1;
    size_t at = 0;
    for (int motion = 0; motion < 2; ++motion) {
      const size_t begin = at;
      while (at < listener.reports.size() && listener.reports[at].motion == motion) {
        EXPECT_EQ(listener.reports[at].count, count);
        if (at > begin) {
          EXPECT_GE(listener.reports[at].fraction, listener.reports[at - 1].fraction);
        }
        ++at;
      }
      // The start, chunks of the loop, and the end.
      ASSERT_GT(at - begin, 4u) << "motion " << motion;
      EXPECT_EQ(listener.reports[begin].fraction, 0.0f);
      EXPECT_EQ(listener.reports[at - 1].fraction, 1.0f);
      EXPECT_LT(listener.reports[at - 2].fraction, 1.0f);
    }
    EXPECT_EQ(at, listener.reports.size());
  }
  EXPECT_TRUE(plat::LogLines().empty());
}

// Stopped at the start of the first motion, inside the loop of the first,
// at the end of the first, and inside the second: the search ends with the
// cancel result, the hook hears nothing more, and nothing is logged.
TEST_F(BakeProgressTest, NonZeroAnswerStopsTheBakeAndTheSearch) {
  dir.Write("dancer000.vmd", Motion(100));
  dir.Write("dancer001.vmd", Motion(100));
  // Report numbers: 0 the start of motion 0, 5 inside its loop; motion 0
  // reports 0, 25 chunks and 1 (27 reports), so 26 is its end and 30 inside
  // motion 1.
  for (const int stop_at : {0, 5, 26, 30}) {
    SCOPED_TRACE(stop_at);
    MotionTestRig fresh{{{"arm", -1}}};
    listener = Listener{};
    listener.stop_at = stop_at;
    EXPECT_EQ(FindAndBakeMotions(param, fresh.model, fresh.rig), kLoadCancelled);
    EXPECT_EQ(listener.reports.size(), static_cast<size_t>(stop_at) + 1);
    EXPECT_EQ(listener.reports.back().motion, stop_at >= 27 ? 1 : 0);
    EXPECT_TRUE(plat::LogLines().empty());
  }
}

TEST_F(BakeProgressTest, NoHookBakesAsBefore) {
  dir.Write("dancer000.vmd", Motion(100));
  param.settings.progress = MODEL_LOAD_PROGRESS{};
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 1);
  EXPECT_EQ(SetCount(), 1);
  BAKE_PROGRESS none;
  EXPECT_FALSE(ReportBakeProgress(&none, 0.5f));
  EXPECT_FALSE(ReportBakeProgress(nullptr, 0.5f));
}

}  // namespace
