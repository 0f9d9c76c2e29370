/*
 * Keeps one lazily built static state holding the started flag and the global load settings.
 * LookupModel refuses every handle until the flag is set, then resolves the handle through the
 * platform table as kModelKind.
 */
#include "runtime/model_table.h"

#include "runtime/instance_records.h"
#include "platform/handle.h"

namespace {

struct ModelTableState {
  bool initialized = false;
  MODEL_LOAD_SETTINGS settings;
};

ModelTableState& State() {
  static ModelTableState state;
  return state;
}

}  // namespace

bool IsModelSystemInitialized() { return State().initialized; }

void SetModelSystemInitialized(bool initialized) { State().initialized = initialized; }

MODEL_LOAD_SETTINGS& GlobalLoadSettings() { return State().settings; }

MODEL* LookupModel(int handle) {
  if (!State().initialized) return nullptr;
  return plat::LookupHandleAs<MODEL>(handle, kModelKind);
}
