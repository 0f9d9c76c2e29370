#include "runtime/frame_positions.h"

#include <new>

#include "math/matrix34.h"
#include "readmodel/read_model.h"
#include "runtime/frame_matrices.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"

namespace {

// Frames that an animation with camera values (distance, view angle,
// projection) drives are cameras, not bones. Every set counts, those the
// conversion made and those kept apart (a streamed bake's, a dropped
// dance's): a motion's camera frame is no bone however its keys came.
std::vector<char> CameraFrames(const MODEL_BASE& base) {
  std::vector<char> camera(base.frames.size(), 0);
  const auto mark = [&camera](const ANIM_BASE& anim) {
    if (anim.target_frame_index < 0 ||
        static_cast<size_t>(anim.target_frame_index) >= camera.size())
      return;
    for (int k = 0; k < anim.keyset_count; ++k) {
      if (anim.keysets[k].data_type == kDataTypeCamera)
        camera[static_cast<size_t>(anim.target_frame_index)] = 1;
    }
  };
  for (const ANIM_BASE& anim : base.anims) mark(anim);
  for (const ANIMSET_BASE& set : base.anim_sets) {
    for (int a = 0; set.anims != nullptr && a < set.anim_count; ++a) mark(set.anims[a]);
  }
  return camera;
}

}  // namespace

int GetBonePositions(int handle, std::vector<BONE_POSITION>& out) {
  out.clear();
  MODEL* model = LookupModel(handle);
  if (!model || !model->base || UpdateFrameMatrices(*model) != 0) return -1;
  try {
    const std::vector<char> camera = CameraFrames(*model->base);
    const MATRIX34 to_model = InverseMatrix34(model->model_matrix);
    for (size_t f = 0; f < model->frames.size(); ++f) {
      const FRAME& frame = model->frames[f];
      if (frame.mesh_count > 0 || camera[f]) continue;
      const VECTOR3F world{frame.world.m[0][3], frame.world.m[1][3], frame.world.m[2][3]};
      out.push_back(BONE_POSITION{frame.base->name ? frame.base->name : "",
                                  TransformPoint34(to_model, world)});
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return -1;
  }
  return 0;
}
