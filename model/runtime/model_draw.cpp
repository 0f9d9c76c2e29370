/*
 * Checks the handle and skips hidden instances; a visible one returns 0 too.
 */
#include "model/runtime/model_draw.h"

#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"

int DrawModel(int handle) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  if (!model->visible) return 0;
  return 0;
}
