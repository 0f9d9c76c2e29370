#include "app/stereo_rig.h"

#include <cmath>

#include "model/runtime/model_draw.h"
#include "platform/draw2d.h"
#include "platform/messages.h"
#include "platform/view3d.h"

namespace {

constexpr float kNear = 1.0f;
constexpr float kFar = 5000.0f;
constexpr float kYawStep = 0.05f;
constexpr float kPitchStep = 0.05f;
constexpr float kPitchLimit = 1.3f;
constexpr float kDistanceStep = 0.1f;
constexpr float kDistanceMin = 5.0f;
constexpr float kDistanceMax = 50.0f;
constexpr int kMarkRadius = 20;
constexpr int kMarkLift = 50;
constexpr int kFailTextX = 50;
constexpr int kFailTextY = 440;

// DirectInput scan codes of the camera keys.
constexpr int kKeyQ = 0x10, kKeyW = 0x11, kKeyE = 0x12;
constexpr int kKeyA = 0x1E, kKeyS = 0x1F, kKeyD = 0x20;

// One eye's view in the drawing area from left to right, centred on centre_x.
void DrawEyeView(const STEREO_RIG& rig, ViewHalf half, int left, int right, int centre_x, int h,
                 int model) {
  plat::SetDrawArea(left, 0, right, h);
  plat::SetCameraScreenCenter(static_cast<float>(centre_x), static_cast<float>(h / 2));
  plat::SetCameraPositionAndTarget(ComputeViewEye(rig, half), rig.target);
  const unsigned white = plat::MakeColor(255, 255, 255);
  if (DrawModel(model) == -1) {
    // In the right half this position lies outside the drawing area.
    plat::DrawText(kFailTextX, kFailTextY, plat::Msg(plat::kMsgDrawFailed), white);
  }
  if (rig.reference_marks) plat::DrawCircle(centre_x, h - kMarkLift, kMarkRadius, white, 1);
}

void DrawHalf(const STEREO_RIG& rig, ViewHalf half, int w, int h, int model) {
  const int left = half == kLeftHalf ? 0 : w / 2;
  const int right = half == kLeftHalf ? w / 2 : w;
  const int centre_x = half == kLeftHalf ? w / 4 : 3 * (w / 4);
  DrawEyeView(rig, half, left, right, centre_x, h, model);
}

}  // namespace

void ResetStereoRig(STEREO_RIG& rig) {
  rig.distance = 20.0f;
  rig.yaw = 0.0f;
  rig.pitch = 0.0f;
  plat::SetCameraNearFar(kNear, kFar);
  plat::SetCameraPositionAndTarget(VECTOR3F{0.0f, 20.0f, -20.0f}, rig.target);
}

VECTOR3F ComputeViewEye(const STEREO_RIG& rig, ViewHalf half) {
  // Cross-eyed viewing puts the right eye's view in the left half.
  const bool larger = (half == kLeftHalf) == (rig.method == 0);
  const float a = larger ? rig.yaw + rig.parallax_angle : rig.yaw - rig.parallax_angle;
  const float flat = rig.distance * std::cos(rig.pitch);
  return VECTOR3F{flat * std::sin(a), rig.distance * std::sin(rig.pitch) + 10.0f,
                  -flat * std::cos(a)};
}

void UpdateStereoRigFromKeys(STEREO_RIG& rig, const char keys[256]) {
  if (keys[kKeyA]) rig.yaw -= kYawStep;
  if (keys[kKeyD]) rig.yaw += kYawStep;
  if (keys[kKeyW] && rig.pitch <= kPitchLimit) rig.pitch += kPitchStep;
  if (keys[kKeyS] && rig.pitch >= -kPitchLimit) rig.pitch -= kPitchStep;
  if (keys[kKeyQ] && rig.distance > kDistanceMin) rig.distance -= kDistanceStep;
  if (keys[kKeyE] && rig.distance < kDistanceMax) rig.distance += kDistanceStep;
}

void DrawStereoPair(const STEREO_RIG& rig, int screen_width, int screen_height, int model) {
  DrawHalf(rig, kLeftHalf, screen_width, screen_height, model);
  DrawHalf(rig, kRightHalf, screen_width, screen_height, model);
}

void DrawStereoEye(const STEREO_RIG& rig, ViewHalf half, int screen_width, int screen_height,
                   int model) {
  DrawEyeView(rig, half, 0, screen_width, screen_width / 2, screen_height, model);
}
