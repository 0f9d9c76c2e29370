#include "app/stereo_rig.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "runtime/floor_draw.h"
#include "runtime/model_bounds.h"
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

bool IsFiniteStereoCamera(const STEREO_CAMERA& c) {
  return IsFiniteVector(c.eye) && IsFiniteVector(c.forward) && IsFiniteVector(c.right) &&
         IsFiniteVector(c.up);
}

VECTOR3F Normalised(VECTOR3F v) {
  const float length = std::sqrt(Dot(v, v));
  return length > 0.0f ? Scale(v, 1.0f / length) : v;
}

// The view's direction: at the target from the camera, or along the
// camera's angles when it stands at the target.
VECTOR3F ViewForward(const STEREO_RIG& rig) {
  const VECTOR3F offset = OrbitOffset(rig.yaw, rig.pitch, rig.distance);
  if (std::fabs(rig.distance) > 1e-4f) return Normalised(Scale(offset, -1.0f));
  return Scale(OrbitOffset(rig.yaw, rig.pitch, 1.0f), -1.0f);
}

// +1 for the right eye, -1 for the left.
float EyeSide(const STEREO_RIG& rig, ViewHalf half) {
  return (half == kLeftHalf) == (rig.method == 0) ? 1.0f : -1.0f;
}

float BudgetShare(const STEREO_RIG& rig) {
  return std::clamp(rig.depth_budget, 0.0f, kMaxDepthBudget) / 100.0f;
}

// One eye's view in the drawing area from left to right, centred on centre_x.
void DrawEyeView(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int left, int right,
                 int centre_x, int h, std::span<const int> models) {
  ApplyEyeCamera(rig, eyes, half, left, right, centre_x, h);
  const unsigned white = plat::MakeColor(255, 255, 255);
  DrawModelSurroundings(models.data(), static_cast<int>(models.size()));
  bool drawn = !models.empty();
  for (int model : models) {
    if (DrawModel(model) == -1) drawn = false;
  }
  if (!drawn) {
    // In the right half this position lies outside the drawing area.
    plat::DrawText(kFailTextX, kFailTextY, plat::Msg(plat::kMsgDrawFailed), white);
  }
  if (rig.reference_marks) plat::DrawCircle(centre_x, h - kMarkLift, kMarkRadius, white, 1);
}

// Later 3D drawing (the panel's backdrop) sees the plain camera.
void RestorePlainCamera() {
  plat::SetCameraUp(VECTOR3F{0.0f, 1.0f, 0.0f});
  plat::SetCameraFieldOfView(kDefaultFovY);
}

void DrawHalf(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int w, int h,
              std::span<const int> models) {
  const int left = half == kLeftHalf ? 0 : w / 2;
  const int right = half == kLeftHalf ? w / 2 : w;
  const int centre_x = half == kLeftHalf ? w / 4 : 3 * (w / 4);
  DrawEyeView(rig, eyes, half, left, right, centre_x, h, models);
}

}  // namespace

void ResetStereoRig(STEREO_RIG& rig) {
  rig.distance = 20.0f;
  rig.yaw = 0.0f;
  rig.pitch = 0.0f;
  plat::SetCameraNearFar(kNear, kFar);
  plat::SetCameraPositionAndTarget(VECTOR3F{0.0f, 20.0f, -20.0f}, rig.target);
}

void UpdateStereoRigFromKeys(STEREO_RIG& rig, const char keys[256]) {
  if (keys[kKeyA]) rig.yaw -= kYawStep;
  if (keys[kKeyD]) rig.yaw += kYawStep;
  if (keys[kKeyW] && rig.pitch <= kPitchLimit) rig.pitch += kPitchStep;
  if (keys[kKeyS] && rig.pitch >= -kPitchLimit) rig.pitch -= kPitchStep;
  if (keys[kKeyQ] && rig.distance > kDistanceMin) rig.distance -= kDistanceStep;
  if (keys[kKeyE] && rig.distance < kDistanceMax) rig.distance += kDistanceStep;
}

void DrawStereoPair(const STEREO_RIG& rig, const EYE_PAIR& eyes, int screen_width,
                    int screen_height, std::span<const int> models) {
  const FrameShadows shadows(models);
  DrawHalf(rig, eyes, kLeftHalf, screen_width, screen_height, models);
  DrawHalf(rig, eyes, kRightHalf, screen_width, screen_height, models);
  RestorePlainCamera();
}

void DrawStereoPair(const STEREO_RIG& rig, int screen_width, int screen_height,
                    std::span<const int> models) {
  const EYE_PAIR eyes = ChooseStereoEyes(rig, screen_width / 2, screen_height, models);
  DrawStereoPair(rig, eyes, screen_width, screen_height, models);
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
  if (!IsFiniteStereoCamera(CentreStereoCamera(next, 1, 1))) return -1;
  rig = next;
  return 0;
}

STEREO_CAMERA CentreStereoCamera(const STEREO_RIG& rig, int picture_width, int picture_height) {
  STEREO_CAMERA c;
  c.eye = Add(rig.target, OrbitOffset(rig.yaw, rig.pitch, rig.distance));
  c.forward = ViewForward(rig);
  // Up at right angles to the view, then right from up and forward (the
  // scene is left-handed: x right, y up, z into the screen).
  const VECTOR3F up = StereoRigUp(rig);
  c.up = Normalised(Sub(up, Scale(c.forward, Dot(up, c.forward))));
  c.right = Cross(c.up, c.forward);
  c.half_height = 0.5f * static_cast<float>(std::max(picture_height, 1));
  c.half_width = 0.5f * static_cast<float>(std::max(picture_width, 1));
  c.focal = c.half_height / std::tan(0.5f * rig.fov_y);
  c.near_z = kNear;
  return c;
}

EYE_PAIR ChooseStereoEyes(const STEREO_RIG& rig, int picture_width, int picture_height,
                          std::span<const int> models, DEPTH_SMOOTHING* smoothing,
                          float step_seconds, bool cut) {
  const STEREO_CAMERA camera = CentreStereoCamera(rig, picture_width, picture_height);
  // Kept between frames: the drawing runs on the main thread only.
  static std::vector<BOUND_BOX> boxes;
  boxes.clear();
  for (int model : models) AppendModelBoundBoxes(model, boxes);
  AppendFloorBoundBoxes(boxes);
  const DEPTH_RANGE range = MeasureDepthRange(camera, boxes);
  const EYE_PAIR chosen = ChooseEyePair(range, camera, BudgetShare(rig));
  if (!smoothing) return chosen;
  return SmoothEyePair(*smoothing, chosen, range, camera, BudgetShare(rig), step_seconds, cut);
}

EYE_VIEW ComputeEyeView(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half,
                        int picture_width, int picture_height) {
  const STEREO_CAMERA camera = CentreStereoCamera(rig, picture_width, picture_height);
  const float side = EyeSide(rig, half);
  const float convergence = eyes.convergence > 0.0f ? eyes.convergence : 1.0f;
  EYE_VIEW view;
  view.eye = Add(camera.eye, Scale(camera.right, side * 0.5f * eyes.separation));
  view.target = Add(view.eye, Scale(camera.forward, convergence));
  view.up = camera.up;
  // The screen plane's middle lies half the separation to the other side of
  // this eye; the picture moves by its image so that it meets the centre.
  view.centre_shift = side * camera.focal * 0.5f * eyes.separation / convergence;
  return view;
}

void ApplyEyeCamera(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int left, int right,
                    int centre_x, int h) {
  plat::SetDrawArea(left, 0, right, h);
  const EYE_VIEW view = ComputeEyeView(rig, eyes, half, right - left, h);
  plat::SetCameraScreenCenter(static_cast<float>(centre_x) + view.centre_shift,
                              static_cast<float>(h / 2));
  plat::SetCameraUp(view.up);
  plat::SetCameraFieldOfView(rig.fov_y);
  // A non-finite eye or target is refused: the view keeps the last camera.
  if (IsFiniteVector(view.eye) && IsFiniteVector(view.target)) {
    plat::SetCameraPositionAndTarget(view.eye, view.target);
  }
}

void DrawStereoEye(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int screen_width,
                   int screen_height, std::span<const int> models) {
  DrawEyeView(rig, eyes, half, 0, screen_width, screen_width / 2, screen_height, models);
  RestorePlainCamera();
}

FrameShadows::FrameShadows(std::span<const int> models) {
  RenderShadowMap(models.data(), static_cast<int>(models.size()));
}

FrameShadows::~FrameShadows() { ForgetShadowMap(); }
