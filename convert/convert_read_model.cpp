// The read-model conversion: builds a model base from a filled read model in
// one pass, in a fixed order of steps (each group of steps a unit of its own).
#include "convert/convert_read_model.h"

#include <new>
#include <vector>

#include "convert/convert_copy.h"
#include "convert/convert_finish.h"
#include "convert/convert_frames.h"
#include "convert/convert_prepare.h"
#include "convert/convert_state.h"
#include "convert/key_sets.h"
#include "convert/skin_bone_merge.h"
#include "readmodel/load_param.h"
#include "platform/log.h"

namespace {

// Uses the settings' gravity only when the settings type has set_gravity and gravity and the flag
// is on; otherwise it returns kDefaultGravity.
template <class S>
float GravityOf(const S& settings) {
  if constexpr (requires {
                  settings.set_gravity;
                  settings.gravity;
                }) {
    return settings.set_gravity ? settings.gravity : kDefaultGravity;
  } else {
    return kDefaultGravity;
  }
}

// Later steps depend on the totals, so the key sets and mesh counts come before Allocate. The
// welding buffer is released before the closing passes, once it is no longer used.
int Run(CONVERT_STATE& conv) {
  using namespace convert;
  if (PrepareDirectory(conv) != 0) return -1;
  PrepareKeySets(conv.rm);
  if (MakeShapeTables(conv) != 0 || AddDefaultMaterial(conv) != 0 || PrepareMeshes(conv) != 0)
    return -1;
  CountFrames(conv);
  if (Allocate(conv) != 0) return -1;
  CopyNames(conv);
  conv.base->gravity = GravityOf(conv.settings);
  if (CopyAnimations(conv) != 0 || CopyTextures(conv) != 0) return -1;
  CopyMaterials(conv);
  if (BuildFrames(conv) != 0) return -1;
  BuildPhysics(conv);
  if (CompactVertexArrays(conv) != 0) return -1;
  SumFrameTotals(conv);
  if (FindSkinBoneSlots(conv) != 0) return -1;
  RoundChangeAreas(conv);
  OptimizeSkinBones(*conv.base);
  ApplyAlphaCulling(conv);
  BuildFrameMatrices(conv);
  std::vector<int32_t>().swap(conv.chain_head);
  std::vector<int32_t>().swap(conv.chain_next);
  std::vector<uint16_t>().swap(conv.chain_list);
  if (RunModelPasses(conv) != 0 || FillLists(conv) != 0) return -1;
  ComputeMainBlockSize(conv);
  // Setting the state's handle to -1 keeps its destructor from deleting the finished base, so the
  // caller owns it.
  const int handle = conv.handle;
  conv.handle = -1;
  return handle;
}
}  // namespace

int ConvertReadModel(const MODEL_LOAD_SETTINGS& settings, READ_MODEL& model, const char* directory,
                     const TEXTURE_FILE_READER* reader) {
  try {
    // The state is destroyed on every exit, so a failed step or a bad_alloc from any step frees
    // the partly built base's handle.
    CONVERT_STATE state(settings, model, directory, reader);
    return Run(state);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
}
