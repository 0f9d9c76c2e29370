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

constexpr float kNoVertex = -1.0f;
constexpr int kMaxBonesPerVertex = 64;

// Per mesh, per mesh vertex: the longest offset any vertex morph gives it.
using MorphReach = std::unordered_map<const MESH_BASE*, std::vector<float>>;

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

float VertexMorphReach(const MorphReach& reach, const TRILIST_BASE& list, int i) {
  const auto found = reach.find(list.mesh);
  if (found == reach.end() || !list.map) return 0.0f;
  const int v = list.map[i];
  return v >= 0 && static_cast<size_t>(v) < found->second.size() ? found->second[v] : 0.0f;
}

// A box grown point by point, then a sphere around its centre grown to
// hold every point (with its reach): two passes over the same points.
struct SPHERE_FIT {
  VECTOR3F min{1e30f, 1e30f, 1e30f};
  VECTOR3F max{-1e30f, -1e30f, -1e30f};
  float radius = kNoVertex;
};

void GrowBox(SPHERE_FIT& fit, VECTOR3F p) {
  fit.min = VECTOR3F{std::min(fit.min.x, p.x), std::min(fit.min.y, p.y), std::min(fit.min.z, p.z)};
  fit.max = VECTOR3F{std::max(fit.max.x, p.x), std::max(fit.max.y, p.y), std::max(fit.max.z, p.z)};
}

VECTOR3F BoxCentre(const SPHERE_FIT& fit) { return Scale(Add(fit.min, fit.max), 0.5f); }

void GrowRadius(SPHERE_FIT& fit, VECTOR3F p, float reach) {
  const VECTOR3F d = Sub(p, BoxCentre(fit));
  fit.radius = std::max(fit.radius, std::sqrt(Dot(d, d)) + reach);
}

// Calls visit(sphere index, rest position, reach) for every vertex of every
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
          const int n = TrilistVertexBones(base, list, i, bones, weights, kMaxBonesPerVertex);
          for (int k = 0; k < n; ++k)
            if (weights[k] != 0.0f && bones[k] >= 0 && bones[k] < bone_count) visit(bones[k], p, r);
        }
      }
    }
  }
}

void MakeRestSpheres(MODEL& model) {
  const MorphReach reach = MeasureMorphReach(*model.base);
  std::vector<SPHERE_FIT> fits(model.base->skin_bones.size() + model.frames.size());
  VisitVertices(model, reach, [&](int s, VECTOR3F p, float) { GrowBox(fits[s], p); });
  VisitVertices(model, reach, [&](int s, VECTOR3F p, float r) { GrowRadius(fits[s], p, r); });
  model.rest_spheres.clear();
  model.rest_spheres.reserve(fits.size());
  for (const SPHERE_FIT& fit : fits) model.rest_spheres.push_back({BoxCentre(fit), fit.radius});
  model.rest_spheres_made = 1;
}

// The largest factor by which the matrix stretches a length, for the
// rotations with scale that skin and world matrices are.
float LargestScale(const MATRIX34& m) {
  float largest = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float x = m.m[0][axis], y = m.m[1][axis], z = m.m[2][axis];
    largest = std::max(largest, std::sqrt(x * x + y * y + z * z));
  }
  return largest;
}

void AppendPlaced(const BOUND_SPHERE& rest, const MATRIX34& m, std::vector<BOUND_SPHERE>& out) {
  if (rest.radius < 0.0f) return;
  out.push_back({TransformPoint34(m, rest.centre), rest.radius * LargestScale(m)});
}

}  // namespace

int AppendModelBoundSpheres(int handle, std::vector<BOUND_SPHERE>& out) {
  MODEL* model = LookupModel(handle);
  if (!model || !model->base || !model->visible) return -1;
  UpdateFrameMatrices(*model);
  if (!model->rest_spheres_made) MakeRestSpheres(*model);
  const size_t bones = std::min(model->skin_matrices.size(), model->base->skin_bones.size());
  for (size_t b = 0; b < bones; ++b)
    AppendPlaced(model->rest_spheres[b], model->skin_matrices[b], out);
  const size_t first_frame = model->base->skin_bones.size();
  for (size_t f = 0; f < model->frames.size(); ++f)
    AppendPlaced(model->rest_spheres[first_frame + f], model->frames[f].world, out);
  return 0;
}
