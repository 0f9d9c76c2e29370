/*
 * Works out the bound boxes of a model instance in the scene from boxes fixed at rest. On first
 * use, each vertex's rest position, grown on every side by the longest offset any vertex morph
 * gives it, widens the box of every bone it has a nonzero weight on, or of its own frame for rigid
 * lists; the lowest and highest corners are kept on the instance. Each call then carries every box
 * by the current skin matrix or frame world matrix and appends the result as a centre with three
 * half edges, which a scaling or shearing matrix leaves out of square. Once made, the rest boxes
 * are not remade here.
 */
#include "runtime/model_bounds.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "math/matrix34.h"
#include "runtime/frame_matrices.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"
#include "runtime/vertex_buffers.h"

namespace {

// The low corner starts at kEmpty and the high one at -kEmpty, so the first vertex sets both; a
// box no vertex reaches keeps low above high.
constexpr float kEmpty = 1e30f;
constexpr int kMaxBonesPerVertex = 64;

// Per mesh, per mesh vertex: the longest offset any vertex morph gives it.
using MorphReach = std::unordered_map<const MESH_BASE*, std::vector<float>>;

// Several shape meshes on one mesh share one vector, so each mesh vertex keeps the longest offset
// over all of them; offsets with an index outside the mesh or a non-finite length are ignored.
MorphReach MeasureMorphReach(const MODEL_BASE& base) {
  MorphReach reach;
  for (const SHAPE_MESH_BASE& sm : base.shape_meshes) {
    if (!sm.mesh || !sm.vertices) continue;
    std::vector<float>& r = reach[sm.mesh];
    r.resize(static_cast<size_t>(std::max(sm.mesh->vertex_count, 0)), 0.0f);
    for (int k = 0; k < sm.vertex_count; ++k) {
      const SHAPE_VERTEX_BASE& v = sm.vertices[k];
      if (v.vertex < 0 || static_cast<size_t>(v.vertex) >= r.size()) continue;
      const float length = std::sqrt(Dot(v.offset, v.offset));
      if (std::isfinite(length))
        r[static_cast<size_t>(v.vertex)] = std::max(r[static_cast<size_t>(v.vertex)], length);
    }
  }
  return reach;
}

// List vertex i reaches its mesh vertex through list.map; no map, no morphs on the mesh, or an
// index out of range gives 0.
float VertexMorphReach(const MorphReach& reach, const TRILIST_BASE& list, int i) {
  const auto found = reach.find(list.mesh);
  if (found == reach.end() || !list.map) return 0.0f;
  const int v = list.map[i];
  return v >= 0 && static_cast<size_t>(v) < found->second.size() ? found->second[v] : 0.0f;
}

// The rest box of a bone or frame: its vertices' box, grown by their morph
// reach.
struct REST_BOX {
  VECTOR3F low{kEmpty, kEmpty, kEmpty};
  VECTOR3F high{-kEmpty, -kEmpty, -kEmpty};
};

// Grows by a cube around p: p (1, 2, 3) with reach 0.5 covers (0.5, 1.5, 2.5) to (1.5, 2.5, 3.5).
void GrowBox(REST_BOX& box, VECTOR3F p, float reach) {
  box.low = VECTOR3F{std::min(box.low.x, p.x - reach), std::min(box.low.y, p.y - reach),
                     std::min(box.low.z, p.z - reach)};
  box.high = VECTOR3F{std::max(box.high.x, p.x + reach), std::max(box.high.y, p.y + reach),
                      std::max(box.high.z, p.z + reach)};
}

// Calls visit(box index, rest position, reach) for every vertex of every
// list of the instance: a skinned vertex once per bone it weighs, a rigid
// one once for its frame (index skin bone count + frame index).
template <typename Visit>
void VisitVertices(const MODEL& model, const MorphReach& reach, Visit visit) {
  const MODEL_BASE& base = *model.base;
  const int bone_count = static_cast<int>(base.skin_bones.size());
  int bones[kMaxBonesPerVertex];
  float weights[kMaxBonesPerVertex];
  for (size_t f = 0; f < model.frames.size(); ++f) {
    const FRAME& frame = model.frames[f];
    for (int m = 0; m < frame.mesh_count; ++m) {
      const MESH_BASE& mb = *frame.meshes[m].base;
      for (int l = 0; l < mb.trilist_count; ++l) {
        const TRILIST_BASE& list = mb.trilists[l];
        if (!list.vertex_data) continue;
        for (int i = 0; i < list.vertex_count; ++i) {
          const VECTOR3F p = TrilistVertexPosition(list, i);
          const float r = VertexMorphReach(reach, list, i);
          if (list.kind == kTrilistRigid) {
            visit(bone_count + static_cast<int>(f), p, r);
            continue;
          }
          // Zero weights and bone numbers outside the skin bones are skipped, so each box index
          // passed on is in range.
          const int n = TrilistVertexBones(base, list, i, bones, weights, kMaxBonesPerVertex);
          for (int k = 0; k < n; ++k)
            if (weights[k] != 0.0f && bones[k] >= 0 && bones[k] < bone_count) visit(bones[k], p, r);
        }
      }
    }
  }
}

void MakeRestBoxes(MODEL& model) {
  const MorphReach reach = MeasureMorphReach(*model.base);
  // Bone boxes take indices 0 to bone count - 1, frame boxes follow, which matches VisitVertices'
  // rigid index.
  std::vector<REST_BOX> boxes(model.base->skin_bones.size() + model.frames.size());
  VisitVertices(model, reach, [&](int b, VECTOR3F p, float r) { GrowBox(boxes[b], p, r); });
  model.rest_box_corners.clear();
  model.rest_box_corners.reserve(2 * boxes.size());
  for (const REST_BOX& box : boxes) {
    model.rest_box_corners.push_back(box.low);
    model.rest_box_corners.push_back(box.high);
  }
  model.rest_boxes_made = 1;
}

// The rest box i carried by the matrix: its centre, and its half edges
// along the rest axes (the matrix rows, row-vector convention).
void AppendPlaced(const MODEL& model, size_t i, const MATRIX34& m, std::vector<BOUND_BOX>& out) {
  const VECTOR3F low = model.rest_box_corners[2 * i];
  const VECTOR3F high = model.rest_box_corners[2 * i + 1];
  // Tested on x alone, as GrowBox widens all three axes at once.
  if (low.x > high.x) return;  // no vertices
  // With low (0, 0, 0) and high (2, 4, 6), half is (1, 2, 3) and the rest centre (1, 2, 3) is then
  // carried by m.
  const VECTOR3F half = Scale(Sub(high, low), 0.5f);
  BOUND_BOX box;
  box.centre = TransformPoint34(m, Scale(Add(low, high), 0.5f));
  // TransformNormal34 is used on the unit axes so that each half edge is a matrix row scaled by
  // the half size, carrying the matrix's scale and shear but not its translation.
  box.half_edges[0] = Scale(TransformNormal34(m, VECTOR3F{1, 0, 0}), half.x);
  box.half_edges[1] = Scale(TransformNormal34(m, VECTOR3F{0, 1, 0}), half.y);
  box.half_edges[2] = Scale(TransformNormal34(m, VECTOR3F{0, 0, 1}), half.z);
  out.push_back(box);
}

}  // namespace

int AppendModelBoundBoxes(int handle, std::vector<BOUND_BOX>& out) {
  MODEL* model = LookupModel(handle);
  // An invisible instance appends nothing and gives -1.
  if (!model || !model->base || !model->visible) return -1;
  // Its result is not checked; the base was tested just above, so the matrices are current before
  // the boxes are carried.
  UpdateFrameMatrices(*model);
  if (!model->rest_boxes_made) MakeRestBoxes(*model);
  const size_t bones = std::min(model->skin_matrices.size(), model->base->skin_bones.size());
  for (size_t b = 0; b < bones; ++b) AppendPlaced(*model, b, model->skin_matrices[b], out);
  const size_t first_frame = model->base->skin_bones.size();
  // Frame boxes come after all bone boxes, matching the rest box order.
  for (size_t f = 0; f < model->frames.size(); ++f)
    AppendPlaced(*model, first_frame + f, model->frames[f].world, out);
  return 0;
}
