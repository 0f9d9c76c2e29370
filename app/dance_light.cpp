#include "app/dance_light.h"

#include <cstdint>
#include <vector>

#include "app/dance_song.h"
#include "runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/view3d.h"

namespace {

// The default light colour of dance files, which the plain light's full
// diffuse stands for.
constexpr float kDefaultLightColour = 154.0f / 255.0f;

// One line: the error log and, with a window, the screen.
void Say(plat::MessageId id, const std::string& path) {
  plat::LogAdd(plat::Msg(id), path.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf(plat::Msg(id), path.c_str());
}

// Reads a file's light keys: 0, or -1 with the reason in *why (0 when the
// file holds no light keys, which is no fault for a dance).
int ReadLightFile(const std::string& path, LIGHT_TRACK& track, plat::MessageId* why) {
  std::vector<uint8_t> image;
  const int read = plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes);
  if (read != 0) {
    *why = read == plat::kFileTooLarge ? plat::kMessageCount : plat::kMsgLightUnreadable;
    return -1;
  }
  int bad = 0;
  if (ReadLightMotion(image.data(), image.size(), track, &bad) != 0) {
    *why = plat::kMsgNoLightKeys;
    return -1;
  }
  if (bad > 0) Say(plat::kMsgBadLightKeys, path);
  return 0;
}

// The played motion's own light, read again when the model, the played
// set or the dropped dances changed.
const LIGHT_TRACK& OwnTrack(const VIEWER_STATE& v) {
  DANCE_LIGHT_STATE& d = DanceLight();
  const int set_index = GetAnimationSetIndex(v.model, v.attach_index);
  const size_t dropped = v.added_dances.size();
  if (!d.own_read || d.own_model != v.model || d.own_set != set_index || d.own_dropped != dropped) {
    d.own_read = true;
    d.own_model = v.model;
    d.own_set = set_index;
    d.own_dropped = dropped;
    const std::string path = PlayedMotionPath(v, set_index);
    d.own_path = path;
    d.own = LIGHT_TRACK{};
    plat::MessageId why = plat::kMessageCount;
    if (!path.empty() && ReadLightFile(path, d.own, &why) != 0) d.own = LIGHT_TRACK{};
  }
  return d.own;
}

}  // namespace

DANCE_LIGHT_STATE& DanceLight() {
  static DANCE_LIGHT_STATE state;
  return state;
}

int LoadDanceLight(const std::string& path) {
  LIGHT_TRACK track;
  plat::MessageId why = plat::kMessageCount;
  if (ReadLightFile(path, track, &why) != 0) {
    // A file over the limit was named by the read.
    if (why != plat::kMessageCount) Say(why, path);
    return -1;
  }
  DANCE_LIGHT_STATE& d = DanceLight();
  d.given = std::move(track);
  d.given_path = path;
  return 0;
}

LIGHT_SAMPLE DanceLightAt(const VIEWER_STATE& v, float time) {
  const DANCE_LIGHT_STATE& d = DanceLight();
  if (!d.given.samples.empty()) return LightTrackAt(d.given, time);
  return LightTrackAt(OwnTrack(v), time);
}

void ApplyDanceLight(const VIEWER_STATE& v, float time) {
  const LIGHT_SAMPLE s = DanceLightAt(v, time);
  plat::LIGHT light = plat::DefaultLight();
  light.direction = s.direction;
  const float c[3] = {s.colour.x, s.colour.y, s.colour.z};
  for (int i = 0; i < 3; ++i) {
    light.diffuse[i] = c[i] / kDefaultLightColour;
    light.specular[i] = c[i] / kDefaultLightColour;
  }
  // A blend of two keys that cancels out keeps the light as it was.
  plat::SetLight(light);
}
