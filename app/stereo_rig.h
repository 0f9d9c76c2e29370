#pragma once
#include "platform/math_types.h"

struct CAMERA_SAMPLE;

// The side-by-side stereo pair: one orbit camera around a target, the two
// eyes turned by the parallax angle to either side of it. The free camera
// circles the fixed target 10 up; a dance's camera moves the target and
// turns, rolls and zooms the orbit camera, the eyes then turning about the
// camera's own up direction.

struct STEREO_RIG {
  float distance = 20.0f;
  float yaw = 0.0f;             // radians, unbounded
  float pitch = 0.0f;           // radians
  float parallax_angle = 0.1f;  // each eye's turn from the yaw
  int method = 0;               // 0 cross-eyed, 1 parallel
  int reference_marks = 0;      // 1 draws a disc under each image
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
// The parallax angle, method and marks stay. -1, the rig unchanged, when a
// value or an eye it gives is not a finite number.
int FollowDanceCamera(STEREO_RIG& rig, const CAMERA_SAMPLE& camera);
// The direction that is up in the rig's views.
VECTOR3F StereoRigUp(const STEREO_RIG& rig);
VECTOR3F ComputeViewEye(const STEREO_RIG& rig, ViewHalf half);
// Applies this frame's held keys (A/D yaw, W/S pitch, Q/E distance).
void UpdateStereoRigFromKeys(STEREO_RIG& rig, const char keys[256]);
// Draws both halves for one model, with the failure text and the marks.
void DrawStereoPair(const STEREO_RIG& rig, int screen_width, int screen_height, int model);
// Draws the view of one half's eye across the whole screen (the video's
// half layout squeezes it afterwards), with the failure text and the mark.
void DrawStereoEye(const STEREO_RIG& rig, ViewHalf half, int screen_width, int screen_height,
                   int model);
