// The views following a dance's camera: the rig's eyes for a camera, the
// refusal of values that are not numbers, and the viewer playing a motion's
// own camera keys, a camera given on the command line or dropped, and the
// switch to the free camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/control_panel.h"
#include "app/dance_camera.h"
#include "app/dance_song.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "motion/camera_track.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/view3d.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

constexpr float kPi = 3.14159265f;

float Length(VECTOR3F v) { return std::sqrt(Dot(v, v)); }

CAMERA_SAMPLE Camera(VECTOR3F target, VECTOR3F rotation, float distance, float angle = 30.0f) {
  CAMERA_SAMPLE c;
  c.target = target;
  c.rotation = rotation;
  c.distance = distance;
  c.view_angle = angle;
  return c;
}

void ExpectNear(VECTOR3F a, VECTOR3F b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The camera stands where its keys say: distance in front of the look-at
// point (negative distance: on the -z side), turned by the y angle towards
// +x and raised by the x angle; without separation both eyes stand there.
TEST(FollowDanceCamera, TheCameraStandsWhereItsKeysSay) {
  struct Case {
    const char* what;
    CAMERA_SAMPLE camera;
    VECTOR3F eye;
  } cases[] = {
      {"straight", Camera({0, 10, 0}, {0, 0, 0}, -45), {0, 10, -45}},
      {"target moved", Camera({5, 12, 3}, {0, 0, 0}, -20), {5, 12, -17}},
      {"turned a quarter", Camera({0, 10, 0}, {0, kPi / 2, 0}, -45), {45, 10, 0}},
      {"from above", Camera({0, 10, 0}, {kPi / 2, 0, 0}, -30), {0, 40, 0}},
      {"rolled", Camera({0, 10, 0}, {0, 0, 0.7f}, -45), {0, 10, -45}},
      {"behind", Camera({0, 10, 0}, {0, 0, 0}, 45), {0, 10, 45}},
  };
  for (const Case& c : cases) {
    STEREO_RIG rig;
    ASSERT_EQ(FollowDanceCamera(rig, c.camera), 0) << c.what;
    ExpectNear(CentreStereoCamera(rig, 800, 900).eye, c.eye, 1e-3f, c.what);
    const EYE_PAIR flat{0.0f, 30.0f};
    ExpectNear(ComputeEyeView(rig, flat, kLeftHalf, 800, 900).eye, c.eye, 1e-3f, c.what);
    ExpectNear(ComputeEyeView(rig, flat, kRightHalf, 800, 900).eye, c.eye, 1e-3f, c.what);
    EXPECT_EQ(rig.target.x, c.camera.target.x) << c.what;
    EXPECT_NEAR(rig.fov_y, 30.0f * kPi / 180.0f, 1e-6f) << c.what;
  }
}

// The eyes stand side by side on the camera's right direction, half the
// separation to either side, and look the same way: the line between them
// has no part along the camera's up direction (no vertical disparity, also
// when the camera rolls or looks down) nor along its view. Their pictures
// move apart so that the screen plane meets.
TEST(FollowDanceCamera, EyesStandSideBySideAroundTheCamera) {
  const CAMERA_SAMPLE cameras[] = {Camera({0, 10, 0}, {0, 0, 0}, -45),
                                   Camera({3, 8, -2}, {0.4f, -1.1f, 0.3f}, -25),
                                   Camera({0, 10, 0}, {1.4f, 2.0f, -0.5f}, -60)};
  const EYE_PAIR eyes{3.0f, 40.0f};
  for (const CAMERA_SAMPLE& cam : cameras) {
    for (int method : {0, 1}) {
      STEREO_RIG rig;
      rig.method = method;
      ASSERT_EQ(FollowDanceCamera(rig, cam), 0);
      const STEREO_CAMERA centre = CentreStereoCamera(rig, 800, 900);
      const EYE_VIEW left = ComputeEyeView(rig, eyes, kLeftHalf, 800, 900);
      const EYE_VIEW right = ComputeEyeView(rig, eyes, kRightHalf, 800, 900);
      const VECTOR3F between = Sub(left.eye, right.eye);
      EXPECT_NEAR(Length(between), 3.0f, 1e-3f);
      ExpectNear(Scale(Add(left.eye, right.eye), 0.5f), centre.eye, 1e-3f, "midway");
      EXPECT_NEAR(Dot(between, StereoRigUp(rig)), 0.0f, 1e-3f);
      EXPECT_NEAR(Dot(between, centre.forward), 0.0f, 1e-3f);
      ExpectNear(Sub(left.target, left.eye), Sub(right.target, right.eye), 1e-3f, "parallel");
      // Cross-eyed viewing puts the right eye's view in the left half: the
      // left half's eye is then on the camera's right, its picture moved
      // right.
      EXPECT_EQ(Dot(between, centre.right) > 0.0f, method == 0) << method;
      EXPECT_EQ(left.centre_shift > 0.0f, method == 0) << method;
      EXPECT_NEAR(left.centre_shift, -right.centre_shift, 1e-4f);
    }
  }
}

TEST(FollowDanceCamera, RefusesValuesThatAreNotNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const CAMERA_SAMPLE bad[] = {Camera({nan, 10, 0}, {0, 0, 0}, -45),
                               Camera({0, 10, 0}, {0, inf, 0}, -45),
                               Camera({0, 10, 0}, {0, 0, 0}, nan),
                               // Finite values whose eye is not: far beyond any float.
                               Camera({3e38f, 0, 0}, {0, kPi / 2, 0}, -3e38f)};
  for (const CAMERA_SAMPLE& c : bad) {
    STEREO_RIG rig;
    EXPECT_EQ(FollowDanceCamera(rig, c), -1);
    EXPECT_EQ(rig.follows_dance, 0);
    EXPECT_EQ(rig.distance, 20.0f);
    ExpectNear(CentreStereoCamera(rig, 800, 900).eye, {0, 10, -20}, 1e-4f, "free rig");
  }
  // A view angle out of range is held to what a projection can show.
  STEREO_RIG rig;
  ASSERT_EQ(FollowDanceCamera(rig, Camera({0, 10, 0}, {0, 0, 0}, -45, 4e9f)), 0);
  EXPECT_LT(rig.fov_y, kPi);
  ASSERT_EQ(FollowDanceCamera(rig, Camera({0, 10, 0}, {0, 0, 0}, -45, 0.0f)), 0);
  EXPECT_GT(rig.fov_y, 0.0f);
}

// A camera with linear keys: at frame 0 the look-at point (0, 10, 0) seen
// from 40 in front, at frame 30 the point (6, 13, 0) seen from 20 in front
// and turned a quarter to +x.
fixtures::VmdMotionDesc CameraMotion() {
  fixtures::VmdMotionDesc d;
  fixtures::VmdCameraKeyDesc a, b;
  a.frame = 0;
  a.position = {0, 10, 0};
  a.distance = -40;
  b.frame = 30;
  b.position = {6, 13, 0};
  b.rotation = {0, kPi / 2, 0};
  b.distance = -20;
  b.view_angle = 50;
  d.camera_keys = {a, b};
  return d;
}

// The expected eye (no separation) of CameraMotion at frame f.
VECTOR3F CameraMotionEye(float f) {
  const float t = f / 30.0f;
  const float yaw = t * kPi / 2, d = 40.0f - 20.0f * t;
  return VECTOR3F{6 * t + d * std::sin(yaw), 10 + 3 * t, -d * std::cos(yaw)};
}

class DanceCameraViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    plat::SetLanguage(plat::kEnglish);
    options_.headless = true;
    options_.model_path = FindDemoModel();
    ASSERT_FALSE(options_.model_path.empty());
    options_.has_depth = true;
    options_.depth_budget = 0.0f;
    motion_ = folder_.Write("camera.vmd", fixtures::WriteVmd(CameraMotion()));
  }
  void TearDown() override {
    StopDanceSong();
    plat::PlatformShutdown();
    plat::LogSetEcho(true);
  }
  void Frame() {
    ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options_, Viewer(), Rig());
  }
  VECTOR3F ShownEye(float time) {
    return CentreStereoCamera(ShownStereoRig(Viewer(), Rig(), time), 800, 900).eye;
  }

  TempFolder folder_;
  VIEWER_OPTIONS options_;
  std::string motion_;
};

// The motion's own camera keys (baked into its camera frame) move the views.
TEST_F(DanceCameraViewer, TheMotionsOwnCameraMovesTheViews) {
  options_.motion_files = {motion_};
  options_.hold_time = true;
  options_.time_frames = 15.0f;
  ASSERT_EQ(ViewerStartUp(options_), 0);
  ASSERT_TRUE(HasDanceCamera(Viewer()));
  for (float f : {0.0f, 10.0f, 15.0f, 22.5f, 30.0f}) {
    ExpectNear(ShownEye(f), CameraMotionEye(f), 2e-3f, "frame " + std::to_string(f));
  }
  // The frame draws with it: the platform's camera is the right half's eye.
  Frame();
  ExpectNear(plat::GetCameraPosition(), CameraMotionEye(15.0f), 2e-3f, "drawn");
  // C switches to the free camera, whose keys work again; C again back.
  Viewer().keys[0x2E] = 1;
  UpdateDanceCameraKey(Viewer().keys);
  UpdateDanceCameraKey(Viewer().keys);  // held: one switch
  EXPECT_FALSE(ShowsDanceCamera(Viewer()));
  ExpectNear(ShownEye(15.0f), {0, 10, -20}, 1e-4f, "free");
  Viewer().keys[0x2E] = 0;
  UpdateDanceCameraKey(Viewer().keys);
  Viewer().keys[0x2E] = 1;
  UpdateDanceCameraKey(Viewer().keys);
  EXPECT_TRUE(ShowsDanceCamera(Viewer()));
}

// A camera-only motion given with --camera is read for its camera alone
// and followed over the model's own motion; one without camera keys says so
// and leaves the camera.
TEST_F(DanceCameraViewer, AGivenCameraIsFollowed) {
  options_.camera_file = motion_;
  ASSERT_EQ(ViewerStartUp(options_), 0);
  ASSERT_TRUE(HasDanceCamera(Viewer()));
  ExpectNear(ShownEye(30.0f), CameraMotionEye(30.0f), 2e-3f, "given");
  plat::LogClear();
  fixtures::VmdMotionDesc bones = fixtures::SampleVmdMotion();
  bones.camera_keys.clear();
  const std::string dance = folder_.Write("dance.vmd", fixtures::WriteVmd(bones));
  EXPECT_EQ(LoadDanceCamera(dance), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("holds no camera keys"), std::string::npos);
  ExpectNear(ShownEye(30.0f), CameraMotionEye(30.0f), 2e-3f, "kept");
  EXPECT_EQ(LoadDanceCamera(folder_.path() + "/missing.vmd"), -1);
}

// The panel's camera button, in the right column's Esc row, switches as C
// does, in both layouts and languages.
TEST_F(DanceCameraViewer, ThePanelButtonSwitchesTheCamera) {
  options_.camera_file = motion_;
  options_.panel = true;
  struct Case {
    const char* screen;
    int width, height, x, y;
    plat::Language language;
  } cases[] = {{"1600x900", 1600, 900, 1065, 657, plat::kEnglish},
               {"1280x720", 1280, 720, 855, 508, plat::kJapanese},
               {"1600x900", 1600, 900, 1065, 657, plat::kJapanese},
               {"1280x720", 1280, 720, 855, 508, plat::kEnglish}};
  for (const Case& c : cases) {
    plat::SetLanguage(c.language);
    options_.screen_width = c.width;
    options_.screen_height = c.height;
    ASSERT_EQ(ViewerStartUp(options_), 0) << c.screen;
    ASSERT_TRUE(ShowsDanceCamera(Viewer())) << c.screen;
    VIEWER_STATE& v = Viewer();
    v.mouse_x = c.x;
    v.mouse_y = c.y;
    v.left_held = 1;
    RunControlPanel(v, Rig());
    EXPECT_FALSE(ShowsDanceCamera(v)) << c.screen << " " << c.language;
    RunControlPanel(v, Rig());  // still held: no second switch
    EXPECT_FALSE(ShowsDanceCamera(v)) << c.screen;
    v.left_held = 0;
    RunControlPanel(v, Rig());
    v.left_held = 1;
    RunControlPanel(v, Rig());
    EXPECT_TRUE(ShowsDanceCamera(v)) << c.screen;
    // Beside the button nothing happens.
    v.left_held = 0;
    RunControlPanel(v, Rig());
    v.mouse_x = c.x - 100;
    v.left_held = 1;
    RunControlPanel(v, Rig());
    EXPECT_TRUE(ShowsDanceCamera(v)) << c.screen;
    plat::PlatformShutdown();
  }
  plat::SetLanguage(plat::kEnglish);
}

// Dropped on the window, a camera-only motion becomes the camera (the model
// stays) and a song the song.
TEST_F(DanceCameraViewer, ADroppedCameraOnlyMotionBecomesTheCamera) {
  ASSERT_EQ(ViewerStartUp(options_), 0);
  const int model = Viewer().model;
  ASSERT_NE(model, -1);
  plat::NoteDroppedFile(motion_);
  Frame();
  EXPECT_EQ(Viewer().model, model);
  EXPECT_EQ(DanceCamera().given_path, motion_);
  ExpectNear(ShownEye(0.0f), CameraMotionEye(0.0f), 2e-3f, "dropped");
}

}  // namespace
