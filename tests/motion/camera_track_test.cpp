// A dance's camera read from its keys: sampled per frame, guarded against
// values that are not numbers, played between frames, and a camera-only
// motion read (or baked) for its camera alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "motion/camera_track.h"
#include "platform/log.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdCameraKeyDesc;
using fixtures::VmdMotionDesc;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

VmdCameraKeyDesc Key(uint32_t frame, VECTOR3F target, VECTOR3F rotation, float distance,
                     uint32_t angle = 30) {
  VmdCameraKeyDesc k;
  k.frame = frame;
  k.position = target;
  k.rotation = rotation;
  k.distance = distance;
  k.view_angle = angle;
  return k;
}

CAMERA_TRACK ReadTrack(const VmdMotionDesc& desc) {
  const std::vector<uint8_t> image = fixtures::WriteVmd(desc);
  CAMERA_TRACK track;
  EXPECT_EQ(ReadCameraMotion(image.data(), image.size(), track), 0);
  return track;
}

TEST(CameraTrackTest, SamplesEveryFrameThroughLinearKeys) {
  VmdMotionDesc desc;
  desc.camera_keys = {Key(10, {0, 10, 0}, {0, 0, 0}, -40, 30),
                      Key(20, {10, 20, -10}, {0.5f, 1.0f, 0}, -20, 50)};
  const CAMERA_TRACK track = ReadTrack(desc);
  EXPECT_EQ(track.first_frame, 10u);
  ASSERT_EQ(track.samples.size(), 11u);
  EXPECT_EQ(track.last_frame(), 20u);
  const CAMERA_SAMPLE& mid = track.samples[5];
  EXPECT_NEAR(mid.target.x, 5.0f, 1e-5);
  EXPECT_NEAR(mid.target.y, 15.0f, 1e-5);
  EXPECT_NEAR(mid.target.z, -5.0f, 1e-5);
  EXPECT_NEAR(mid.rotation.y, 0.5f, 1e-5);
  EXPECT_NEAR(mid.distance, -30.0f, 1e-5);
  EXPECT_NEAR(mid.view_angle, 40.0f, 1e-5);
  EXPECT_NEAR(track.samples[10].distance, -20.0f, 1e-6);
}

// Damaged copies of real camera files hold keys that are not numbers: such
// a sample keeps the one before it, the first the rest camera.
TEST(CameraTrackTest, KeysThatAreNotNumbersKeepThePreviousSampleOrTheRest) {
  struct Case {
    const char* what;
    VmdCameraKeyDesc bad;
  } cases[] = {
      {"target NaN", Key(10, {kNaN, 0, 0}, {0, 0, 0}, -30)},
      {"rotation infinite", Key(10, {0, 0, 0}, {0, kInf, 0}, -30)},
      {"distance NaN", Key(10, {0, 0, 0}, {0, 0, 0}, kNaN)},
      // Finite but overflowing when the difference is taken.
      {"target overflow", Key(10, {3e38f, 0, 0}, {0, 0, 0}, -30)},
  };
  for (const Case& c : cases) {
    VmdMotionDesc desc;
    desc.camera_keys = {Key(0, {-3e38f, 1, 2}, {0.1f, 0.2f, 0.3f}, -25), c.bad};
    const CAMERA_TRACK track = ReadTrack(desc);
    ASSERT_EQ(track.samples.size(), 11u) << c.what;
    for (const CAMERA_SAMPLE& s : track.samples) {
      ASSERT_TRUE(IsFiniteCameraSample(s)) << c.what;
    }
    // Frame 0 is the first key itself; every later damaged sample holds it.
    EXPECT_EQ(track.samples[0].distance, -25.0f) << c.what;
    EXPECT_EQ(track.samples[5].rotation.z, 0.3f) << c.what;
  }
  // A damaged first key: the rest camera.
  VmdMotionDesc desc;
  desc.camera_keys = {Key(0, {kNaN, 0, 0}, {0, 0, 0}, -30)};
  const CAMERA_TRACK track = ReadTrack(desc);
  ASSERT_EQ(track.samples.size(), 1u);
  EXPECT_EQ(track.samples[0].target.y, RestCameraSample().target.y);
  EXPECT_EQ(track.samples[0].distance, RestCameraSample().distance);
}

TEST(CameraTrackTest, PlaysBetweenFramesAndHoldsAcrossACut) {
  VmdMotionDesc desc;
  // A slow move from 0 to 10, then a cut (keys one frame apart) to a far
  // view.
  desc.camera_keys = {Key(0, {0, 10, 0}, {0, 0, 0}, -40), Key(10, {1, 10, 0}, {0, 0.1f, 0}, -40),
                      Key(11, {20, 5, 0}, {0.3f, 2.0f, 0}, -80)};
  const CAMERA_TRACK track = ReadTrack(desc);
  ASSERT_EQ(track.samples.size(), 12u);
  EXPECT_NEAR(CameraTrackAt(track, 2.5f).target.x, 0.25f, 1e-5);
  EXPECT_NEAR(CameraTrackAt(track, 2.5f).rotation.y, 0.025f, 1e-5);
  // Across the cut the earlier frame holds until the next.
  EXPECT_EQ(CameraTrackAt(track, 10.5f).target.x, 1.0f);
  EXPECT_EQ(CameraTrackAt(track, 11.0f).target.x, 20.0f);
  // Before the first frame and after the last.
  EXPECT_EQ(CameraTrackAt(track, -5.0f).target.x, 0.0f);
  EXPECT_EQ(CameraTrackAt(track, 500.0f).distance, -80.0f);
  EXPECT_EQ(CameraTrackAt(track, kNaN).target.x, 0.0f);
  EXPECT_EQ(CameraTrackAt(CAMERA_TRACK{}, 3.0f).distance, RestCameraSample().distance);
}

// Shot changes: a jump beyond a one-frame move, and a small jump that the
// steps around it do not explain (keys one frame apart), are cuts; a steady
// move, an eased start and a held camera are not.
TEST(CameraTrackTest, CutsAreJumpsThatNoEasingExplains) {
  VmdMotionDesc desc;
  desc.camera_keys = {Key(0, {0, 10, 0}, {0, 0, 0}, -40),
                      Key(20, {2, 10, 0}, {0, 0.2f, 0}, -40),      // a steady move
                      Key(21, {3.5f, 10, 0}, {0, 0.35f, 0}, -40),  // a small jump
                      Key(40, {3.5f, 10, 0}, {0, 0.35f, 0}, -40),  // held
                      Key(41, {30, 4, 0}, {0.5f, 2.0f, 0}, -90)};  // a large jump
  const CAMERA_TRACK track = ReadTrack(desc);
  struct Case {
    float from, to;
    bool cut;
  } cases[] = {{0.0f, 19.5f, false},  {19.5f, 20.0f, false}, {20.0f, 21.0f, true},
               {20.5f, 20.9f, false}, {21.0f, 40.0f, false}, {40.0f, 41.0f, true},
               {35.0f, 45.0f, true},  {41.0f, 60.0f, false}, {21.0f, 20.0f, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CameraTrackCutsBetween(track, c.from, c.to), c.cut) << c.from << " to " << c.to;
  }
  EXPECT_FALSE(CameraTrackCutsBetween(CAMERA_TRACK{}, 0.0f, 10.0f));
}

TEST(CameraTrackTest, ReadingRefusesWhatHoldsNoCamera) {
  plat::LogSetEcho(false);
  CAMERA_TRACK track;
  const std::vector<uint8_t> dance = fixtures::WriteVmd([] {
    VmdMotionDesc d = fixtures::SampleVmdMotion();
    d.camera_keys.clear();
    return d;
  }());
  plat::LogClear();
  EXPECT_EQ(ReadCameraMotion(dance.data(), dance.size(), track), -1);
  EXPECT_TRUE(plat::LogLines().empty());  // the caller says what it wanted
  const std::vector<uint8_t> junk(100, 'x');
  EXPECT_EQ(ReadCameraMotion(junk.data(), junk.size(), track), -1);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  // Two keys four billion frames apart are refused, not allocated.
  VmdMotionDesc far;
  far.camera_keys = {Key(0, {0, 0, 0}, {0, 0, 0}, -30),
                     Key(4000000000u, {0, 0, 0}, {0, 0, 0}, -30)};
  const std::vector<uint8_t> image = fixtures::WriteVmd(far);
  EXPECT_EQ(ReadCameraMotion(image.data(), image.size(), track), -1);
  EXPECT_TRUE(track.samples.empty());
}

TEST(CameraTrackTest, CameraOnlyMotions) {
  VmdMotionDesc camera;
  camera.camera_keys = {Key(0, {0, 10, 0}, {0, 0, 0}, -40)};
  VmdMotionDesc with_morphs = camera;
  with_morphs.morph_keys = {{"a", 0, 1.0f}};
  VmdMotionDesc dance = fixtures::SampleVmdMotion();  // bones, a morph, two camera keys
  VmdMotionDesc bones_only = dance;
  bones_only.camera_keys.clear();
  VmdMotionDesc short_file = camera;
  short_file.end_after = fixtures::VmdEnd::kMorphs;  // no camera section
  struct Case {
    const char* what;
    VmdMotionDesc desc;
    bool camera_only;
  } cases[] = {{"camera", camera, true},
               {"camera and morphs", with_morphs, true},
               {"dance", dance, false},
               {"bones only", bones_only, false},
               {"no camera count", short_file, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> image = fixtures::WriteVmd(c.desc);
    EXPECT_EQ(IsCameraOnlyMotion(image.data(), image.size()), c.camera_only) << c.what;
  }
  // A morph count larger than the file is no camera file.
  VmdMotionDesc lying = camera;
  lying.morph_count_override = 1000;
  const std::vector<uint8_t> image = fixtures::WriteVmd(lying);
  EXPECT_FALSE(IsCameraOnlyMotion(image.data(), image.size()));
  EXPECT_FALSE(IsCameraOnlyMotion(image.data(), 40));
}

}  // namespace
