#pragma once
// Where a model reader hands its model to the motion code: the model's
// motion files are found beside it and baked, with IK and physics, into the
// read model's animation sets before the conversion.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/read/read_model.h"
#include "model/runtime/model_system.h"
#include "motion/bake_types.h"

// What the bake of a model's motions works on; everything is the reader's.
struct MOTION_BAKE_REQUEST {
  const MODEL_LOAD_PARAM* param = nullptr;  // load settings, path, file name, directory
  READ_MODEL* model = nullptr;
  BAKE_BONE* bones = nullptr;  // file bone order
  int bone_count = 0;
  IK_ENTRY* ik_list = nullptr;  // first entry in solving order, or null
  const BAKE_RIGIDBODY* bodies = nullptr;  // null unless the physics sections were read
  int body_count = 0;
  const BAKE_JOINT* joints = nullptr;
  int joint_count = 0;
  int pmx = 0;  // 0 PMD, 1 PMX: which IK solver runs and the message prefix
};

// Looks for the model's motion files: first under the load settings' second
// motion stem and directory (when set), then under the model's own file name
// and directory, numbers 000, 001, ... until one is missing; bakes each into
// the read model as the animation set "Anim%03d" (a running count over both
// searches). A bake that fails ends its search; the load goes on. Returns
// the number of animation sets added.
int FindAndBakeMotions(const MOTION_BAKE_REQUEST& request);

// Bakes a whole motion file image, with no bones, into the read model as the
// animation set "Anim000" (a motion file loaded as a model of its own). 0, or
// -1 when the image is not a motion that can be baked.
int BakeStandaloneMotion(READ_MODEL& model, const uint8_t* image, size_t size);

// A PMD or PMX reader's last steps: the model's motions are found and baked
// into the read model, then the read model becomes a model base. Returns the
// model base handle, or -1.
int BakeMotionsAndConvert(const MODEL_LOAD_PARAM& param, READ_MODEL& model,
                          std::vector<BAKE_BONE>& bones, IK_ENTRY* ik_list,
                          const std::vector<BAKE_RIGIDBODY>& bodies,
                          const std::vector<BAKE_JOINT>& joints, int pmx);
