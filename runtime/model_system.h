#pragma once
#include <string>

#include "readmodel/load_param.h"
#include "platform/handle.h"

// The model system's front door: its handle tables, start and end, and the
// loading of a model file into a model handle.

constexpr int kModelBaseKind = 13;
constexpr int kModelKind = 14;
constexpr int kModelTableCapacity = 32768;

struct MODEL;

int InitModelSystem();
int TerminateModelSystem();
bool IsModelSystemInitialized();
MODEL_LOAD_SETTINGS& GlobalLoadSettings();

// Path strings here are UTF-8 native paths (the file dialog and the command
// line give UTF-8); the CP932 awareness of the split is kept for paths that
// come from model data. The model handle, -1 on failure, or kLoadCancelled
// when the load settings' progress hook stopped the motion bake (one log
// line; nothing of the model is kept).
int LoadModel(const std::string& path);
int DeleteModel(int handle);
MODEL* LookupModel(int handle);

// Splits a path into its directory (made a full path) and its file name
// without the last extension.
void SplitModelPath(const std::string& path, std::string& directory, std::string& file_name);
