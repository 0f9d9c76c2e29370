#pragma once
// The depth budget of the stereo pair: two parallel eyes whose pictures are
// shifted so that they converge at a distance (off-axis eyes). The nearest
// and farthest drawn depths set the eye separation and the convergence
// distance so that no drawn point's disparity leaves the budget, a share of
// one eye picture's width.
//
// A point at depth z (along the view) has the disparity
//   focal x separation x (1 / convergence - 1 / z)   pixels,
// zero on the screen plane (z = convergence), positive behind it.
#include <vector>

#include "runtime/model_bounds.h"

// The depth budget, percent of one eye picture's width on either side of
// the screen plane.
constexpr float kDefaultDepthBudget = 2.0f;
constexpr float kMaxDepthBudget = 5.0f;

// The budget an eye angle of the earlier toe-in rig stood for (radians, 0
// to 0.2; 0.1, its default, is the default budget), for the --parallax
// option and settings that remember an angle.
float DepthBudgetFromParallax(float angle);

// The samples per pixel of the anti-aliased (multisampled) drawing screen.
constexpr int kAntiAliasSamples = 4;

// The camera midway between the eyes and the eye picture it draws.
struct STEREO_CAMERA {
  VECTOR3F eye;
  VECTOR3F forward;  // unit vectors, at right angles
  VECTOR3F right;
  VECTOR3F up;
  float focal = 1.0f;        // pixels per unit of sideways offset at depth 1
  float half_width = 1.0f;   // of the eye picture, pixels
  float half_height = 1.0f;  // of the eye picture, pixels
  float near_z = 1.0f;       // nothing nearer is drawn
};

// The drawn depths before a camera. cut_nearest: the nearest depth of what
// the picture's edges cut (very large when they cut nothing).
struct DEPTH_RANGE {
  float nearest = 0.0f;
  float farthest = 0.0f;
  float cut_nearest = 0.0f;
  int count = 0;  // boxes in view; 0: nothing drawn
};

struct EYE_PAIR {
  float separation = 0.0f;   // between the eyes, scene units
  float convergence = 1.0f;  // distance of the screen plane, scene units
};

// The smoothing of a view's eye pair over time: the pair is kept as ratios
// to the drawn depth's middle, so that it follows the scene as it moves.
struct DEPTH_SMOOTHING {
  int settled = 0;  // 0: the next pair is taken as it is
  float separation_ratio = 0.0f;
  float convergence_ratio = 1.0f;
};

// The smoothing along a run of frames (the screen, an export), with the
// play time and the camera of the last frame.
struct VIEW_DEPTH {
  DEPTH_SMOOTHING smoothing;
  float time = -1.0f;       // the play time of the last frame; below 0: none yet
  int followed_dance = -1;  // the last frame followed the dance's camera
};

// How near and how far the boxes in view are, and what the edges cut.
DEPTH_RANGE MeasureDepthRange(const STEREO_CAMERA& camera, const std::vector<BOUND_BOX>& boxes);

// The eye pair that keeps every depth of the range within budget_share
// (0.02: 2 % of one eye picture's width) with the screen plane in the middle
// of the range, or in front of anything the edges cut. A share of 0 gives a
// flat picture (no separation).
EYE_PAIR ChooseEyePair(const DEPTH_RANGE& range, const STEREO_CAMERA& camera, float budget_share);

// The disparity in pixels of a point at depth z.
float DisparityPixels(const EYE_PAIR& eyes, const STEREO_CAMERA& camera, float z);

// One step of the smoothing towards the chosen pair: time constant
// kDepthSmoothingSeconds; a cut or an unsettled state takes the pair as it
// is. The result keeps the budget and the edge rule of the range.
constexpr float kDepthSmoothingSeconds = 0.6f;
EYE_PAIR SmoothEyePair(DEPTH_SMOOTHING& smoothing, const EYE_PAIR& chosen, const DEPTH_RANGE& range,
                       const STEREO_CAMERA& camera, float budget_share, float step_seconds,
                       bool cut);
