// A read frame's Euler rotation by its rotation order, and its local matrix.
#include "model/build/frame_decompose.h"
#include "model/build/matrix44.h"
#include "model/read/read_model.h"

namespace {

MATRIX44 AxisRotation(int axis, VECTOR3F rotation) {
  switch (axis) {
    case 0:
      return RotationX44(rotation.x);
    case 1:
      return RotationY44(rotation.y);
    default:
      return RotationZ44(rotation.z);
  }
}

// The axes of each rotation order, the first applied first.
constexpr int kOrderAxes[6][3] = {
    {0, 1, 2},  // XYZ
    {0, 2, 1},  // XZY
    {1, 2, 0},  // YZX
    {1, 0, 2},  // YXZ
    {2, 0, 1},  // ZXY
    {2, 1, 0},  // ZYX
};

}  // namespace

MATRIX44 RotationOrderMatrix(VECTOR3F rotation, int order) {
  if (order < 0 || order > 5) return Identity44();
  const int* axes = kOrderAxes[order];
  MATRIX44 m = AxisRotation(axes[0], rotation);
  m = Multiply44(m, AxisRotation(axes[1], rotation));
  return Multiply44(m, AxisRotation(axes[2], rotation));
}

MATRIX44 ReadFrameLocalMatrix(const READ_FRAME& frame) {
  return FrameFieldsMatrix(frame.scale, frame.post_rotation_used ? &frame.post_rotation : nullptr,
                           frame.rotation, frame.pre_rotation_used ? &frame.pre_rotation : nullptr,
                           frame.translation, frame.rotation_order);
}
