#pragma once
// The camera of an attached motion: the animation of its "Camera%03d"
// frame (the one whose key sets carry camera values), read back as a
// camera track the viewer plays.
#include "motion/camera_track.h"

// Fills track with the camera of the animation set attached in slot. 0, or
// -1 when the handle or slot is invalid or the set has no camera.
int GetAnimationCameraTrack(int model, int slot, CAMERA_TRACK& track);
