#pragma once
// The dance's light in the viewer. The light that plays is a light motion
// given with --light or dropped on the window when there is one, else the
// light keys of the played motion's own file, else the default light of
// dance files. Each frame sets the drawing's light from it.
#include <string>

#include "app/viewer_state.h"
#include "motion/light_track.h"

struct DANCE_LIGHT_STATE {
  LIGHT_TRACK given;  // from --light or a dropped file; empty when none
  std::string given_path;
  LIGHT_TRACK own;       // the played motion's own light keys
  std::string own_path;  // the file they were read from
  bool own_read = false;
  int own_model = -1;  // what the own keys were read for
  int own_set = -1;
  size_t own_dropped = 0;
};

DANCE_LIGHT_STATE& DanceLight();

// Reads a motion file for its light keys alone and makes them the light.
// 0, or -1 with one line when the file cannot be read or holds no light
// keys (the light then stays as it was). Keys with bad values keep the key
// before them, with one line for the file.
int LoadDanceLight(const std::string& path);

// The light at a play time (frames): the given track, the played motion's
// own, or the default.
LIGHT_SAMPLE DanceLightAt(const VIEWER_STATE& v, float time);

// Sets the drawing's light (plat::SetLight) to the dance's light at a time.
// Light keys of 154/255 grey give the materials the brightness they have
// under the plain light.
void ApplyDanceLight(const VIEWER_STATE& v, float time);
