#pragma once
#include <span>
#include "app/depth_budget.h"
#include "platform/math_types.h"

struct CAMERA_SAMPLE;

// The side-by-side stereo pair: one camera looking at a target, and two
// parallel eyes beside it whose pictures are shifted so that they meet at
// the screen plane (off-axis eyes; no vertical disparity anywhere). The
// depth budget sets how far apart the eyes stand and where the screen plane
// lies (depth_budget.h). The free camera circles the fixed target 10 up; a
// dance's camera moves the target and turns, rolls and zooms the camera.

struct STEREO_RIG {
  float distance = 20.0f;
  float yaw = 0.0f;    // radians, unbounded
  float pitch = 0.0f;  // radians
  float depth_budget = kDefaultDepthBudget;
  int method = 0;           // 0 cross-eyed, 1 parallel
  int reference_marks = 0;  // 1 draws a disc under each image
  VECTOR3F target{0.0f, 10.0f, 0.0f};
  float roll = 0.0f;         // radians, a dance's camera only
  float fov_y = 1.0471976f;  // vertical view angle, radians (60 degrees)
  int follows_dance = 0;     // 1: the values come from a dance's camera
};

enum ViewHalf { kLeftHalf = 0, kRightHalf = 1 };

void ResetStereoRig(STEREO_RIG& rig);
// The rig looking as a dance's camera does: its look-at point as the
// target, its x angle as the pitch, y as the yaw, z as the roll, its
// (negative, in front) distance as the orbit distance, its view angle.
// The budget, method and marks stay. -1, the rig unchanged, when a value or
// the camera it gives is not a finite number.
int FollowDanceCamera(STEREO_RIG& rig, const CAMERA_SAMPLE& camera);
// The direction that is up in the rig's views.
VECTOR3F StereoRigUp(const STEREO_RIG& rig);

// The camera midway between the eyes, for eye pictures of the size given.
STEREO_CAMERA CentreStereoCamera(const STEREO_RIG& rig, int picture_width, int picture_height);

// The eye pair for the scene's models at their current poses in eye pictures of the
// size given: within the rig's budget, the screen plane in front of what the
// picture's edges cut. With smoothing, one step of it (step_seconds since
// the last, cut: the view jumped); without, the settled pair.
EYE_PAIR ChooseStereoEyes(const STEREO_RIG& rig, int picture_width, int picture_height,
                          std::span<const int> models, DEPTH_SMOOTHING* smoothing = nullptr,
                          float step_seconds = 0.0f, bool cut = false);

// One half's eye: where it stands and looks, its up direction, and how far
// its picture's centre moves to the right (pixels) so that the screen plane
// meets in both halves. Cross-eyed viewing shows the right eye in the left
// half.
struct EYE_VIEW {
  VECTOR3F eye;
  VECTOR3F target;
  VECTOR3F up;
  float centre_shift = 0.0f;
};
EYE_VIEW ComputeEyeView(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half,
                        int picture_width, int picture_height);

// Sets the drawing area (left to right, h high) and the camera of one
// half's eye, its picture centred on centre_x.
void ApplyEyeCamera(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int left, int right,
                    int centre_x, int h);

// Applies this frame's held keys (A/D yaw, W/S pitch, Q/E distance).
void UpdateStereoRigFromKeys(STEREO_RIG& rig, const char keys[256]);
// Draws both halves of the scene's models, with the failure text (when a
// model cannot be drawn, or there is none) and the marks; without an eye
// pair, with the settled one.
void DrawStereoPair(const STEREO_RIG& rig, const EYE_PAIR& eyes, int screen_width,
                    int screen_height, std::span<const int> models);
void DrawStereoPair(const STEREO_RIG& rig, int screen_width, int screen_height,
                    std::span<const int> models);
// The shadow map of one frame, drawn when made and forgotten when gone, so
// that later drawing (the panel's backdrop) is plain. DrawStereoPair holds
// one itself; whoever draws eyes one by one holds one over both.
class FrameShadows {
 public:
  explicit FrameShadows(std::span<const int> models);
  ~FrameShadows();
  FrameShadows(const FrameShadows&) = delete;
  FrameShadows& operator=(const FrameShadows&) = delete;
};
// Draws the view of one half's eye across the whole screen (the video's
// half layout squeezes it afterwards), with the failure text and the mark,
// with the shadow map of a FrameShadows the caller holds.
void DrawStereoEye(const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half, int screen_width,
                   int screen_height, std::span<const int> models);
