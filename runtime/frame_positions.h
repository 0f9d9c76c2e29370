#pragma once
// Where the bones of a model instance stand: each bone frame's origin at
// the current pose, for checking poses against other tools.
#include <string>
#include <vector>

#include "platform/math_types.h"

struct BONE_POSITION {
  std::string name;   // as the model stores it (CP932)
  VECTOR3F position;  // model space: the instance's own placement taken out
};

// Brings the instance's frame matrices up to date (evaluating attached
// animations at their current time) and lists, in frame order, every bone
// frame: the frames that carry no meshes and that no camera animation
// drives. 0, or -1 for an invalid handle.
int GetBonePositions(int model, std::vector<BONE_POSITION>& out);
