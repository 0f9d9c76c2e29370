/*
 * Skins a rigid-format vertex list in place, using the instance's skin matrices. Each vertex gets
 * up to 64 bone and weight pairs from TrilistVertexBones. A vertex with at least two bones and
 * spherical-blend data is moved with SdefPoint and SdefDirection, using its first two bones. Every
 * other vertex becomes a weighted sum of its bones' transforms.
 */
#include "runtime/cpu_skinning.h"

#include <cstring>

#include "runtime/frame_matrices.h"
#include "runtime/model_instance.h"
#include "runtime/sdef_blend.h"

// CPU skinning of a list written in the rigid format: positions, normals and
// tangents become world-space blends of the vertex through its bones.
void SkinTrilistOnCpu(const MODEL& model, const TRILIST_BASE& list, const BLOCK_VERTEX_FORMAT& f,
                      uint8_t* data) {
  int bones[64];
  float weights[64];
  auto blend = [&](uint8_t* at, int n, bool point) {
    float v[3];
    std::memcpy(v, at, sizeof v);
    float out[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      // Zero weights and bones outside the matrix table are skipped without renormalising the
      // rest: with weights 0.5 and 0.5 and one bad bone, the result is half of the one good
      // transform.
      if (weights[k] == 0.0f || bones[k] < 0 ||
          static_cast<size_t>(bones[k]) >= model.skin_matrices.size())
        continue;
      const MATRIX34& m = model.skin_matrices[static_cast<size_t>(bones[k])];
      const VECTOR3F p{v[0], v[1], v[2]};
      const VECTOR3F q = point ? TransformPoint34(m, p) : TransformNormal34(m, p);
      out[0] += weights[k] * q.x, out[1] += weights[k] * q.y, out[2] += weights[k] * q.z;
    }
    // The sum goes back over the input only after every bone is added, since v holds the original
    // copy.
    std::memcpy(at, out, sizeof out);
  };
  // A spherically blended vertex: its two bones' matrices, in slot order.
  auto sdef = [&](uint8_t* v, int i) {
    SDEF_BASE s;
    // False here, when the list or this vertex has no spherical data, sends the vertex to the
    // linear blend below.
    if (!list.sdef || !TrilistVertexSdef(*model.base, list, i, s)) return false;
    const size_t count = model.skin_matrices.size();
    if (bones[0] < 0 || bones[1] < 0 || static_cast<size_t>(bones[0]) >= count ||
        static_cast<size_t>(bones[1]) >= count)
      return false;
    const MATRIX34& m0 = model.skin_matrices[static_cast<size_t>(bones[0])];
    const MATRIX34& m1 = model.skin_matrices[static_cast<size_t>(bones[1])];
    auto put = [&](int offset, bool point) {
      VECTOR3F p;
      std::memcpy(&p, v + offset, sizeof p);
      p = point ? SdefPoint(m0, m1, weights[0], weights[1], s, p)
                : SdefDirection(m0, m1, weights[1], p);
      std::memcpy(v + offset, &p, sizeof p);
    };
    put(f.position, true);
    put(f.normal, false);
    if (f.tangents) {
      put(f.tangent, false);
      put(f.binormal, false);
    }
    return true;
  };
  for (int i = 0; i < list.vertex_count; ++i) {
    uint8_t* v = data + static_cast<size_t>(i) * f.stride;
    const int n = TrilistVertexBones(*model.base, list, i, bones, weights, 64);
    // Only vertices with two or more bones try the spherical blend; one-bone vertices always blend
    // linearly.
    if (n >= 2 && sdef(v, i)) continue;
    blend(v + f.position, n, true);
    blend(v + f.normal, n, false);
    if (f.tangents) {
      blend(v + f.tangent, n, false);
      blend(v + f.binormal, n, false);
    }
  }
}
