#pragma once
// Steps the PMD and PMX readers share while they fill the read model and the
// rig: the main mesh's arrays, bone frames made parents first, the IK list in
// solving order, the bake flags, and handing the finished read to the load's
// tail.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "readmodel/load_param.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "platform/log.h"

// Adds the main mesh to frame with room for face_count triangles and
// vertex_count positions, edge scales, normals and uv_sets UV sets. The mesh,
// or null after one log line with the reader's prefix.
READ_MESH* AddMainMeshArrays(READ_MODEL& model, READ_FRAME* frame, size_t face_count,
                             size_t vertex_count, int uv_sets, const char* prefix);

// Fills the main mesh's faces from a triangle list of vertex indices (three
// per face), each corner naming the same position, normal and first UV.
template <class Index>
void FillTriangleFaces(READ_MESH& mesh, const std::vector<Index>& indices) {
  for (size_t f = 0; f < indices.size() / 3; ++f) {
    READ_FACE& face = mesh.faces[f];
    face.index_count = 3;
    for (int k = 0; k < 3; ++k) {
      const int32_t index = static_cast<int32_t>(indices[f * 3 + static_cast<size_t>(k)]);
      face.position_indices[k] = index;
      face.normal_indices[k] = index;
      face.uv_indices[0][k] = index;
    }
  }
}

// One skin-weight list per bone that moves vertices (users[b] non-empty), in
// bone order, with the offset matrix that moves the bone's head to the
// origin; the lists are moved out of users. 0, or -1 (not logged) when a
// list cannot be added.
int AddSkinWeightLists(READ_MODEL& model, READ_MESH& mesh, const MODEL_RIG& rig,
                       std::vector<std::vector<READ_WEIGHT>>& users);

// Makes one frame per bone in passes over the bones: a bone is made once its
// parent is, so a parent listed after its child still ends up above it, and
// the frames come out in depth-first order. parent_of(i) gives bone i's
// parent index, or -1 for a root; make(i, parent frame) adds bone i's frame
// and returns it, or null. frames receives the frame of every bone.
// 0; -1 when make failed; -2 when some bone's parent is never made (an index
// outside the file, or a loop of parents).
int AddFramesParentsFirst(size_t count, const std::function<int64_t(size_t)>& parent_of,
                          const std::function<READ_FRAME*(size_t, READ_FRAME*)>& make,
                          std::vector<READ_FRAME*>& frames);

// Links entry into the rig's IK list in solving order: before the first
// entry whose first-link bone index is equal or greater (so equal keys end
// up in reverse file order).
void LinkIkEntry(MODEL_RIG& rig, IK_ENTRY& entry);

// Gives every bone that is neither full-length nor (with inherit_counts)
// inheriting the matrix-keys flag when its parent bone is full-length (or
// inheriting, with inherit_counts).
void MarkMatrixKeyBones(MODEL_RIG& rig, bool inherit_counts);

// A reader's read of a file into state: declines a foreign image silently
// with -1, else builds it; an allocation failure is logged once with the
// reader's prefix.
template <class State>
int ReadRecognisedImage(const MODEL_LOAD_PARAM& param, State& state,
                        bool (*is_image)(const uint8_t*, size_t),
                        int (*build)(const MODEL_LOAD_PARAM&, State&), const char* prefix) {
  if (!param.file_image || !is_image(param.file_image, param.file_size)) return -1;
  try {
    return build(param, state);
  } catch (const std::bad_alloc&) {
    plat::LogAdd("%s読み込み処理用のメモリ領域の確保に失敗しました\n", prefix);
    return -1;
  }
}

// A reader's entry of the loader's chain: reads the file into a fresh State
// (whose model and rig members the read fills) with read, marks the rig for
// the motion search, hands both to tail and frees them. read declines a
// foreign file silently with -1; an allocation failure is logged once with
// the reader's prefix.
template <class State>
int ReadAndHandOver(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail,
                    int (*read)(const MODEL_LOAD_PARAM&, State&), int pmx, const char* prefix) {
  try {
    State state;
    if (read(param, state) != 0) return -1;
    state.rig.pmx = pmx;
    state.rig.motions = kRigSearchMotions;
    return tail(param, state.model, state.rig);
  } catch (const std::bad_alloc&) {
    plat::LogAdd("%s読み込み処理用のメモリ領域の確保に失敗しました\n", prefix);
    return -1;
  }
}
