#pragma once
// The model system's tables and the state every runtime unit reads: the
// handle kinds of model bases and model instances, whether the system is
// started, the load settings every load starts from, and the look-up of a
// model handle. The model system (model_system.h) opens the tables and sets
// the state at its start and end.
#include "readmodel/load_param.h"

constexpr int kModelBaseKind = 13;
constexpr int kModelKind = 14;
constexpr int kModelTableCapacity = 32768;

struct MODEL;

bool IsModelSystemInitialized();
// Set by the model system's start (true) and end (false).
void SetModelSystemInitialized(bool initialized);
MODEL_LOAD_SETTINGS& GlobalLoadSettings();

// The instance of a model handle; null for an invalid handle or while the
// model system is not started.
MODEL* LookupModel(int handle);
