#pragma once
// The conversion's preparation: the texture directory, the shape tables, a
// default material, every read mesh checked, triangulated, welded and
// partitioned, the frames counted, and the model base allocated to the counts.
#include "convert/convert_state.h"

namespace convert {

int PrepareDirectory(CONVERT_STATE& conv);
int MakeShapeTables(CONVERT_STATE& conv);
int AddDefaultMaterial(CONVERT_STATE& conv);
int PrepareMeshes(CONVERT_STATE& conv);
void CountFrames(CONVERT_STATE& conv);
int Allocate(CONVERT_STATE& conv);

}  // namespace convert
