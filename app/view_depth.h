#pragma once
// The eye pair of a run of frames (the screen, or an export): chosen within
// the rig's depth budget each frame and smoothed over time, jumping at a
// cut of the dance's camera, at a seek and when the views change between
// the free camera and the dance's.
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// The pair for this frame of shown (the rig the views draw with) at the
// viewer's shown time, for eye pictures of the size given, step_seconds
// after the last frame.
EYE_PAIR NextEyePair(VIEW_DEPTH& depth, const VIEWER_STATE& v, const STEREO_RIG& shown,
                     int picture_width, int picture_height, float step_seconds);
