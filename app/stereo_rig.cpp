#include "app/stereo_rig.h"

#include <algorithm>
#include <cmath>

#include "runtime/model_draw.h"
#include "runtime/shadow_map.h"
#include "motion/camera_track.h"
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
constexpr float kDefaultFovY = 1.0471976f;  // 60 degrees
// The view angles a dance's camera may set, degrees.
constexpr float kMinViewAngle = 1.0f;
constexpr float kMaxViewAngle = 170.0f;
constexpr float kDegree = 0.017453292f;

// DirectInput scan codes of the camera keys.
constexpr int kKeyQ = 0x10, kKeyW = 0x11, kKeyE = 0x12;
constexpr int kKeyA = 0x1E, kKeyS = 0x1F, kKeyD = 0x20;

bool IsFiniteVector(const VECTOR3F& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The orbit offset from the target to the camera for yaw, pitch, distance.
VECTOR3F OrbitOffset(float yaw, float pitch, float distance) {
  const float flat = distance * std::cos(pitch);
  return VECTOR3F{flat * std::sin(yaw), distance * std::sin(pitch), -flat * std::cos(yaw)};
}

// A dance camera's eye: the camera's offset turned by angle about its own
// up direction (positive towards its right).
VECTOR3F TurnedEye(const STEREO_RIG& rig, float angle) {
  const VECTOR3F o = OrbitOffset(rig.yaw, rig.pitch, rig.distance);
  const VECTOR3F u = StereoRigUp(rig);
  const VECTOR3F side = Cross(o, u);
  const VECTOR3F turned = Add(Scale(o, std::cos(angle)), Scale(side, std::sin(angle)));
  return Add(rig.target, turned);
}

// One eye's view in the drawing area from left to right, centred on centre_x.
void DrawEyeView(const STEREO_RIG& rig, ViewHalf half, int left, int right, int centre_x, int h,
                 int model) {
  plat::SetDrawArea(left, 0, right, h);
  plat::SetCameraScreenCenter(static_cast<float>(centre_x), static_cast<float>(h / 2));
  plat::SetCameraUp(StereoRigUp(rig));
  plat::SetCameraFieldOfView(rig.fov_y);
  // A non-finite eye or target is refused: the view keeps the last camera.
  const VECTOR3F eye = ComputeViewEye(rig, half);
  if (IsFiniteVector(eye) && IsFiniteVector(rig.target)) {
    plat::SetCameraPositionAndTarget(eye, rig.target);
  }
  const unsigned white = plat::MakeColor(255, 255, 255);
  DrawModelSurroundings(&model, 1);
  if (DrawModel(model) == -1) {
    // In the right half this position lies outside the drawing area.
    plat::DrawText(kFailTextX, kFailTextY, plat::Msg(plat::kMsgDrawFailed), white);
  }
  if (rig.reference_marks) plat::DrawCircle(centre_x, h - kMarkLift, kMarkRadius, white, 1);
}

// Later 3D drawing (the panel's backdrop) sees the plain camera, and no
// shadow map.
void RestorePlainCamera() {
  ForgetShadowMap();
  plat::SetCameraUp(VECTOR3F{0.0f, 1.0f, 0.0f});
  plat::SetCameraFieldOfView(kDefaultFovY);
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
  if (rig.follows_dance) return TurnedEye(rig, larger ? rig.parallax_angle : -rig.parallax_angle);
  // The free camera turns each eye about the vertical through the target.
  const float a = larger ? rig.yaw + rig.parallax_angle : rig.yaw - rig.parallax_angle;
  const VECTOR3F o = OrbitOffset(a, rig.pitch, rig.distance);
  return VECTOR3F{rig.target.x + o.x, rig.target.y + o.y, rig.target.z + o.z};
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
  RenderShadowMap(&model, 1);
  DrawHalf(rig, kLeftHalf, screen_width, screen_height, model);
  DrawHalf(rig, kRightHalf, screen_width, screen_height, model);
  RestorePlainCamera();
}

VECTOR3F StereoRigUp(const STEREO_RIG& rig) {
  // Up and right of the unrolled camera, then the roll between them.
  const float sp = std::sin(rig.pitch), cp = std::cos(rig.pitch);
  const float sy = std::sin(rig.yaw), cy = std::cos(rig.yaw);
  const VECTOR3F up{-sp * sy, cp, sp * cy};
  if (rig.roll == 0.0f) return up;
  const VECTOR3F right{cy, 0.0f, sy};
  return Add(Scale(up, std::cos(rig.roll)), Scale(right, std::sin(rig.roll)));
}

int FollowDanceCamera(STEREO_RIG& rig, const CAMERA_SAMPLE& camera) {
  if (!IsFiniteCameraSample(camera)) return -1;
  STEREO_RIG next = rig;
  next.target = camera.target;
  next.pitch = camera.rotation.x;
  next.yaw = camera.rotation.y;
  next.roll = camera.rotation.z;
  next.distance = -camera.distance;
  const float degrees = std::clamp(camera.view_angle, kMinViewAngle, kMaxViewAngle);
  next.fov_y = degrees * kDegree;
  next.follows_dance = 1;
  const VECTOR3F left = ComputeViewEye(next, kLeftHalf);
  const VECTOR3F right = ComputeViewEye(next, kRightHalf);
  if (!IsFiniteVector(left) || !IsFiniteVector(right)) return -1;
  rig = next;
  return 0;
}

void DrawStereoEye(const STEREO_RIG& rig, ViewHalf half, int screen_width, int screen_height,
                   int model) {
  RenderShadowMap(&model, 1);
  DrawEyeView(rig, half, 0, screen_width, screen_width / 2, screen_height, model);
  RestorePlainCamera();
}
