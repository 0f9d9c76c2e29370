#include "app/view_depth.h"

#include "app/dance_camera.h"
#include "app/scene_models.h"

namespace {

// A play time that moves back, or on by more than this many frames between
// two drawn frames, was sought: the dance's camera may show another shot.
constexpr float kSeekFrames = 3.0f;

bool ViewJumped(const VIEW_DEPTH& depth, const VIEWER_STATE& v, const STEREO_RIG& shown) {
  if (depth.time < 0.0f || depth.followed_dance != shown.follows_dance) return true;
  if (!shown.follows_dance) return false;
  const float time = v.shown_time;
  if (time < depth.time || time - depth.time > kSeekFrames) return true;
  return DanceCameraCutsBetween(v, depth.time, time);
}

}  // namespace

EYE_PAIR NextEyePair(VIEW_DEPTH& depth, const VIEWER_STATE& v, const STEREO_RIG& shown,
                     int picture_width, int picture_height, float step_seconds) {
  const bool cut = ViewJumped(depth, v, shown);
  depth.time = v.shown_time;
  depth.followed_dance = shown.follows_dance;
  return ChooseStereoEyes(shown, picture_width, picture_height, SceneModels(v), &depth.smoothing,
                          step_seconds, cut);
}
