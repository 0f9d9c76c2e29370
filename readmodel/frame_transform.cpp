// A read frame's local matrix from its fields.
#include "math/frame_decompose.h"
#include "readmodel/read_model.h"

MATRIX44 ReadFrameLocalMatrix(const READ_FRAME& frame) {
  return FrameFieldsMatrix(frame.scale, frame.post_rotation_used ? &frame.post_rotation : nullptr,
                           frame.rotation, frame.pre_rotation_used ? &frame.pre_rotation : nullptr,
                           frame.translation, frame.rotation_order);
}
