#pragma once
// The conversion's meshes: a frame's normals, positions, spherical blends and
// skin bones appended, and each read mesh's material slots as meshes of the
// model base with their vertices, welded, and shape vertices.
#include "convert/convert_state.h"

namespace convert {

int BuildMeshes(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_FRAME& rf);

}  // namespace convert
