#include "app/depth_budget.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kNothingCut = 1e30f;
// The eye angle of the earlier toe-in rig that the default budget stands for.
constexpr float kDefaultParallax = 0.1f;
// The widest separation for a budget, as a share of the convergence
// distance per unit of budget share: at 2 % the eyes stand at most a fifth
// of the screen plane's distance apart, which keeps a shallow scene from
// looking like a miniature.
constexpr float kSeparationPerShare = 10.0f;

// A sphere's place before the camera: depth along the view, offsets to the
// right and up.
struct VIEW_POINT {
  float x, y, z;
};

VIEW_POINT InView(const STEREO_CAMERA& camera, VECTOR3F p) {
  const VECTOR3F d = Sub(p, camera.eye);
  return VIEW_POINT{Dot(d, camera.right), Dot(d, camera.up), Dot(d, camera.forward)};
}

// How far the point lies outside the picture's farthest side plane (negative
// inside), measured at right angles to that plane.
float OutsideSides(const STEREO_CAMERA& camera, const VIEW_POINT& p) {
  const float tx = camera.half_width / camera.focal;
  const float ty = camera.half_height / camera.focal;
  const float nx = 1.0f / std::sqrt(1.0f + tx * tx);
  const float ny = 1.0f / std::sqrt(1.0f + ty * ty);
  const float sideways = (std::fabs(p.x) - p.z * tx) * nx;
  const float upways = (std::fabs(p.y) - p.z * ty) * ny;
  return std::max(sideways, upways);
}

bool FiniteSphere(const BOUND_SPHERE& s) {
  return std::isfinite(s.centre.x) && std::isfinite(s.centre.y) && std::isfinite(s.centre.z) &&
         std::isfinite(s.radius) && s.radius >= 0.0f;
}

void TakeSphere(const STEREO_CAMERA& camera, const BOUND_SPHERE& s, DEPTH_RANGE& range) {
  const VIEW_POINT p = InView(camera, s.centre);
  if (p.z + s.radius < camera.near_z) return;  // behind the near plane
  const float outside = OutsideSides(camera, p);
  if (outside > s.radius) return;  // beside the picture
  const float nearest = std::max(p.z - s.radius, camera.near_z);
  range.nearest = range.count ? std::min(range.nearest, nearest) : nearest;
  range.farthest = range.count ? std::max(range.farthest, p.z + s.radius) : p.z + s.radius;
  ++range.count;
  if (outside > -s.radius) {
    // The edge cuts the sphere: the nearest depth on the cutting plane.
    const float half_chord = std::sqrt(std::max(s.radius * s.radius - outside * outside, 0.0f));
    range.cut_nearest = std::min(range.cut_nearest, std::max(p.z - half_chord, camera.near_z));
  }
}

// The widest spread of 1/depth about the screen plane over the range.
float InverseSpread(float convergence, float nearest, float farthest) {
  return std::max(1.0f / nearest - 1.0f / convergence, 1.0f / convergence - 1.0f / farthest);
}

float SeparationFor(float convergence, float nearest, float farthest, const STEREO_CAMERA& camera,
                    float budget_share) {
  if (!(budget_share > 0.0f)) return 0.0f;
  const float widest = kSeparationPerShare * budget_share * convergence;
  const float budget_pixels = budget_share * 2.0f * camera.half_width;
  const float spread = InverseSpread(convergence, nearest, farthest);
  if (!(spread > 0.0f) || camera.focal * spread * widest <= budget_pixels) return widest;
  return budget_pixels / (camera.focal * spread);
}

// The screen plane: where the inverse depths of the range meet in the
// middle, brought forward to the nearest cut part.
float ConvergenceFor(const DEPTH_RANGE& range, float nearest, float farthest) {
  const float middle = 2.0f / (1.0f / nearest + 1.0f / farthest);
  return std::max(std::min(middle, range.cut_nearest), nearest);
}

}  // namespace

float DepthBudgetFromParallax(float angle) {
  if (!std::isfinite(angle)) return kDefaultDepthBudget;
  return std::clamp(angle * (kDefaultDepthBudget / kDefaultParallax), 0.0f, kMaxDepthBudget);
}

DEPTH_RANGE MeasureDepthRange(const STEREO_CAMERA& camera,
                              const std::vector<BOUND_SPHERE>& spheres) {
  DEPTH_RANGE range;
  range.cut_nearest = kNothingCut;
  for (const BOUND_SPHERE& s : spheres)
    if (FiniteSphere(s)) TakeSphere(camera, s, range);
  return range;
}

EYE_PAIR ChooseEyePair(const DEPTH_RANGE& range, const STEREO_CAMERA& camera, float budget_share) {
  if (range.count == 0) return EYE_PAIR{0.0f, std::max(camera.near_z, 1.0f)};
  const float nearest = std::max(range.nearest, camera.near_z);
  const float farthest = std::max(range.farthest, nearest);
  EYE_PAIR eyes;
  eyes.convergence = ConvergenceFor(range, nearest, farthest);
  eyes.separation = SeparationFor(eyes.convergence, nearest, farthest, camera, budget_share);
  return eyes;
}

float DisparityPixels(const EYE_PAIR& eyes, const STEREO_CAMERA& camera, float z) {
  return camera.focal * eyes.separation * (1.0f / eyes.convergence - 1.0f / z);
}

EYE_PAIR SmoothEyePair(DEPTH_SMOOTHING& smoothing, const EYE_PAIR& chosen, const DEPTH_RANGE& range,
                       const STEREO_CAMERA& camera, float budget_share, float step_seconds,
                       bool cut) {
  if (range.count == 0) return chosen;
  const float nearest = std::max(range.nearest, camera.near_z);
  const float farthest = std::max(range.farthest, nearest);
  const float middle = 0.5f * (nearest + farthest);
  const float separation_ratio = chosen.separation / middle;
  const float convergence_ratio = chosen.convergence / middle;
  if (!smoothing.settled || cut || !(step_seconds >= 0.0f)) {
    smoothing.separation_ratio = separation_ratio;
    smoothing.convergence_ratio = convergence_ratio;
    smoothing.settled = 1;
  } else {
    const float follow = 1.0f - std::exp(-step_seconds / kDepthSmoothingSeconds);
    smoothing.separation_ratio += follow * (separation_ratio - smoothing.separation_ratio);
    smoothing.convergence_ratio += follow * (convergence_ratio - smoothing.convergence_ratio);
  }
  // The smoothed pair still keeps the screen plane in the range, in front of
  // what the edges cut, and every depth within the budget.
  EYE_PAIR eyes;
  eyes.convergence = std::clamp(smoothing.convergence_ratio * middle, nearest, farthest);
  eyes.convergence = std::max(std::min(eyes.convergence, range.cut_nearest), nearest);
  eyes.separation =
      std::min(smoothing.separation_ratio * middle,
               SeparationFor(eyes.convergence, nearest, farthest, camera, budget_share));
  return eyes;
}
