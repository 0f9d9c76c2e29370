/*
 * Binds a model instance to its model base, releases that binding, and sets the instance's
 * position and scale; each setter also clears matrices_valid.
 */
#include "model/runtime/model_instance.h"

#include "model/runtime/model_system.h"

int CreateModelInstance(MODEL* model, int base_handle) {
  model->base_handle = base_handle;
  model->matrices_valid = 0;
  return 0;
}

void DestroyModelInstance(MODEL* model) {
  // The instance holds its model base's only reference.
  if (model->base_handle >= 0) plat::DeleteHandle(model->base_handle);
  // With the handle set to -1, a second destroy deletes nothing.
  model->base_handle = -1;
  model->base = nullptr;
}

int SetModelPosition(int handle, VECTOR3F position) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  model->translation = position;
  model->matrices_valid = 0;
  return 0;
}

int SetModelScale(int handle, VECTOR3F scale) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  model->scale = scale;
  model->matrices_valid = 0;
  return 0;
}
