/*
 * Brings a model instance's frame world matrices and skin matrices up to date only when they are
 * marked invalid. Pending animations are evaluated first, then the placement matrix is rebuilt if
 * bit 0 of change area B is set, then each frame whose bit is set is recomputed from its parent's
 * world matrix, and each skin bone whose target frame changed gets its inverse bind matrix times
 * that frame's world matrix. Frames are visited in index order, so a parent must precede its
 * children for them to read its fresh world matrix.
 */
#include "runtime/frame_matrices.h"

#include <algorithm>
#include <vector>

#include "math/matrix34.h"
#include "runtime/change_bits.h"
#include "runtime/instance_records.h"

namespace {

// Null until SetAnimationEvaluator is called; while null, pending animations are only marked
// evaluated.
AnimationEvaluator g_evaluator = nullptr;

}  // namespace

void SetAnimationEvaluator(AnimationEvaluator evaluator) { g_evaluator = evaluator; }

int UpdateFrameMatrices(MODEL& model) {
  MODEL_BASE* base = model.base;
  if (!base) return -1;
  // Whoever changes the placement or a frame must clear matrices_valid as well as set the change
  // bit, or this returns early.
  if (model.matrices_valid) return 0;
  if (!model.animations_evaluated) {
    if (g_evaluator) g_evaluator(model);
    model.animations_evaluated = 1;
  }
  if (TestChangeBit(model.change_b, 0)) {
    model.model_matrix =
        model.user_matrix_used
            ? model.user_matrix
            : PlacementMatrix34(model.translation,
                                VECTOR3F{model.rotation[0], model.rotation[1], model.rotation[2]},
                                model.scale);
  }
  const size_t frame_count = model.frames.size();
  for (size_t i = 0; i < frame_count; ++i) {
    FRAME& frame = model.frames[i];
    int count = 0;
    if (!TestChangeBit(model.change_b, FrameRunB(*frame.base, &count))) continue;
    const MATRIX34& parent = frame.parent ? frame.parent->world : model.model_matrix;
    // Precedence is user matrix, then animated pose, then rest local matrix; local_kind 0 makes
    // the frame's world its parent's.
    if (frame.user_matrix_used) {
      frame.world = MultiplyMatrix34(frame.user_matrix, parent);
    } else if (frame.pose_used) {
      frame.world = MultiplyMatrix34(frame.pose_local, parent);
    } else if (frame.base->local_kind == 0) {
      frame.world = parent;
    } else {
      frame.world = MultiplyMatrix34(frame.base->local_matrix, parent);
    }
  }
  // The change bits still name the frames just rebuilt.
  const size_t bone_count = std::min(base->skin_bones.size(), model.skin_matrices.size());
  for (size_t j = 0; j < bone_count; ++j) {
    const SKIN_BONE_BASE& bone = base->skin_bones[j];
    if (bone.target_frame < 0 || static_cast<size_t>(bone.target_frame) >= frame_count) continue;
    const FRAME& target = model.frames[static_cast<size_t>(bone.target_frame)];
    if (!TestChangeBit(model.change_b, FrameRunB(*target.base, nullptr))) continue;
    model.skin_matrices[j] = MultiplyMatrix34(bone.inverse_bind, target.world);
  }
  // Cleared only after the skin pass, which reads the same bits.
  std::fill(model.change_b.begin(), model.change_b.end(), 0u);
  model.matrices_valid = 1;
  return 0;
}
