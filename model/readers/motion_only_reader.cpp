/*
 * Turns a motion file image into a model holding only that motion: a scoped read model receives
 * the bake, then is converted into a model base whose handle is returned.
 */
#include "model/readers/motion_only_reader.h"

#include <new>

#include "model/build/convert_read_model.h"
#include "model/read/read_model.h"
#include "model/readers/model_motions.h"

namespace {

// Frees the read model on every path.
struct ReadModelScope {
  READ_MODEL model;
  ReadModelScope() { InitReadModel(model); }
  ~ReadModelScope() { TermReadModel(model); }
};

}  // namespace

int LoadMotionOnlyModel(const MODEL_LOAD_PARAM& param) {
  if (!param.file_image || param.file_size <= 0) return -1;
  try {
    ReadModelScope scope;
    READ_MODEL& model = scope.model;
    model.file_path = param.path;
    model.file_name = param.file_name;
    model.alpha_culling = 1;
    model.final_keys = 1;
    // A failed bake returns -1, and the scope's destructor still frees the read model.
    if (BakeStandaloneMotion(model, param.file_image, static_cast<size_t>(param.file_size)) != 0) {
      return -1;
    }
    return ConvertReadModel(param.settings, model, param.directory.c_str());
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
