// Model-level vertex optimisation: equal positions of a frame and
// byte-equal mesh vertices of a mesh merged, their users renumbered.
#include "convert/vertex_optimize.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/trilist.h"
#include "platform/log.h"

namespace {

void Log(const char* line) { plat::LogAdd("%s", line); }

struct PositionKeyHash {
  size_t operator()(const std::string_view& s) const { return std::hash<std::string_view>()(s); }
};

// Merges equal positions of one frame and redirects its mesh vertices.
// The number of positions removed.
int32_t MergeFramePositions(FRAME_BASE& frame) {
  const int32_t n = frame.position_count;
  if (n < 2 || !frame.positions) return 0;
  const int32_t mw = frame.max_weights;
  // Key: the coordinates' bits and the weight pairs up to the -1 end.
  std::vector<std::string> keys(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::string& k = keys[static_cast<size_t>(i)];
    k.append(reinterpret_cast<const char*>(&frame.positions[i]), sizeof(VECTOR3F));
    // Spherical blends differ by their centres too.
    if (static_cast<size_t>(i) < frame.sdef.size())
      k.append(reinterpret_cast<const char*>(&frame.sdef[static_cast<size_t>(i)]),
               sizeof(SDEF_BASE));
    if (mw > 0 && frame.position_weights) {
      const MESH_WEIGHT* w =
          frame.position_weights + static_cast<size_t>(i) * static_cast<size_t>(mw);
      for (int32_t j = 0; j < mw && w[j].bone != -1; ++j)
        k.append(reinterpret_cast<const char*>(&w[j]), 8);
    }
  }
  std::unordered_map<std::string_view, int32_t, PositionKeyHash> first;
  first.reserve(static_cast<size_t>(n));
  std::vector<int32_t> renumber(static_cast<size_t>(n));
  int32_t kept = 0;
  std::vector<int32_t> keeper(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto [it, fresh] = first.emplace(keys[static_cast<size_t>(i)], i);
    keeper[static_cast<size_t>(i)] = it->second;
    if (fresh) renumber[static_cast<size_t>(i)] = kept++;
  }
  if (kept == n) return 0;
  for (int32_t i = 0; i < n; ++i)
    renumber[static_cast<size_t>(i)] =
        renumber[static_cast<size_t>(keeper[static_cast<size_t>(i)])];
  for (int32_t i = 0; i < n; ++i) {
    if (keeper[static_cast<size_t>(i)] != i) continue;
    const int32_t to = renumber[static_cast<size_t>(i)];
    frame.positions[to] = frame.positions[i];
    if (static_cast<size_t>(i) < frame.sdef.size())
      frame.sdef[static_cast<size_t>(to)] = frame.sdef[static_cast<size_t>(i)];
    if (mw > 0 && frame.position_weights) {
      std::memmove(frame.position_weights + static_cast<size_t>(to) * static_cast<size_t>(mw),
                   frame.position_weights + static_cast<size_t>(i) * static_cast<size_t>(mw),
                   sizeof(MESH_WEIGHT) * static_cast<size_t>(mw));
    }
  }
  for (int32_t m = 0; m < frame.mesh_count; ++m) {
    MESH_BASE& mesh = frame.meshes[m];
    for (int32_t v = 0; v < mesh.vertex_count; ++v) {
      MESH_VERTEX* mv = MeshVertexAt(mesh, v);
      if (mv->position >= 0 && mv->position < n)
        mv->position = renumber[static_cast<size_t>(mv->position)];
    }
  }
  frame.position_count = kept;
  if (frame.sdef.size() > static_cast<size_t>(kept)) frame.sdef.resize(static_cast<size_t>(kept));
  return n - kept;
}

// Merges byte-equal mesh vertices of one mesh and redirects its faces, its
// lists' maps and the shape vertices that name them; then merges the list
// vertices that now name the same mesh vertex. The vertex bytes removed.
int64_t MergeMeshVertices(MODEL_BASE& base, MESH_BASE& mesh) {
  const int32_t n = mesh.vertex_count;
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  int64_t removed_bytes = 0;
  if (n >= 2 && mesh.vertices && stride > 0) {
    std::unordered_map<std::string_view, int32_t, PositionKeyHash> first;
    first.reserve(static_cast<size_t>(n));
    std::vector<int32_t> renumber(static_cast<size_t>(n));
    std::vector<uint8_t> is_keeper(static_cast<size_t>(n), 0);
    int32_t kept = 0;
    // Keys view the vertex bytes in place, so the mapping is made before
    // anything moves.
    std::vector<int32_t> keeper(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      std::string_view bytes(
          reinterpret_cast<const char*>(mesh.vertices + static_cast<size_t>(i) * stride), stride);
      auto [it, fresh] = first.emplace(bytes, i);
      keeper[static_cast<size_t>(i)] = it->second;
      if (fresh) {
        is_keeper[static_cast<size_t>(i)] = 1;
        renumber[static_cast<size_t>(i)] = kept++;
      }
    }
    if (kept < n) {
      for (int32_t i = 0; i < n; ++i)
        renumber[static_cast<size_t>(i)] =
            renumber[static_cast<size_t>(keeper[static_cast<size_t>(i)])];
      first.clear();
      for (int32_t i = 0; i < n; ++i) {
        if (!is_keeper[static_cast<size_t>(i)]) continue;
        const int32_t to = renumber[static_cast<size_t>(i)];
        if (to != i) {
          std::memmove(mesh.vertices + static_cast<size_t>(to) * stride,
                       mesh.vertices + static_cast<size_t>(i) * stride, stride);
        }
      }
      auto remap = [&](int32_t& v) {
        if (v >= 0 && v < n) v = renumber[static_cast<size_t>(v)];
      };
      for (int32_t f = 0; f < mesh.face_count; ++f) {
        for (int32_t& v : mesh.faces[f].vertices) remap(v);
      }
      for (int32_t l = 0; l < mesh.trilist_count; ++l) {
        TRILIST_BASE& list = mesh.trilists[l];
        if (!list.map) continue;
        for (int32_t j = 0; j < list.vertex_count; ++j) remap(list.map[j]);
      }
      // A shape moved each merged vertex alike: one record per vertex stays.
      std::vector<uint8_t> named(static_cast<size_t>(kept), 0);
      for (SHAPE_MESH_BASE& sm : base.shape_meshes) {
        if (sm.mesh != &mesh || !sm.vertices) continue;
        std::fill(named.begin(), named.end(), 0);
        int32_t out = 0;
        for (int32_t j = 0; j < sm.vertex_count; ++j) {
          SHAPE_VERTEX_BASE sv = sm.vertices[j];
          remap(sv.vertex);
          if (sv.vertex >= 0 && sv.vertex < kept) {
            if (named[static_cast<size_t>(sv.vertex)]) continue;
            named[static_cast<size_t>(sv.vertex)] = 1;
          }
          sm.vertices[out++] = sv;
        }
        sm.vertex_count = out;
      }
      removed_bytes += static_cast<int64_t>(n - kept) * static_cast<int64_t>(stride);
      mesh.vertex_count = kept;
    }
  }
  // List vertices that name the same mesh vertex become one.
  std::vector<int32_t> local(static_cast<size_t>(std::max(mesh.vertex_count, 0)), -1);
  for (int32_t l = 0; l < mesh.trilist_count; ++l) {
    TRILIST_BASE& list = mesh.trilists[l];
    removed_bytes += static_cast<int64_t>(CompactTrilistVertices(list, local)) * list.vertex_stride;
  }
  return removed_bytes;
}

}  // namespace

int OptimizeModelVertices(MODEL_BASE& base) {
  base.buffers.reset();  // the vertex data is about to change
  try {
    for (FRAME_BASE& frame : base.frames) {
      if (frame.mesh_count <= 0 || !frame.meshes) continue;
      const int32_t removed = MergeFramePositions(frame);
      const int64_t position_bytes = static_cast<int64_t>(removed) * frame.position_stride;
      base.position_bytes -= static_cast<int32_t>(position_bytes);
      base.vertex_block_size -= static_cast<int32_t>(position_bytes);
      for (int32_t m = 0; m < frame.mesh_count; ++m) {
        base.vertex_block_size -= static_cast<int32_t>(MergeMeshVertices(base, frame.meshes[m]));
      }
    }
  } catch (const std::bad_alloc&) {
    Log("頂点情報最適化処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  RecountTrilistTotals(base);
  return 0;
}
