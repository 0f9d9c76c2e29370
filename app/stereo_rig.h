#pragma once
#include "platform/math_types.h"

// The side-by-side stereo pair: one orbit camera around a fixed target, the
// two eyes turned by the parallax angle to either side of it.

struct STEREO_RIG {
  float distance = 20.0f;
  float yaw = 0.0f;             // radians, unbounded
  float pitch = 0.0f;           // radians
  float parallax_angle = 0.1f;  // each eye's turn from the yaw
  int method = 0;               // 0 cross-eyed, 1 parallel
  int reference_marks = 0;      // 1 draws a disc under each image
  VECTOR3F target{0.0f, 10.0f, 0.0f};
};

enum ViewHalf { kLeftHalf = 0, kRightHalf = 1 };

void ResetStereoRig(STEREO_RIG& rig);
VECTOR3F ComputeViewEye(const STEREO_RIG& rig, ViewHalf half);
// Applies this frame's held keys (A/D yaw, W/S pitch, Q/E distance).
void UpdateStereoRigFromKeys(STEREO_RIG& rig, const char keys[256]);
// Draws both halves for one model, with the failure text and the marks.
void DrawStereoPair(const STEREO_RIG& rig, int screen_width, int screen_height, int model);
// Draws the view of one half's eye across the whole screen (the video's
// half layout squeezes it afterwards), with the failure text and the mark.
void DrawStereoEye(const STEREO_RIG& rig, ViewHalf half, int screen_width, int screen_height,
                   int model);
