#pragma once
// The dance's camera in the viewer. The camera that plays is a camera
// motion given with --camera or dropped on the window when there is one,
// else the played motion's own camera keys. `C` and the panel's button
// switch between it and the free camera; the views, the export and every
// other drawing take their rig from ShownStereoRig.
#include <string>

#include "app/stereo_rig.h"
#include "app/viewer_state.h"
#include "motion/camera_track.h"

struct DANCE_CAMERA_STATE {
  CAMERA_TRACK given;  // from --camera or a dropped file; empty when none
  std::string given_path;
  CAMERA_TRACK own;  // the played motion's own camera, read on attach
  int own_model = -1;
  int own_slot = -1;
  float own_length = -1.0f;  // the attached set's length when it was read
  int follow = 1;            // 1: the dance's camera is shown when there is one
  int key_latch = 0;         // C is held: one switch per press
};

DANCE_CAMERA_STATE& DanceCamera();

// Reads a camera motion for its camera keys alone (no bone motion is baked,
// no physics stepped) and makes it the dance's camera; the views follow it.
// 0, or -1 with one line when the file cannot be read, is no motion file or
// holds no camera keys (the camera then stays as it was). For --camera and
// for a camera-only motion dropped on the window.
int LoadDanceCamera(const std::string& path);

// True when the played motion (or a given camera) has a camera.
bool HasDanceCamera(const VIEWER_STATE& v);
// True when the views follow the dance's camera now.
bool ShowsDanceCamera(const VIEWER_STATE& v);
// The `C` key and the panel button: the dance's camera or the free one.
void ToggleDanceCamera();
// Switches once per press of C (scan code 0x2E) in this frame's keys.
void UpdateDanceCameraKey(const char keys[256]);

// The rig the views draw with at a play time (frames): the free rig, or it
// following the dance's camera. A camera value that is not a number leaves
// the free rig's view.
STEREO_RIG ShownStereoRig(const VIEWER_STATE& v, const STEREO_RIG& free_rig, float time);

// True when the played dance's camera cuts to another shot between two play
// times (from exclusive, to inclusive).
bool DanceCameraCutsBetween(const VIEWER_STATE& v, float from, float to);
