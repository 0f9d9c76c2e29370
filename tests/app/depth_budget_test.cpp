#include "app/depth_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "app/stereo_rig.h"
#include "platform/view3d.h"

namespace {

// The view state's screen: the size of the last drawing screen made, else
// its start size.
int ScreenSize(bool height) {
  plat::SetDrawArea(0, 0, 1 << 20, 1 << 20);
  int left = 0, top = 0, right = 0, bottom = 0;
  plat::GetDrawArea(&left, &top, &right, &bottom);
  return height ? bottom : right;
}
constexpr float kDegree = 0.017453292f;

struct SEEN {
  bool in_view = false;
  float x = 0.0f, y = 0.0f;  // from the half's centre, pixels
};

// Where one half's eye draws the point, as the drawing does.
SEEN SeenInHalf(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, VECTOR3F p) {
  const int width = ScreenSize(false), height = ScreenSize(true);
  const int left = half == kLeftHalf ? 0 : width / 2;
  const int centre = half == kLeftHalf ? width / 4 : 3 * (width / 4);
  ApplyEyeCamera(rig, eyes, half, left, left + width / 2, centre, height);
  SEEN s;
  float sx = 0.0f, sy = 0.0f;
  if (!plat::WorldToScreen(p, &sx, &sy)) return s;
  s.x = sx - static_cast<float>(centre);
  s.y = sy - static_cast<float>(height / 2);
  s.in_view = std::fabs(s.x) <= width / 4 && std::fabs(s.y) <= height / 2;
  return s;
}

// The widest disparity and vertical disparity over the points both eyes
// see, pixels; the disparity is x in the right eye minus x in the left.
struct PAIR_MEASURE {
  float nearest_disparity = 0.0f;  // the most negative (in front)
  float farthest_disparity = 0.0f;
  float vertical = 0.0f;
  int seen = 0;
};

PAIR_MEASURE MeasurePair(const STEREO_RIG& rig, const EYE_PAIR& eyes,
                         const std::vector<VECTOR3F>& points) {
  // Cross-eyed viewing: the right eye in the left half.
  PAIR_MEASURE m;
  const STEREO_CAMERA centre = CentreStereoCamera(rig, ScreenSize(false) / 2, ScreenSize(true));
  for (const VECTOR3F& p : points) {
    if (Dot(Sub(p, centre.eye), centre.forward) < centre.near_z) continue;  // clipped
    const SEEN right_eye = SeenInHalf(rig, eyes, kLeftHalf, p);
    const SEEN left_eye = SeenInHalf(rig, eyes, kRightHalf, p);
    if (!right_eye.in_view || !left_eye.in_view) continue;
    const float d = right_eye.x - left_eye.x;
    m.nearest_disparity = m.seen ? std::min(m.nearest_disparity, d) : d;
    m.farthest_disparity = m.seen ? std::max(m.farthest_disparity, d) : d;
    m.vertical = std::max(m.vertical, std::fabs(right_eye.y - left_eye.y));
    ++m.seen;
  }
  return m;
}

std::vector<BOUND_BOX> AsPoints(const std::vector<VECTOR3F>& points) {
  std::vector<BOUND_BOX> boxes;
  for (const VECTOR3F& p : points) boxes.push_back({p, {}});
  return boxes;
}

// A cube of the half size at centre, along the axes.
BOUND_BOX Cube(VECTOR3F centre, float half) {
  return BOUND_BOX{centre, {{half, 0, 0}, {0, half, 0}, {0, 0, half}}};
}

// A figure 20 high and 6 deep around the target, as points.
std::vector<VECTOR3F> Figure(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> x(-5.0f, 5.0f), y(0.0f, 20.0f), z(-3.0f, 3.0f);
  std::vector<VECTOR3F> points;
  for (int i = 0; i < 400; ++i) points.push_back({x(random), y(random), z(random)});
  return points;
}

STEREO_RIG RigAt(float distance, float fov_degrees, float yaw, float pitch, int method) {
  STEREO_RIG rig;
  rig.distance = distance;
  rig.fov_y = fov_degrees * kDegree;
  rig.yaw = yaw;
  rig.pitch = pitch;
  rig.method = method;
  return rig;
}

EYE_PAIR Settled(const STEREO_RIG& rig, const std::vector<VECTOR3F>& points) {
  const STEREO_CAMERA camera = CentreStereoCamera(rig, ScreenSize(false) / 2, ScreenSize(true));
  const DEPTH_RANGE range = MeasureDepthRange(camera, AsPoints(points));
  return ChooseEyePair(range, camera, rig.depth_budget / 100.0f);
}

// Every point either eye draws stays within the budget, with no vertical
// disparity, at camera distances from 0.5 to 200 and view angles from 5 to
// 120 degrees, turned and tilted.
TEST(DepthBudget, EveryDrawnPointStaysWithinTheBudgetAtAnyDistanceAndViewAngle) {
  const std::vector<VECTOR3F> figure = Figure(7);
  const float budget_pixels = 0.02f * static_cast<float>(ScreenSize(false) / 2);
  int pictures_with_depth = 0;
  for (float distance : {0.5f, 2.0f, 8.0f, 20.0f, 60.0f, 200.0f}) {
    for (float fov : {5.0f, 20.0f, 45.0f, 60.0f, 90.0f, 120.0f}) {
      const STEREO_RIG rig = RigAt(distance, fov, 0.4f, 0.2f, 0);
      const EYE_PAIR eyes = Settled(rig, figure);
      const PAIR_MEASURE m = MeasurePair(rig, eyes, figure);
      const std::string what =
          "distance " + std::to_string(distance) + ", " + std::to_string(fov) + " degrees";
      EXPECT_GE(m.nearest_disparity, -budget_pixels * 1.001f) << what;
      EXPECT_LE(m.farthest_disparity, budget_pixels * 1.001f) << what;
      EXPECT_LT(m.vertical, 1e-2f) << what;
      if (m.seen > 1 && m.farthest_disparity - m.nearest_disparity > 0.5f * budget_pixels)
        ++pictures_with_depth;
    }
  }
  // Not flat: most views use a good part of the budget.
  EXPECT_GT(pictures_with_depth, 18);
}

STEREO_CAMERA StraightCamera() {
  STEREO_CAMERA c;
  c.eye = {0, 0, 0};
  c.forward = {0, 0, 1};
  c.right = {1, 0, 0};
  c.up = {0, 1, 0};
  c.focal = 500.0f;
  c.half_width = 400.0f;
  c.half_height = 450.0f;
  c.near_z = 1.0f;
  return c;
}

// Where the picture's left edge cuts something in front of the rest, the
// screen plane comes forward to it: the cut part sits at or behind the
// screen, and the rest still keeps the budget.
TEST(DepthBudget, WhatTheEdgeCutsSitsAtOrBehindTheScreen) {
  const STEREO_CAMERA camera = StraightCamera();
  const float budget_pixels = 0.02f * 800.0f;
  const std::vector<BOUND_BOX> scene = {Cube({0, 0, 20}, 2.0f), Cube({0, 3, 28}, 2.0f)};
  // A cube at depth 12 whose centre lies on the left edge (x = -z * 0.8).
  const BOUND_BOX on_edge = Cube({-12.0f * 0.8f, 0, 12}, 1.0f);
  const BOUND_BOX inside = Cube({-4.0f, 0, 12}, 1.0f);
  // A flat box across the left edge just under the top edge: well inside
  // the top plane, yet cut by the left one.
  const BOUND_BOX wide_near_top{{-12.0f * 0.8f, 8.0f, 12},
                                {{4.0f, 0, 0}, {0, 0.2f, 0}, {0, 0, 1.0f}}};
  for (int which : {0, 1, 2}) {
    const bool cut = which != 1;
    std::vector<BOUND_BOX> boxes = scene;
    boxes.push_back(which == 0 ? on_edge : which == 1 ? inside : wide_near_top);
    const DEPTH_RANGE range = MeasureDepthRange(camera, boxes);
    const EYE_PAIR eyes = ChooseEyePair(range, camera, 0.02f);
    EXPECT_GE(DisparityPixels(eyes, camera, range.nearest), -budget_pixels * 1.001f);
    EXPECT_LE(DisparityPixels(eyes, camera, range.farthest), budget_pixels * 1.001f);
    if (cut) {
      // The cut cube's nearest face.
      EXPECT_NEAR(range.cut_nearest, 11.0f, 1e-3f);
      EXPECT_GE(DisparityPixels(eyes, camera, range.cut_nearest), -1e-3f);
    } else {
      EXPECT_GT(range.cut_nearest, 1e6f) << "nothing is cut";
      EXPECT_LT(DisparityPixels(eyes, camera, range.nearest), -0.9f * budget_pixels)
          << "without a cut the nearest part stands in front, using the budget";
    }
  }
}

// Within a shot the pair follows a change of the scene over the time
// constant, keeping the budget at every step; it settles on the chosen
// pair; a cut takes the chosen pair at once.
TEST(DepthBudget, SmoothingFollowsWithinTheBudgetSettlesAndJumpsAtACut) {
  const STEREO_CAMERA camera = StraightCamera();
  const float budget_pixels = 0.02f * 800.0f;
  const std::vector<BOUND_BOX> far_scene = {Cube({0, 0, 40}, 4.0f)};
  const std::vector<BOUND_BOX> near_scene = {Cube({0, 0, 10}, 3.0f)};
  const DEPTH_RANGE far_range = MeasureDepthRange(camera, far_scene);
  const DEPTH_RANGE near_range = MeasureDepthRange(camera, near_scene);
  const EYE_PAIR far_pair = ChooseEyePair(far_range, camera, 0.02f);
  const EYE_PAIR near_pair = ChooseEyePair(near_range, camera, 0.02f);
  DEPTH_SMOOTHING smoothing;
  SmoothEyePair(smoothing, far_pair, far_range, camera, 0.02f, 0.0f, false);
  // A scene twice as deep for its distance: the separation must shrink; at
  // once as far as the budget asks, then it follows.
  const std::vector<BOUND_BOX> deep_scene = {Cube({0, 0, 40}, 12.0f)};
  const DEPTH_RANGE deep_range = MeasureDepthRange(camera, deep_scene);
  const EYE_PAIR deep_pair = ChooseEyePair(deep_range, camera, 0.02f);
  float last_convergence = 0.0f;
  for (int step = 0; step < 300; ++step) {
    const EYE_PAIR eyes =
        SmoothEyePair(smoothing, deep_pair, deep_range, camera, 0.02f, 1.0f / 30.0f, false);
    EXPECT_GE(DisparityPixels(eyes, camera, deep_range.nearest), -budget_pixels * 1.001f) << step;
    EXPECT_LE(DisparityPixels(eyes, camera, deep_range.farthest), budget_pixels * 1.001f) << step;
    if (step == 0) {
      EXPECT_GT(std::fabs(eyes.convergence - deep_pair.convergence), 0.05f)
          << "one frame later the screen plane has not jumped";
    }
    last_convergence = eyes.convergence;
  }
  EXPECT_NEAR(last_convergence, deep_pair.convergence, 1e-3f * deep_pair.convergence);
  // A cut to the near shot takes its pair as it is.
  const EYE_PAIR cut =
      SmoothEyePair(smoothing, near_pair, near_range, camera, 0.02f, 1.0f / 30.0f, true);
  EXPECT_FLOAT_EQ(cut.convergence, near_pair.convergence);
  EXPECT_FLOAT_EQ(cut.separation, near_pair.separation);
}

}  // namespace
