#pragma once
// The conversion's copies into the model base: names, animation sets with
// their key sets, textures and materials.
#include "convert/convert_state.h"

namespace convert {

void CopyNames(CONVERT_STATE& conv);
int CopyAnimations(CONVERT_STATE& conv);
// The textures are made in read-model order, with the messages in that
// order; only their decoding moves to a helper thread.
int CopyTextures(CONVERT_STATE& conv);
void CopyMaterials(CONVERT_STATE& conv);

}  // namespace convert
