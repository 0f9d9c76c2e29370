#pragma once
// The state one read of a PMD file builds, shared by the reader and its
// steps (materials, morph mesh), which fill it without needing the reader.
#include "readmodel/read_model.h"
#include "formats/pmd_file.h"
#include "readmodel/model_rig.h"

// Everything one read of a PMD file builds; freed together (the read model
// with TermReadModel) when it goes out of scope.
struct PMD_READ_STATE {
  PMD_FILE file;
  READ_MODEL model;
  READ_FRAME* mesh_frame = nullptr;  // "Mesh": owns both meshes and the shapes
  READ_MESH* main_mesh = nullptr;
  READ_MESH* morph_mesh = nullptr;  // null when the file has no facial morphs
  MODEL_RIG rig;                    // bones, IK list, bodies and joints

  PMD_READ_STATE() = default;
  PMD_READ_STATE(const PMD_READ_STATE&) = delete;
  PMD_READ_STATE& operator=(const PMD_READ_STATE&) = delete;
  ~PMD_READ_STATE() { TermReadModel(model); }
};
