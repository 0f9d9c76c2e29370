// Several models in one running viewer (headless): partners that play
// their own motions at the lead's time, a prop without motions, places on
// the floor, the scene's limit, a model that fails among others, the lead
// taken out, a model dropped with Shift, and the panel's model list.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/load_progress.h"
#include "app/scene_file.h"
#include "app/scene_models.h"
#include "app/scene_open.h"
#include "app/scene_panel.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "math/matrix34.h"
#include "runtime/frame_positions.h"
#include "runtime/instance_records.h"
#include "runtime/model_system.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeyLeftShift = 0x2A;

// A dance of the centre bone (the demo model's "センター"), rising by height up to its last frame.
std::vector<uint8_t> Dance(uint32_t last_frame, float height) {
  fixtures::VmdMotionDesc d;
  fixtures::VmdBoneKeyDesc k;
  k.name = plat::Utf8ToCp932("センター");
  d.bone_keys.push_back(k);
  k.frame = last_frame;
  k.translation = VECTOR3F{0.0f, height, 0.0f};
  d.bone_keys.push_back(k);
  return fixtures::WriteVmd(d);
}

std::string g_dialog_answer;
int AnswerTheDialog(const plat::FILE_DIALOG_REQUEST&, std::string& path) {
  path = g_dialog_answer;
  return path.empty() ? 0 : 1;
}

// The demo model without its dance in a folder of its own, with two dances
// that are not named as its numbered motions: given no motion, it stands.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::SetLanguage(plat::kEnglish);
    const std::string demo = FindDemoModel();
    ASSERT_FALSE(demo.empty()) << "the demo model was not built";
    for (const auto& e : fs::directory_iterator(fs::path(demo).parent_path())) {
      if (e.path().extension() != ".vmd")
        fs::copy(e.path(), fs::path(folder_.path()) / e.path().filename());
    }
    model_ = folder_.path() + "/demo.pmx";
    dance_a_ = folder_.Write("a.vmd", Dance(60, 1.0f));
    dance_b_ = folder_.Write("b.vmd", Dance(90, 3.0f));
    options_.headless = true;
  }
  void TearDown() override {
    plat::ClearInjectedInput();
    std::vector<std::string> left;
    while (plat::TakeDroppedFiles(left)) {
    }
    plat::SetFileDialogOverride(nullptr);
    if (started_) plat::PlatformShutdown();
  }
  void Start() {
    ASSERT_EQ(ViewerStartUp(options_), 0);
    started_ = true;
  }
  // A duet and a prop: the lead dances a, a partner dances b turned and
  // moved, the prop stands elsewhere.
  void StartDuetAndProp() {
    options_.model_path = model_;
    options_.motion_files = {dance_a_};
    options_.more_models = {SCENE_MODEL{model_, {dance_b_}, SCENE_PLACE{10.0f, 0.0f, 90.0f}},
                            SCENE_MODEL{model_, {}, SCENE_PLACE{-10.0f, 5.0f, 0.0f}}};
    Start();
  }
  void Frame(int x = 0, int y = 0, int buttons = 0) {
    plat::InjectMouse(x, y, buttons);
    ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options_, Viewer(), Rig());
  }
  void Click(int x, int y) {
    Frame(x, y, plat::kMouseLeft);
    Frame(x, y, 0);
  }
  bool Logged(const std::string& part) {
    for (const std::string& line : plat::LogLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  TempFolder folder_;
  std::string model_, dance_a_, dance_b_;
  VIEWER_OPTIONS options_;
  bool started_ = false;
};

std::vector<BONE_POSITION> Bones(int model) {
  std::vector<BONE_POSITION> bones;
  EXPECT_EQ(GetBonePositions(model, bones), 0);
  return bones;
}

TEST_F(SceneTest, PartnersPlayTheirOwnMotionsAtTheLeadsTimeAndAPropStandsStill) {
  StartDuetAndProp();
  VIEWER_STATE& v = Viewer();
  ASSERT_EQ(SceneModels(v).size(), 3u);
  EXPECT_EQ(v.scene_model_failed, 0);
  EXPECT_GE(v.partners[0].attach_index, 0);
  EXPECT_EQ(v.partners[1].attach_index, -1) << "the prop has no motion";
  EXPECT_FLOAT_EQ(v.total_time, 90.0f) << "the clock runs for the longest dance";
  ASSERT_EQ(WaitForMotionWithProgress(v.model, 0, -1.0f), 0);
  ASSERT_EQ(WaitForPartnerMotions(v, -1.0f), 0);
  Frame();
  SetSceneTime(v, 45.0f);
  // Bone positions are in each model's own units: the prop stands in its
  // rest pose; the centre of each dancer rises with its own dance.
  const int rest = LoadModel(model_);
  ASSERT_GE(rest, 0);
  const std::vector<BONE_POSITION> at_rest = Bones(rest);
  const std::vector<BONE_POSITION> prop = Bones(v.partners[1].model);
  ASSERT_EQ(prop.size(), at_rest.size());
  for (size_t i = 0; i < prop.size(); ++i) {
    // (through the place and back: the last digits may differ)
    EXPECT_NEAR(prop[i].position.x, at_rest[i].position.x, 1e-4f) << i;
    EXPECT_NEAR(prop[i].position.y, at_rest[i].position.y, 1e-4f) << i;
    EXPECT_NEAR(prop[i].position.z, at_rest[i].position.z, 1e-4f) << i;
  }
  const std::vector<BONE_POSITION> lead = Bones(v.model);
  const std::vector<BONE_POSITION> partner = Bones(v.partners[0].model);
  size_t centre = 0;
  while (centre < at_rest.size() && plat::Cp932ToUtf8(at_rest[centre].name) != "センター") ++centre;
  ASSERT_LT(centre, at_rest.size());
  EXPECT_NEAR(lead[centre].position.y - at_rest[centre].position.y, 0.75f, 1e-3f) << "a at 45/60";
  EXPECT_NEAR(partner[centre].position.y - at_rest[centre].position.y, 1.5f, 1e-3f) << "b at 45/90";
  // Each stands at its place: moved on the floor, and turned by 90 degrees
  // about +y (x goes to -z).
  const MATRIX34& placed = LookupModel(v.partners[0].model)->model_matrix;
  const VECTOR3F x_axis = TransformPoint34(placed, VECTOR3F{1.0f, 0.0f, 0.0f});
  EXPECT_NEAR(x_axis.x, 10.0f, 1e-5f);
  EXPECT_NEAR(x_axis.y, 0.0f, 1e-5f);
  EXPECT_NEAR(x_axis.z, -1.0f, 1e-5f);
  const MATRIX34& prop_placed = LookupModel(v.partners[1].model)->model_matrix;
  const VECTOR3F prop_origin = TransformPoint34(prop_placed, VECTOR3F{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(prop_origin.x, -10.0f);
  EXPECT_EQ(prop_origin.z, 5.0f);
  DeleteModel(rest);
}

// A stage that leads dancers: the scene plays (the clock runs for the
// dance, no "no motion" note), though the lead itself stands.
TEST_F(SceneTest, AStageLeadingDancersPlaysTheirDance) {
  options_.model_path = model_;
  options_.more_models = {SCENE_MODEL{model_, {dance_b_}, {}}};
  Start();
  Frame();
  EXPECT_EQ(Viewer().attach_index, -1);
  EXPECT_FLOAT_EQ(Viewer().total_time, 90.0f);
  EXPECT_EQ(Viewer().no_motion, 0);
}

TEST_F(SceneTest, TakingTheLeadOutLetsTheNextModelLead) {
  StartDuetAndProp();
  VIEWER_STATE& v = Viewer();
  const int lead = v.model;
  const int next = v.partners[0].model;
  RemoveSceneModel(v, 0);
  EXPECT_EQ(LookupModel(lead), nullptr);
  EXPECT_EQ(v.model, next);
  EXPECT_EQ(v.motion_files, std::vector<std::string>{dance_b_});
  EXPECT_EQ(v.place, (SCENE_PLACE{10.0f, 0.0f, 90.0f}));
  EXPECT_EQ(v.partners.size(), 1u);
  EXPECT_GE(v.attach_index, 0);
  EXPECT_FLOAT_EQ(v.total_time, 90.0f);
  // A partner out: the clock's length follows the ones left.
  RemoveSceneModel(v, 1);
  EXPECT_TRUE(v.partners.empty());
  Frame();
}

TEST_F(SceneTest, ASceneHoldsSixteenModelsAndSaysSoForMore) {
  options_.model_path = model_;
  options_.more_models.assign(kMaxSceneModels, SCENE_MODEL{model_, {}, {}});
  Start();
  VIEWER_STATE& v = Viewer();
  EXPECT_EQ(static_cast<int>(SceneModels(v).size()), kMaxSceneModels);
  EXPECT_EQ(v.scene_model_failed, 1);
  EXPECT_TRUE(Logged("at most 16 models"));
  EXPECT_EQ(AddSceneModel(v, SCENE_MODEL{model_, {}, {}}), -1);
  Frame();
}

TEST_F(SceneTest, AModelThatFailsAmongSeveralIsLeftOutWithItsLine) {
  const std::string missing = folder_.path() + "/missing.pmx";
  // The first model fails: the next one leads.
  options_.model_path = missing;
  options_.more_models = {SCENE_MODEL{model_, {dance_b_}, {}}, SCENE_MODEL{model_, {}, {}}};
  Start();
  VIEWER_STATE& v = Viewer();
  EXPECT_EQ(v.scene_model_failed, 1);
  EXPECT_TRUE(Logged("missing.pmx"));
  ASSERT_GE(v.model, 0);
  EXPECT_EQ(v.motion_files, std::vector<std::string>{dance_b_});
  EXPECT_EQ(v.partners.size(), 1u);
  Frame();
}

TEST_F(SceneTest, AModelDroppedWithShiftJoinsTheSceneAndWithoutItReplacesIt) {
  options_.model_path = model_;
  Start();
  auto drop = [&](const std::vector<std::string>& paths) {
    plat::NoteDropBegin();
    for (const std::string& p : paths) plat::NoteDroppedFile(p);
    plat::NoteDropComplete();
    Frame();
  };
  plat::InjectKey(kKeyLeftShift, 1);
  drop({model_, dance_b_});
  plat::InjectKey(kKeyLeftShift, 0);
  VIEWER_STATE& v = Viewer();
  ASSERT_EQ(v.partners.size(), 1u);
  EXPECT_EQ(v.partners[0].file.motion_files, std::vector<std::string>{dance_b_});
  EXPECT_GE(v.partners[0].attach_index, 0);
  const int partner = v.partners[0].model;
  drop({model_});
  EXPECT_TRUE(v.partners.empty());
  EXPECT_EQ(LookupModel(partner), nullptr) << "the replaced scene is freed";
}

// The list in the top left corner of the large layout: rows 34 pixels
// apart from y = 22, each 28 high; the buttons' row after the models ("Add
// model" centred near x = 80, "Remove" 205, "Save scene" 330), then the
// place line, then its six buttons (62 pixels apart from x = 50).
constexpr int kRowTop = 22, kRowStep = 34, kRowHeight = 28;
int RowCentre(int row) { return kRowTop + row * kRowStep + kRowHeight / 2; }

TEST_F(SceneTest, ThePanelsListAddsPlacesAndRemovesModels) {
  options_.model_path = model_;
  options_.panel = true;
  options_.screen_width = 1600;
  options_.screen_height = 900;
  Start();
  VIEWER_STATE& v = Viewer();
  plat::SetFileDialogOverride(AnswerTheDialog);
  g_dialog_answer = model_;
  Click(80, RowCentre(2));  // "Add model"
  ASSERT_EQ(v.partners.size(), 1u);
  EXPECT_EQ(ScenePanel().chosen, 1) << "the added model is chosen";
  // The place buttons (x-, x+, z-, z+, turn-, turn+) act on the chosen model.
  const int place_row = RowCentre(2 + 3);
  Click(50 + 62 * 1, place_row);
  Click(50 + 62 * 1, place_row);
  Click(50 + 62 * 2, place_row);
  Click(50 + 62 * 5, place_row);
  EXPECT_EQ(v.partners[0].file.place, (SCENE_PLACE{2 * kPlaceStep, -kPlaceStep, kTurnStep}));
  EXPECT_EQ(v.place, SCENE_PLACE{}) << "the lead stays";
  // Choosing the lead and removing it: the added model leads.
  const int added = v.partners[0].model;
  Click(200, RowCentre(1));
  EXPECT_EQ(ScenePanel().chosen, 0);
  Click(205, RowCentre(3));  // "Remove"
  EXPECT_EQ(v.model, added);
  EXPECT_TRUE(v.partners.empty());
  // The last model stays.
  Click(205, RowCentre(2));
  EXPECT_EQ(v.model, added);
  Frame(100, RowCentre(1));
  EXPECT_TRUE(OverSceneList(v)) << "a drop here joins the scene";
}

// The panel's "Save scene" writes what is on screen; opening the file gives
// the same scene, and a viewer started on it shows it again.
TEST_F(SceneTest, ASavedSceneOpensAsTheSameScene) {
  StartDuetAndProp();
  options_.panel = true;
  VIEWER_STATE& v = Viewer();
  Rig().depth_budget = 3.5f;
  Rig().method = 1;
  v.panel_shown = 1;
  plat::SetFileDialogOverride(AnswerTheDialog);
  g_dialog_answer = folder_.path() + "/saved/duet";  // the ending is added
  fs::create_directories(folder_.path() + "/saved");
  Click(330, RowCentre(3 + 1));  // "Save scene", the buttons' row after three models
  const std::string saved = folder_.path() + "/saved/duet.tandoria";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(v.scene_path, saved);
  SCENE_FILE read;
  ASSERT_EQ(ReadSceneFile(saved, read), 0);
  const SCENE_FILE shown = CurrentSceneFile(v, Rig());
  EXPECT_EQ(read, shown);
  ASSERT_EQ(read.models.size(), 3u);
  EXPECT_EQ(read.models[1].place, (SCENE_PLACE{10.0f, 0.0f, 90.0f}));
  EXPECT_EQ(read.models[1].motion_files, std::vector<std::string>{dance_b_});
  EXPECT_TRUE(read.models[2].motion_files.empty());
  EXPECT_FLOAT_EQ(read.depth_budget, 3.5f);
  EXPECT_EQ(read.method, 1);
  // The paths are written relative to the scene file.
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(saved, bytes), 0);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("model ../demo.pmx"), std::string::npos) << text;
  // A viewer started on the file shows the same scene.
  plat::PlatformShutdown();
  started_ = false;
  VIEWER_OPTIONS opened;
  opened.headless = true;
  opened.model_path = saved;
  options_ = opened;
  Start();
  std::vector<SCENE_MODEL> again = SceneModelFiles(Viewer());
  for (SCENE_MODEL& m : again) m.path = plat::FullPath(m.path);
  EXPECT_EQ(again, read.models);
  EXPECT_FLOAT_EQ(Rig().depth_budget, 3.5f);
  EXPECT_EQ(Rig().method, 1);
  // Dropped on the window, the file replaces the scene there.
  RemoveSceneModel(Viewer(), 2);
  RemoveSceneModel(Viewer(), 1);
  Rig().method = 0;
  plat::NoteDropBegin();
  plat::NoteDroppedFile(saved);
  plat::NoteDropComplete();
  Frame();
  again = SceneModelFiles(Viewer());
  for (SCENE_MODEL& m : again) m.path = plat::FullPath(m.path);
  EXPECT_EQ(again, read.models);
  EXPECT_EQ(Rig().method, 1);
}

}  // namespace
