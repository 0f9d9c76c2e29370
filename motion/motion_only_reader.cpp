#include "motion/motion_only_reader.h"

#include <new>

#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "motion/vmd_file.h"

namespace {

// Frees the read model on every path.
struct ReadModelScope {
  READ_MODEL model;
  ReadModelScope() { InitReadModel(model); }
  ~ReadModelScope() { TermReadModel(model); }
};

}  // namespace

int LoadMotionOnlyModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail) {
  // Anything else was refused by every model reader; declining it silently
  // leaves the loader to say that the file is no model at all.
  if (!IsVmdImage(param.file_image, param.file_size)) return -1;
  try {
    ReadModelScope scope;
    READ_MODEL& model = scope.model;
    model.file_path = param.path;
    model.file_name = param.file_name;
    model.alpha_culling = 1;
    model.final_keys = 1;
    MODEL_RIG rig;
    rig.motions = kRigStandaloneMotion;
    rig.motion_image = param.file_image;
    rig.motion_size = param.file_size;
    return tail(param, model, rig);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
