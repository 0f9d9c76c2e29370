#pragma once
// The state one read of a PMX file builds, shared by the reader and its
// steps (materials), which fill it without needing the reader.
#include "readmodel/read_model.h"
#include "formats/pmx_file.h"
#include "readmodel/model_rig.h"

// Everything one read of a PMX file builds; freed together (the read model
// with TermReadModel) when it goes out of scope.
struct PMX_READ_STATE {
  PMX_FILE file;
  READ_MODEL model;
  READ_FRAME* mesh_frame = nullptr;  // "Mesh": owns both meshes and the shapes
  READ_MESH* main_mesh = nullptr;
  READ_MESH* morph_mesh = nullptr;  // null when the file has no vertex morphs
  MODEL_RIG rig;                    // bones, IK list, bodies and joints

  PMX_READ_STATE() = default;
  PMX_READ_STATE(const PMX_READ_STATE&) = delete;
  PMX_READ_STATE& operator=(const PMX_READ_STATE&) = delete;
  ~PMX_READ_STATE() { TermReadModel(model); }
};
