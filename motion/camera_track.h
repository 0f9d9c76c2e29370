#pragma once
// A dance's camera as one value per whole frame: the look-at point, the
// rotation angles, the distance from the look-at point, the view angle and
// the projection flag. The motion bake stores these values as the camera
// frame's key sets; a camera-only motion is read into a track straight away
// (no bones, no physics); the viewer plays a track.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/math_types.h"

struct VMD_KEYSET;

struct CAMERA_SAMPLE {
  VECTOR3F target{0.0f, 10.0f, 0.0f};  // the look-at point
  VECTOR3F rotation{};                 // radians: x pitch, y yaw, z roll
  float distance = -45.0f;             // negative: in front of the look-at point
  float view_angle = 30.0f;            // degrees, vertical
  float projection = 0.0f;             // 1: orthographic (drawn as perspective)
};

struct CAMERA_TRACK {
  uint32_t first_frame = 0;
  std::vector<CAMERA_SAMPLE> samples;  // frames first_frame, first_frame + 1, ...
  uint32_t last_frame() const {
    return samples.empty() ? first_frame : first_frame + static_cast<uint32_t>(samples.size() - 1);
  }
};

// The camera a damaged first key falls back to: the default view of dance
// files (look-at point 10 up, 45 in front, 30 degrees).
inline CAMERA_SAMPLE RestCameraSample() { return CAMERA_SAMPLE{}; }

bool IsFiniteCameraSample(const CAMERA_SAMPLE& s);

// Samples a motion's camera keys at every whole frame from the set's first
// to its last frame through the keys' curves: n = last - first + 1 samples
// into out. A sample with a value that is not a number (or that overflows)
// keeps the sample before it, the first one the rest camera.
void SampleVmdCamera(const VMD_KEYSET& camera_set, CAMERA_SAMPLE* out, size_t n);

// Reads a motion file image for its camera keys alone: 0 with the track,
// -1 when it is no motion file (one line logged) or has no camera keys (no
// line: the caller says what it wanted).
int ReadCameraMotion(const uint8_t* image, size_t size, CAMERA_TRACK& track);

// True when a motion file image holds camera keys and no bone keys: such a
// file is a camera, not a dance.
bool IsCameraOnlyMotion(const uint8_t* image, size_t size);

// True when the camera jumps to another shot between two times in frames
// (from exclusive, to inclusive): a step between whole frames beyond what a
// camera moves in one frame, or one far larger than the steps on either
// side of it, which no easing of the keys explains (two keys one frame
// apart).
bool CameraTrackCutsBetween(const CAMERA_TRACK& track, float from, float to);

// The camera at a time in frames: between two whole frames the values are
// blended, except across a cut (a jump no camera makes in one frame), where
// the earlier frame holds; before the first frame the first, after the last
// the last. An empty track gives the rest camera.
CAMERA_SAMPLE CameraTrackAt(const CAMERA_TRACK& track, float time);
