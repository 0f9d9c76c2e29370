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

// A direction in the camera's terms: right, up and along the view.
struct VIEW_VECTOR {
  float x, y, z;
};

VIEW_VECTOR InView(const STEREO_CAMERA& camera, VECTOR3F v) {
  return VIEW_VECTOR{Dot(v, camera.right), Dot(v, camera.up), Dot(v, camera.forward)};
}

// A box before the camera: its centre and half edges in view terms.
struct VIEW_BOX {
  VIEW_VECTOR centre;
  VIEW_VECTOR edges[3];
  // How far the box reaches from its centre along a view direction.
  float Reach(float x, float y, float z) const {
    float reach = 0.0f;
    for (const VIEW_VECTOR& e : edges) reach += std::fabs(x * e.x + y * e.y + z * e.z);
    return reach;
  }
};

// Where the box lies against the picture's four side planes: the largest
// distance outside a plane of its point deepest inside it (above 0: wholly
// beside the picture) and of its point farthest out (above 0: partly out,
// cut by that edge).
struct SIDE_TEST {
  float beside;
  float cut;
};

SIDE_TEST TestSides(const STEREO_CAMERA& camera, const VIEW_BOX& b) {
  const float tx = camera.half_width / camera.focal;
  const float ty = camera.half_height / camera.focal;
  const float nx = 1.0f / std::sqrt(1.0f + tx * tx);
  const float ny = 1.0f / std::sqrt(1.0f + ty * ty);
  // Each side plane passes through the eye; its normal points out.
  const float planes[4][3] = {
      {nx, 0, -tx * nx}, {-nx, 0, -tx * nx}, {0, ny, -ty * ny}, {0, -ny, -ty * ny}};
  SIDE_TEST test{-1e30f, -1e30f};
  for (const auto& n : planes) {
    const float distance = n[0] * b.centre.x + n[1] * b.centre.y + n[2] * b.centre.z;
    const float reach = b.Reach(n[0], n[1], n[2]);
    test.beside = std::max(test.beside, distance - reach);
    test.cut = std::max(test.cut, distance + reach);
  }
  return test;
}

bool FiniteBox(const BOUND_BOX& b) {
  auto finite = [](VECTOR3F v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  };
  return finite(b.centre) && finite(b.half_edges[0]) && finite(b.half_edges[1]) &&
         finite(b.half_edges[2]);
}

void TakeBox(const STEREO_CAMERA& camera, const BOUND_BOX& box, DEPTH_RANGE& range) {
  VIEW_BOX b;
  b.centre = InView(camera, Sub(box.centre, camera.eye));
  for (int i = 0; i < 3; ++i) b.edges[i] = InView(camera, box.half_edges[i]);
  const float depth_reach = b.Reach(0.0f, 0.0f, 1.0f);
  if (b.centre.z + depth_reach < camera.near_z) return;  // behind the near plane
  const SIDE_TEST side = TestSides(camera, b);
  if (side.beside > 0.0f) return;
  const float nearest = std::max(b.centre.z - depth_reach, camera.near_z);
  const float farthest = b.centre.z + depth_reach;
  range.nearest = range.count ? std::min(range.nearest, nearest) : nearest;
  range.farthest = range.count ? std::max(range.farthest, farthest) : farthest;
  ++range.count;
  if (side.cut > 0.0f) range.cut_nearest = std::min(range.cut_nearest, nearest);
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

DEPTH_RANGE MeasureDepthRange(const STEREO_CAMERA& camera, const std::vector<BOUND_BOX>& boxes) {
  DEPTH_RANGE range;
  range.cut_nearest = kNothingCut;
  for (const BOUND_BOX& b : boxes)
    if (FiniteBox(b)) TakeBox(camera, b, range);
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
