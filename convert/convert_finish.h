#pragma once
// The conversion's closing passes: physics records, compacted vertex arrays,
// frame totals, skin-bone slots, change areas, alpha culling, frame matrices,
// the model passes, filled triangle lists and the main block's size.
#include "convert/convert_state.h"

namespace convert {

void BuildPhysics(CONVERT_STATE& conv);
int CompactVertexArrays(CONVERT_STATE& conv);
void SumFrameTotals(CONVERT_STATE& conv);
int FindSkinBoneSlots(CONVERT_STATE& conv);
void RoundChangeAreas(CONVERT_STATE& conv);
void ApplyAlphaCulling(CONVERT_STATE& conv);
void BuildFrameMatrices(CONVERT_STATE& conv);
int RunModelPasses(CONVERT_STATE& conv);
int FillLists(CONVERT_STATE& conv);
void ComputeMainBlockSize(CONVERT_STATE& conv);

}  // namespace convert
