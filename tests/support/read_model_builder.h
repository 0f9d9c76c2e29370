#pragma once
// Builds small read models in code for the model-building tests.
#include <array>
#include <initializer_list>
#include <vector>

#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "platform/handle.h"

struct ReadModelBuilder {
  READ_MODEL rm;

  ReadModelBuilder() {
    InitReadModel(rm);
    rm.file_path = "models/test.pmx";
    rm.file_name = "test";
  }
  ~ReadModelBuilder() { TermReadModel(rm); }
  ReadModelBuilder(const ReadModelBuilder&) = delete;
  ReadModelBuilder& operator=(const ReadModelBuilder&) = delete;

  READ_FRAME* Frame(const char* name, READ_FRAME* parent = nullptr) {
    return AddReadFrame(rm, name, parent);
  }

  READ_MATERIAL* Material(const char* name, COLOR4F diffuse = {1, 1, 1, 1}) {
    READ_MATERIAL* m = AddReadMaterial(rm, name);
    m->diffuse = diffuse;
    return m;
  }

  // A triangle mesh on a frame: one normal (0, 0, -1) per position, normal
  // index = position index; slots[i] is the material slot of triangle i.
  READ_MESH* Mesh(READ_FRAME* frame, const std::vector<VECTOR3F>& positions,
                  const std::vector<std::array<int, 3>>& triangles,
                  const std::vector<READ_MATERIAL*>& materials = {},
                  const std::vector<int>& slots = {}) {
    READ_MESH* mesh = AddReadMesh(rm, frame);
    mesh->positions = positions;
    mesh->normals.assign(positions.size(), VECTOR3F{0, 0, -1});
    mesh->materials = materials;
    ReserveReadFaces(rm, *mesh, static_cast<int>(triangles.size()), 3);
    for (size_t i = 0; i < triangles.size(); ++i) {
      READ_FACE& f = mesh->faces[i];
      f.index_count = 3;
      f.material_slot = slots.empty() ? 0 : slots[i];
      for (int k = 0; k < 3; ++k) {
        f.position_indices[k] = triangles[i][k];
        f.normal_indices[k] = triangles[i][k];
      }
    }
    return mesh;
  }

  // A skin weight of the mesh for the bone frame, offset = minus the bone's
  // position.
  READ_SKINWEIGHT* Skin(READ_MESH* mesh, const READ_FRAME* bone,
                        std::initializer_list<READ_WEIGHT> weights, VECTOR3F bone_position = {}) {
    READ_SKINWEIGHT* w = AddReadSkinWeight(rm);
    for (int i = 0; i < 4; ++i) w->offset_matrix.m[i][i] = 1.0f;
    w->offset_matrix.m[3][0] = -bone_position.x;
    w->offset_matrix.m[3][1] = -bone_position.y;
    w->offset_matrix.m[3][2] = -bone_position.z;
    w->frame_index = bone ? bone->index : -1;
    w->weights = weights;
    mesh->skin_weights.push_back(w);
    return w;
  }
};

inline std::vector<VECTOR3F> QuadPositions() {
  return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
}

// Opens the model-base handle table for a test when nothing else has, and
// closes it again afterwards (deleting what the test left).
class ModelBaseTableScope {
 public:
  ModelBaseTableScope() {
    if (!plat::IsHandleKindOpen(kModelBaseHandleKind)) {
      opened_ = plat::OpenHandleKind(kModelBaseHandleKind, 32768, "３Ｄモデル",
                                     DeleteModelBaseRecord) == 0;
    }
  }
  ~ModelBaseTableScope() {
    if (opened_) plat::CloseHandleKind(kModelBaseHandleKind);
  }
  ModelBaseTableScope(const ModelBaseTableScope&) = delete;
  ModelBaseTableScope& operator=(const ModelBaseTableScope&) = delete;

 private:
  bool opened_ = false;
};
