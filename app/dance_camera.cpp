/*
 * Holds the viewer's dance camera state in one process-wide record. The track followed is the one
 * loaded from a file when that has samples; otherwise it is the played motion's own track, read
 * again only when the model, the attach slot or the animation length changes. A follow flag,
 * switched by the C key or the panel button, decides whether ShownStereoRig returns the free rig
 * or one moved to the track's sample at the given time. A free rig is returned whenever no track
 * has samples or following fails.
 */
#include "app/dance_camera.h"

#include <cstdint>
#include <vector>

#include "runtime/animation_playback.h"
#include "runtime/dance_camera.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"

namespace {

// Index of the C key in the key table that UpdateDanceCameraKey reads.
constexpr int kKeyC = 0x2E;

// Reads the played motion's own camera again when the model, the slot or
// the attached set changed.
const CAMERA_TRACK& OwnTrack(const VIEWER_STATE& v) {
  DANCE_CAMERA_STATE& d = DanceCamera();
  const float length = GetAnimationLength(v.model, v.attach_index);
  if (d.own_model != v.model || d.own_slot != v.attach_index || d.own_length != length) {
    d.own_model = v.model;
    d.own_slot = v.attach_index;
    d.own_length = length;
    if (GetAnimationCameraTrack(v.model, v.attach_index, d.own) != 0) d.own = CAMERA_TRACK{};
  }
  return d.own;
}

// One line: the error log and, with a window, the screen.
void Say(plat::MessageId id, const std::string& path) {
  plat::LogAdd(plat::Msg(id), path.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf(plat::Msg(id), path.c_str());
}

const CAMERA_TRACK& PlayedTrack(const VIEWER_STATE& v) {
  const DANCE_CAMERA_STATE& d = DanceCamera();
  return d.given.samples.empty() ? OwnTrack(v) : d.given;
}

}  // namespace

DANCE_CAMERA_STATE& DanceCamera() {
  static DANCE_CAMERA_STATE state;
  return state;
}

// Returns 0 on success or -1 on failure. A successful load replaces any earlier given track and
// turns following on.
int LoadDanceCamera(const std::string& path) {
  std::vector<uint8_t> image;
  const int read = plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes);
  if (read != 0) {
    // A file over the limit was named by the read.
    if (read != plat::kFileTooLarge) Say(plat::kMsgCameraUnreadable, path);
    return -1;
  }
  CAMERA_TRACK track;
  if (ReadCameraMotion(image.data(), image.size(), track) != 0) {
    Say(plat::kMsgNoCameraKeys, path);
    return -1;
  }
  DANCE_CAMERA_STATE& d = DanceCamera();
  d.given = std::move(track);
  d.given_path = path;
  d.follow = 1;
  return 0;
}

bool HasDanceCamera(const VIEWER_STATE& v) { return !PlayedTrack(v).samples.empty(); }

bool ShowsDanceCamera(const VIEWER_STATE& v) {
  return DanceCamera().follow == 1 && HasDanceCamera(v);
}

void ToggleDanceCamera() {
  DANCE_CAMERA_STATE& d = DanceCamera();
  d.follow = d.follow ? 0 : 1;
}

void UpdateDanceCameraKey(const char keys[256]) {
  DANCE_CAMERA_STATE& d = DanceCamera();
  // The toggle fires only on the frame the key goes down; holding the key does not repeat it.
  if (keys[kKeyC] && !d.key_latch) ToggleDanceCamera();
  d.key_latch = keys[kKeyC] ? 1 : 0;
}

STEREO_RIG ShownStereoRig(const VIEWER_STATE& v, const STEREO_RIG& free_rig, float time) {
  if (!ShowsDanceCamera(v)) return free_rig;
  STEREO_RIG rig = free_rig;
  // If the track's sample cannot be followed, the free rig is shown unchanged.
  if (FollowDanceCamera(rig, CameraTrackAt(PlayedTrack(v), time)) != 0) return free_rig;
  return rig;
}

bool DanceCameraCutsBetween(const VIEWER_STATE& v, float from, float to) {
  return CameraTrackCutsBetween(PlayedTrack(v), from, to);
}
