#include "app/stereo_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kQ = 0x10, kW = 0x11, kE = 0x12, kA = 0x1E, kS = 0x1F, kD = 0x20;

// Holds one key for n frames and returns how many frames changed the value.
int HoldKey(STEREO_RIG& rig, int key, int frames, float STEREO_RIG::*field) {
  char keys[256] = {};
  keys[key] = 1;
  int changes = 0;
  for (int i = 0; i < frames; ++i) {
    const float before = rig.*field;
    UpdateStereoRigFromKeys(rig, keys);
    if (rig.*field != before) ++changes;
  }
  return changes;
}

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
  EXPECT_EQ(HoldKey(rig, kD, 500, &STEREO_RIG::yaw), 500);
  EXPECT_NEAR(rig.yaw, 25.0f, 1e-2);
  char both[256] = {};
  both[kA] = both[kD] = both[kQ] = both[kE] = 1;
  STEREO_RIG still;
  for (int i = 0; i < 10; ++i) UpdateStereoRigFromKeys(still, both);
  EXPECT_NEAR(still.yaw, 0.0f, 1e-6);
  EXPECT_NEAR(still.distance, 20.0f, 1e-5);
}

TEST(StereoRigEyes, CrossEyedLeftHalfShowsTheRightEye) {
  STEREO_RIG rig;
  const VECTOR3F left = ComputeViewEye(rig, kLeftHalf);
  EXPECT_NEAR(left.x, 20 * std::sin(0.1), 1e-4);
  EXPECT_NEAR(left.y, 10.0, 1e-5);
  EXPECT_NEAR(left.z, -20 * std::cos(0.1), 1e-4);
  EXPECT_NEAR(left.x, 1.997, 1e-3);
  EXPECT_NEAR(left.z, -19.900, 1e-3);
  const VECTOR3F right = ComputeViewEye(rig, kRightHalf);
  EXPECT_NEAR(right.x, -left.x, 1e-5);
  EXPECT_NEAR(right.z, left.z, 1e-5);
}

TEST(StereoRigEyes, MethodSwapsTheHalvesAndZeroParallaxMergesThem) {
  STEREO_RIG cross;
  cross.yaw = 0.7f;
  cross.pitch = 0.4f;
  STEREO_RIG parallel = cross;
  parallel.method = 1;
  const VECTOR3F a = ComputeViewEye(cross, kLeftHalf);
  const VECTOR3F b = ComputeViewEye(parallel, kRightHalf);
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
  cross.parallax_angle = 0.0f;
  const VECTOR3F l = ComputeViewEye(cross, kLeftHalf);
  const VECTOR3F r = ComputeViewEye(cross, kRightHalf);
  EXPECT_FLOAT_EQ(l.x, r.x);
  EXPECT_FLOAT_EQ(l.z, r.z);
  // Eyes lie on the sphere of the distance around the target.
  const float dy = a.y - 10.0f;
  EXPECT_NEAR(std::sqrt(a.x * a.x + dy * dy + a.z * a.z), 20.0f, 1e-4);
  EXPECT_NEAR(dy, 20.0f * std::sin(0.4f), 1e-4);
}

}  // namespace
