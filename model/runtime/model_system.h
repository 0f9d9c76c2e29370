#pragma once
#include <string>

#include "platform/handle.h"

// The model system's front door: its handle tables, start and end, and the
// loading of a model file into a model handle.

constexpr int kModelBaseKind = 13;
constexpr int kModelKind = 14;
constexpr int kModelTableCapacity = 32768;

struct MODEL;

// Settings every reader and the converter see. The viewer never changes
// them, so every load sees these defaults.
struct MODEL_LOAD_SETTINGS {
  int physics_mode = 0;             // 0 bakes physics into motions
  int optimize_vertices = 0;
  int recalculate_normals = 0;
  float smoothing_angle = 0.0f;     // set by InitModelSystem
  std::string second_motion_stem;   // extra motion search, empty when unset
  std::string second_motion_dir;
  int zero_alpha_opaque = 0;        // image decoding switch during texture loads
};

// What a reader is called with.
struct MODEL_LOAD_PARAM {
  MODEL_LOAD_SETTINGS settings;
  const unsigned char* file_image = nullptr;  // followed by one extra 0 byte
  int file_size = 0;
  std::string path;       // as given to LoadModel
  std::string file_name;  // last component without its last extension
  std::string directory;  // full path of the directory holding the file
};

int InitModelSystem();
int TerminateModelSystem();
bool IsModelSystemInitialized();
MODEL_LOAD_SETTINGS& GlobalLoadSettings();

// Path strings here are UTF-8 native paths (the file dialog and the command
// line give UTF-8); the CP932 awareness of the split is kept for paths that
// come from model data.
int LoadModel(const std::string& path);
int DeleteModel(int handle);
MODEL* LookupModel(int handle);

// Splits a path into its directory (made a full path) and its file name
// without the last extension.
void SplitModelPath(const std::string& path, std::string& directory, std::string& file_name);

// The sine table: entry i = sin(2 pi i / 65536) in single precision.
const float* SineTable();
