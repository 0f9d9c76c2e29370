#pragma once
// Read models built in code for the mesh, triangle-list and normal tests, and
// a model-base handle that converts one and releases it again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"

namespace meshtest {

constexpr float kDefaultAngle = 1.5620697f;

inline VECTOR3F V(float x, float y, float z) { return {x, y, z}; }

// A read model with one top frame holding one mesh; bone frames can be added
// below the top frame.
class ReadMeshBuilder {
 public:
  ReadMeshBuilder() {
    InitReadModel(model);
    frame = AddReadFrame(model, "root", nullptr);
    mesh = AddReadMesh(model, frame);
  }
  ~ReadMeshBuilder() { TermReadModel(model); }
  ReadMeshBuilder(const ReadMeshBuilder&) = delete;
  ReadMeshBuilder& operator=(const ReadMeshBuilder&) = delete;

  // Faces as lists of position indices. Normal, colour and UV lists carry
  // the position index plus 1000, 2000 and 3000 so that tests can follow
  // each corner; slots default to 0.
  void Faces(const std::vector<std::vector<int>>& faces, const std::vector<int>& slots = {}) {
    Faces(*mesh, faces, slots);
  }
  void Faces(READ_MESH& m, const std::vector<std::vector<int>>& faces,
             const std::vector<int>& slots = {}) {
    int capacity = 3;
    for (const auto& f : faces) capacity = std::max(capacity, static_cast<int>(f.size()));
    ASSERT_EQ(0, ReserveReadFaces(model, m, static_cast<int>(faces.size()), capacity));
    for (size_t i = 0; i < faces.size(); ++i) {
      READ_FACE& f = m.faces[i];
      f.index_count = static_cast<int32_t>(faces[i].size());
      f.material_slot = i < slots.size() ? slots[i] : 0;
      for (size_t c = 0; c < faces[i].size(); ++c) {
        f.position_indices[c] = faces[i][c];
        f.normal_indices[c] = faces[i][c] + 1000;
        f.color_indices[c] = faces[i][c] + 2000;
        f.uv_indices[0][c] = faces[i][c] + 3000;
      }
    }
  }

  // Plain faces whose normal and UV lists name valid entries (one normal
  // and one UV per position), for meshes that go through the conversion.
  void ConvertibleFaces(const std::vector<std::vector<int>>& faces,
                        const std::vector<int>& slots = {}) {
    Faces(faces, slots);
    for (READ_FACE& f : mesh->faces) {
      for (int c = 0; c < f.index_count; ++c) {
        f.normal_indices[c] = f.position_indices[c];
        f.color_indices[c] = 0;
        f.uv_indices[0][c] = f.position_indices[c];
      }
    }
    mesh->normals.assign(mesh->positions.size(), V(0, 1, 0));
    mesh->uvs[0].assign(mesh->positions.size(), READ_UV{0, 0, 0, 0});
    for (size_t i = 0; i < mesh->positions.size(); ++i) {
      mesh->uvs[0][i].u = static_cast<float>(i);
    }
  }

  READ_MATERIAL* Material(const char* name) {
    READ_MATERIAL* material = AddReadMaterial(model, name);
    mesh->materials.push_back(material);
    return material;
  }

  // A bone frame below the top frame.
  READ_FRAME* BoneFrame(const char* name) { return AddReadFrame(model, name, frame); }

  // A skin weight of the mesh: the bone frame and its (position, weight)s.
  READ_SKINWEIGHT* Bone(int frame_index, const std::vector<READ_WEIGHT>& weights,
                        READ_MESH* m = nullptr) {
    READ_SKINWEIGHT* sw = AddReadSkinWeight(model);
    sw->frame_index = frame_index;
    std::memset(&sw->offset_matrix, 0, sizeof sw->offset_matrix);
    for (int i = 0; i < 4; ++i) sw->offset_matrix.m[i][i] = 1.0f;
    sw->weights = weights;
    (m ? m : mesh)->skin_weights.push_back(sw);
    return sw;
  }

  READ_MODEL model;
  READ_FRAME* frame = nullptr;
  READ_MESH* mesh = nullptr;
};

// Opens the model-base handle kind for the test's conversions when nothing
// else has, and closes it again afterwards.
class ModelBaseKind {
 public:
  ModelBaseKind() {
    if (!plat::IsHandleKindOpen(kModelBaseHandleKind)) {
      opened_ =
          plat::OpenHandleKind(kModelBaseHandleKind, 64, "model base", DeleteModelBaseRecord) == 0;
    }
  }
  ~ModelBaseKind() {
    if (opened_) plat::CloseHandleKind(kModelBaseHandleKind);
  }

 private:
  bool opened_ = false;
};

inline MODEL_LOAD_SETTINGS DefaultSettings() {
  MODEL_LOAD_SETTINGS s;
  s.smoothing_angle = kDefaultAngle;
  return s;
}

// A converted model base, released when it goes.
class Converted {
 public:
  Converted(READ_MODEL& model, const MODEL_LOAD_SETTINGS& settings) {
    handle = ConvertReadModel(settings, model, nullptr);
    base = LookupModelBase(handle);
  }
  ~Converted() {
    if (handle >= 0) ReleaseModelBase(handle);
  }
  Converted(const Converted&) = delete;
  Converted& operator=(const Converted&) = delete;

  int handle = -1;
  MODEL_BASE* base = nullptr;
};

// The frame-space position of list vertex i of a list, read back from the
// list's vertex data.
inline VECTOR3F ListVertexPosition(const TRILIST_BASE& t, int i) {
  const auto* bytes =
      static_cast<const uint8_t*>(t.vertex_data) + static_cast<size_t>(i) * t.vertex_stride;
  switch (t.kind) {
    case kTrilistRigid: {
      const auto* v = reinterpret_cast<const RIGID_VERTEX*>(bytes);
      return {v->position.x, v->position.y, v->position.z};
    }
    case kTrilistSkin4: {
      const auto* v = reinterpret_cast<const SKIN4_VERTEX*>(bytes);
      return {v->position.x, v->position.y, v->position.z};
    }
    case kTrilistSkin8: return reinterpret_cast<const SKIN8_VERTEX*>(bytes)->position;
    default: {
      const auto* v = reinterpret_cast<const SKINFREE_VERTEX*>(bytes);
      return {v->position.x, v->position.y, v->position.z};
    }
  }
}

inline VECTOR3F ListVertexNormal(const TRILIST_BASE& t, int i) {
  const auto* bytes =
      static_cast<const uint8_t*>(t.vertex_data) + static_cast<size_t>(i) * t.vertex_stride;
  switch (t.kind) {
    case kTrilistRigid: {
      const auto* v = reinterpret_cast<const RIGID_VERTEX*>(bytes);
      return {v->normal.x, v->normal.y, v->normal.z};
    }
    case kTrilistSkin4: return reinterpret_cast<const SKIN4_VERTEX*>(bytes)->normal;
    case kTrilistSkin8: return reinterpret_cast<const SKIN8_VERTEX*>(bytes)->normal;
    default: {
      const auto* v = reinterpret_cast<const SKINFREE_VERTEX*>(bytes);
      return {v->normal.x, v->normal.y, v->normal.z};
    }
  }
}

inline float Dot3(VECTOR3F a, VECTOR3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace meshtest
