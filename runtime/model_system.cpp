#include "runtime/model_system.h"

#include <cmath>
#include <memory>
#include <vector>

#include "math/sine_table.h"
#include "convert/key_sets.h"
#include "motion/motion_prefetch.h"
#include "runtime/animation_playback.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_loader.h"
#include "runtime/vertex_buffers.h"
#include "platform/file.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

constexpr const char* kTableName = "３Ｄモデル";
constexpr float kDefaultSmoothingAngle = 1.5620697f;  // 89.5 degrees

void DeleteModelRecord(int /*handle*/, plat::HANDLE_HEADER* record) {
  DestroyModelInstance(static_cast<MODEL*>(record));
}

void ReleaseModelBaseRecord(int /*handle*/, plat::HANDLE_HEADER* /*record*/) {
  // The record's destructor frees the model base.
}

int LoadModelFromFile(MODEL_LOAD_PARAM& param, int handle) {
  const std::string full_path = plat::FullPath(param.path);
  if (!IsModelSystemInitialized()) return -1;
  std::vector<uint8_t> image;
  // A folder is there but is no model; say so rather than "cannot read".
  if (plat::IsDirectory(param.path)) {
    plat::LogAdd(plat::Msg(plat::kMsgNotAModel), full_path.c_str());
    return -1;
  }
  int read = -1;
  {
    plat::LoadPhaseScope phase(plat::kPhaseFileRead);
    read = plat::ReadWholeFile(param.path, image, plat::kMaxModelFileBytes);
  }
  if (read != 0) {
    // A file over the limit was named by the read.
    if (read != plat::kFileTooLarge)
      plat::LogAdd(plat::Msg(plat::kMsgModelUnreadable), full_path.c_str());
    return -1;
  }
  param.file_size = image.size();
  image.push_back(0);
  param.file_image = image.data();
  int base_handle = -1;
  {
    // The first motion's cache entry is read while the file is parsed.
    MotionPrefetch prefetch(param);
    param.motion_prefetch = &prefetch;
    const plat::FolderListingScope listings;
    base_handle = RunModelReaders(param);
    param.motion_prefetch = nullptr;
  }
  if (base_handle < 0) return base_handle == kLoadCancelled ? kLoadCancelled : -1;
  plat::LoadPhaseScope phase(plat::kPhaseBuffers);
  // The load succeeds without buffers too: drawing then makes its vertices
  // on the CPU.
  SetupBaseVertexBuffers(base_handle);
  std::vector<uint8_t>().swap(image);
  param.file_image = nullptr;
  MODEL* model = plat::LookupHandleAs<MODEL>(handle, kModelKind);
  if (!model || CreateModelInstance(model, base_handle) != 0) {
    plat::LogAdd(plat::Msg(plat::kMsgModelInstanceFailed), full_path.c_str());
    plat::DeleteHandle(base_handle);
    return -1;
  }
  return 0;
}

}  // namespace

int InitModelSystem() {
  if (IsModelSystemInitialized()) return 0;
  if (plat::OpenHandleKind(kModelBaseKind, kModelTableCapacity, kTableName,
                           ReleaseModelBaseRecord) != 0) {
    return -1;
  }
  if (plat::OpenHandleKind(kModelKind, kModelTableCapacity, kTableName, DeleteModelRecord) != 0) {
    plat::CloseHandleKind(kModelBaseKind);
    return -1;
  }
  SineTable();  // built now rather than inside the first draw
  InstallAnimationEvaluator();
  MODEL_LOAD_SETTINGS& settings = GlobalLoadSettings();
  settings = MODEL_LOAD_SETTINGS{};
  settings.smoothing_angle = kDefaultSmoothingAngle;
  settings.prepare_anim_set_keys = PrepareAnimSetKeys;
  InitModelDrawResources();
  SetModelSystemInitialized(true);
  return 0;
}

int TerminateModelSystem() {
  if (!IsModelSystemInitialized()) return 0;
  // Models first: each releases its model base reference.
  plat::CloseHandleKind(kModelKind);
  plat::CloseHandleKind(kModelBaseKind);
  ReleaseModelDrawResources();
  SetModelSystemInitialized(false);
  return 0;
}

int LoadModel(const std::string& path) {
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  param.path = path;
  SplitModelPath(path, param.directory, param.file_name);
  const int handle = plat::NewHandle(kModelKind, std::make_unique<MODEL>());
  if (handle < 0) return -1;
  const int result = LoadModelFromFile(param, handle);
  if (result != 0) {
    plat::DeleteHandle(handle);
    return result == kLoadCancelled ? kLoadCancelled : -1;
  }
  return handle;
}

int DeleteModel(int handle) {
  if (!LookupModel(handle)) return -1;
  return plat::DeleteHandle(handle);
}
