#pragma once
#include <string>

#include "readmodel/load_param.h"
#include "runtime/model_path.h"
#include "runtime/model_table.h"
#include "platform/handle.h"

// The model system's front door: start and end (the handle tables of
// model_table.h), and the loading of a model file into a model handle.

int InitModelSystem();
int TerminateModelSystem();

// Path strings here are UTF-8 native paths (the file dialog and the command
// line give UTF-8); the CP932 awareness of the split is kept for paths that
// come from model data. The model handle, -1 on failure, or kLoadCancelled
// when the load settings' progress hook stopped the motion bake (one log
// line; nothing of the model is kept).
int LoadModel(const std::string& path);
int DeleteModel(int handle);
