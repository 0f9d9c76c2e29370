/*
 * Tests the stereo rig two ways: holding keys through UpdateStereoRigFromKeys, where each call is
 * one frame that nudges pitch, yaw or distance until a limit, and ComputeEyeView, which turns a
 * rig and an eye pair into one eye's camera and picture shift for a screen half. The expected
 * numbers start from a default rig with yaw and pitch at 0, distance 20 and the target 10 up.
 */
#include "app/stereo_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kQ = 0x10, kW = 0x11, kE = 0x12, kA = 0x1E, kS = 0x1F, kD = 0x20;

// Holds one key for n frames and returns how many frames changed the value.
int HoldKey(STEREO_RIG& rig, int key, int frames, float STEREO_RIG::*field) {
  // Only the held key is down; every other entry of the zeroed 256-entry array reads as up.
  char keys[256] = {};
  keys[key] = 1;
  int changes = 0;
  for (int i = 0; i < frames; ++i) {
    const float before = rig.*field;
    UpdateStereoRigFromKeys(rig, keys);
    // A frame at a limit leaves the value as it was and is not counted, so the count stops at the
    // limit although 1000 frames run.
    if (rig.*field != before) ++changes;
  }
  return changes;
}

// The ends fit fixed steps: pitch moves 0.05 a frame from 0 (27 × 0.05 = 1.35), distance 0.1 from
// 20, down to 5 after 150 frames and up to 50.1 after 301.
TEST(StereoRigKeys, LimitsStopAfterTheDocumentedStepCounts) {
  struct Case {
    int key;
    float STEREO_RIG::*field;
    int steps;
    float end;
  } cases[] = {
      {kW, &STEREO_RIG::pitch, 27, 1.35f},
      {kS, &STEREO_RIG::pitch, 27, -1.35f},
      {kQ, &STEREO_RIG::distance, 150, 5.0f},
      {kE, &STEREO_RIG::distance, 301, 50.1f},
  };
  for (const Case& c : cases) {
    STEREO_RIG rig;
    EXPECT_EQ(HoldKey(rig, c.key, 1000, c.field), c.steps) << "key " << c.key;
    EXPECT_NEAR(rig.*c.field, c.end, 1e-3) << "key " << c.key;
  }
}

TEST(StereoRigKeys, YawIsUnboundedAndOpposingKeysCancel) {
  STEREO_RIG rig;
  // Yaw has no limit: each of the 500 frames changes it, by 0.05, to 25.
  EXPECT_EQ(HoldKey(rig, kD, 500, &STEREO_RIG::yaw), 500);
  EXPECT_NEAR(rig.yaw, 25.0f, 1e-2);
  char both[256] = {};
  both[kA] = both[kD] = both[kQ] = both[kE] = 1;
  STEREO_RIG still;
  // A with D and Q with E held together cancel, so after ten frames yaw and distance keep their
  // starting values.
  for (int i = 0; i < 10; ++i) UpdateStereoRigFromKeys(still, both);
  EXPECT_NEAR(still.yaw, 0.0f, 1e-6);
  EXPECT_NEAR(still.distance, 20.0f, 1e-5);
}

TEST(StereoRigEyes, CrossEyedLeftHalfShowsTheRightEye) {
  STEREO_RIG rig;
  const EYE_PAIR eyes{2.0f, 18.0f};
  // A screen 800 by 900 and an eye pair of separation 2 with its screen plane 18 away; 450 below
  // is half the 900.
  const EYE_VIEW left = ComputeEyeView(rig, eyes, kLeftHalf, 800, 900);
  // The free camera 20 in front of the target 10 up; the right eye 1 to +x.
  EXPECT_NEAR(left.eye.x, 1.0f, 1e-5);
  EXPECT_NEAR(left.eye.y, 10.0f, 1e-5);
  EXPECT_NEAR(left.eye.z, -20.0f, 1e-5);
  EXPECT_NEAR(left.target.x, 1.0f, 1e-5);
  EXPECT_NEAR(left.target.z, -2.0f, 1e-5);
  // The screen plane 18 away: the picture moves by the focal length times
  // 1/18 (450 / tan 30 degrees x 1 / 18).
  EXPECT_NEAR(left.centre_shift, 450.0f / std::tan(0.5235988f) / 18.0f, 1e-3);
  // The right half mirrors the left: the other eye at -1 and the opposite shift.
  const EYE_VIEW right = ComputeEyeView(rig, eyes, kRightHalf, 800, 900);
  EXPECT_NEAR(right.eye.x, -1.0f, 1e-5);
  EXPECT_NEAR(right.centre_shift, -left.centre_shift, 1e-5);
}

TEST(StereoRigEyes, MethodSwapsTheHalvesAndNoSeparationMergesThem) {
  STEREO_RIG cross;
  cross.yaw = 0.7f;
  cross.pitch = 0.4f;
  // The same view with method 1: the right half now shows what the cross-eyed left half showed.
  STEREO_RIG parallel = cross;
  parallel.method = 1;
  const EYE_PAIR eyes{2.0f, 18.0f};
  const EYE_VIEW a = ComputeEyeView(cross, eyes, kLeftHalf, 800, 900);
  const EYE_VIEW b = ComputeEyeView(parallel, eyes, kRightHalf, 800, 900);
  EXPECT_FLOAT_EQ(a.eye.x, b.eye.x);
  EXPECT_FLOAT_EQ(a.eye.y, b.eye.y);
  EXPECT_FLOAT_EQ(a.eye.z, b.eye.z);
  EXPECT_FLOAT_EQ(a.centre_shift, b.centre_shift);
  // With no separation both halves share one eye and the picture is not shifted.
  const EYE_PAIR flat{0.0f, 18.0f};
  const EYE_VIEW l = ComputeEyeView(cross, flat, kLeftHalf, 800, 900);
  const EYE_VIEW r = ComputeEyeView(cross, flat, kRightHalf, 800, 900);
  EXPECT_FLOAT_EQ(l.eye.x, r.eye.x);
  EXPECT_FLOAT_EQ(l.eye.z, r.eye.z);
  EXPECT_EQ(l.centre_shift, 0.0f);
  // The camera lies on the sphere of the distance around the target.
  const VECTOR3F c = CentreStereoCamera(cross, 800, 900).eye;
  const float dy = c.y - 10.0f;
  EXPECT_NEAR(std::sqrt(c.x * c.x + dy * dy + c.z * c.z), 20.0f, 1e-4);
  EXPECT_NEAR(dy, 20.0f * std::sin(0.4f), 1e-4);
}

}  // namespace
