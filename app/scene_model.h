#pragma once
// A model of a scene as the command line and scene files give it: its file,
// its motions and where it stands. Every model stands at the origin unless
// placed: the dances of a duet place their own dancers.
#include <string>
#include <vector>

// The most models one scene holds.
constexpr int kMaxSceneModels = 16;

// A place on the floor and a turn about the vertical axis.
struct SCENE_PLACE {
  float x = 0.0f;
  float z = 0.0f;
  float angle = 0.0f;  // degrees, about +y
  bool operator==(const SCENE_PLACE&) const = default;
};

struct SCENE_MODEL {
  std::string path;
  std::vector<std::string> motion_files;  // empty: the numbered motions beside it
  SCENE_PLACE place;
  bool operator==(const SCENE_MODEL&) const = default;
};
