#pragma once
// Files dropped on the window, told apart by their contents: a model loads
// (with the dances dropped with it); a dance (a VMD with bone or morph keys)
// is baked onto the model on screen, which is loaded again with it; a
// camera motion (a VMD with camera keys alone), a light (a VMD with light
// keys alone) and a song go to their places (drop_targets.h); a scene file
// replaces the scene. Files dropped together are one set: a model, its
// dances and a song. A file that is none of these gets one line and changes
// nothing.
#include <string>
#include <vector>

#include "app/viewer_state.h"

enum DroppedFileKind {
  kDroppedModel,        // PMD, PMX or MQO
  kDroppedScene,        // a scene file
  kDroppedDance,        // VMD with bone or morph keys
  kDroppedCamera,       // VMD with camera keys only
  kDroppedLight,        // VMD with light keys only
  kDroppedSong,         // WAV, Ogg, FLAC, MP3 or AAC/M4A
  kDroppedEmptyMotion,  // VMD without any keys
  kDroppedBadMotion,    // VMD that cannot be read or is too large (its line is in the log)
  kDroppedUnreadable,   // cannot be opened (or a folder)
  kDroppedUnknown,      // none of these
};

// What a file is, by its first bytes (a VMD is read whole for its keys; a
// damaged one logs its line).
DroppedFileKind ClassifyDroppedFile(const std::string& path);

// One drop's files, sorted by kind; dances keep their order.
struct DROPPED_SET {
  std::string scene;  // the first scene file: it replaces the whole scene
  std::string model;  // the first model; further ones are left out
  std::vector<std::string> dances;
  std::string camera;
  std::string light;
  std::string song;
};
DROPPED_SET SortDroppedFiles(const std::vector<std::string>& paths);

// Acts on one drop. A model replaces the scene, or, with join, joins it
// (with the dances dropped with it as its motions).
void TakeDroppedSet(VIEWER_STATE& v, const std::vector<std::string>& paths, bool join = false);
