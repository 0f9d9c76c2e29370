// Normals made from faces: the fan walk around each corner's position that
// joins neighbouring faces while they bend by no more than the smoothing
// angle, used for read meshes without normals and for the recalculation
// over a built model base, which also computes tangents and binormals.
#include "convert/normals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "convert/trilist.h"
#include "platform/log.h"

namespace {

constexpr float kDefaultSmoothingAngle = 1.5620697f;
constexpr float kNegativeAngleLimit = -0.00001f;
// Faces that share one edge beyond this many are not all weighed when the
// walk picks its next face (bounds the work on degenerate input: each step
// of a walk costs up to this many candidates). Real meshes share an edge
// between a few faces; stacks of copied faces share it between thousands.
constexpr int kMaxEdgeCandidates = 32;

void Log(const char* line) { plat::LogAdd("%s", line); }

// Unit length; a zero or non-finite vector gives zero.
VECTOR3F Normalize(VECTOR3F a) {
  const float len = std::sqrt(Dot(a, a));
  if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, 0.0f};
  return Scale(a, 1.0f / len);
}

float EffectiveAngle(float angle) {
  return angle < kNegativeAngleLimit ? kDefaultSmoothingAngle : angle;
}

// Triangles over positions, as the fan walk sees them.
struct FAN_MESH {
  size_t face_count;
  const int32_t* corners;  // three position indices per face, all valid
  const VECTOR3F* positions;
  const VECTOR3F* face_normals;
};

// The allocation messages of one caller, in allocation order.
struct FAN_MESSAGES {
  const char* slots;
  const char* corners;
  const char* chains;
};

// One face corner at position p, seen from its edge towards position q.
struct EDGE_ENTRY {
  int32_t p, q, face, corner;
};

bool EdgeLess(const EDGE_ENTRY& a, const EDGE_ENTRY& b) {
  if (a.p != b.p) return a.p < b.p;
  if (a.q != b.q) return a.q < b.q;
  if (a.face != b.face) return a.face < b.face;
  return a.corner < b.corner;
}

class FanWalker {
 public:
  FanWalker(const FAN_MESH& mesh, float cos_limit) : m_(mesh), cos_limit_(cos_limit) {}

  // Makes the normals: one per fan, numbered in order of first use by face
  // and corner, and per corner the number of its normal. Throws bad_alloc
  // with stage naming the allocation.
  void Run(const FAN_MESSAGES& msg, const char*& stage, std::vector<VECTOR3F>& normals,
           std::vector<int32_t>& corner_normal) {
    const size_t corners = m_.face_count * 3;
    stage = msg.slots;
    std::vector<VECTOR3F> slot_normal(corners);
    done_.assign(corners, 0);
    stage = msg.corners;
    std::vector<int32_t> slot_of(corners, -1);
    stage = msg.chains;
    edges_.clear();
    edges_.reserve(corners * 2);
    for (size_t f = 0; f < m_.face_count; ++f) {
      for (int k = 0; k < 3; ++k) {
        const int32_t p = Pos(f, k);
        const int32_t next = Pos(f, (k + 1) % 3);
        const int32_t prev = Pos(f, (k + 2) % 3);
        if (next != p) edges_.push_back({p, next, static_cast<int32_t>(f), k});
        if (prev != p && prev != next) edges_.push_back({p, prev, static_cast<int32_t>(f), k});
      }
    }
    std::sort(edges_.begin(), edges_.end(), EdgeLess);
    range_end_.assign(edges_.size(), 0);
    for (size_t first = 0, end = 0; first < edges_.size(); first = end) {
      end = first + 1;
      while (end < edges_.size() && edges_[end].p == edges_[first].p &&
             edges_[end].q == edges_[first].q)
        ++end;
      range_end_[first] = end;
    }
    next_live_.resize(edges_.size() + 1);  // one past the last entry: the end mark
    for (size_t i = 0; i < next_live_.size(); ++i) next_live_[i] = i;
    int32_t positions = 0;
    for (size_t c = 0; c < corners; ++c) positions = std::max(positions, m_.corners[c] + 1);
    weighed_at_.assign(static_cast<size_t>(positions), 0);
    step_ = 0;

    for (size_t f = 0; f < m_.face_count; ++f) {
      for (int k = 0; k < 3; ++k) {
        const size_t s = f * 3 + static_cast<size_t>(k);
        if (done_[s]) continue;
        fan_.clear();
        fan_.push_back(static_cast<int32_t>(s));
        done_[s] = 1;
        sum_ = m_.face_normals[f];
        if (!Walk(static_cast<int32_t>(f), k, 1)) Walk(static_cast<int32_t>(f), k, 2);
        slot_normal[s] = Normalize(sum_);
        for (int32_t c : fan_) slot_of[static_cast<size_t>(c)] = static_cast<int32_t>(s);
      }
    }

    // Keep the slots that corners name, in order of first use.
    std::vector<int32_t> number(corners, -1);
    normals.clear();
    corner_normal.assign(corners, 0);
    for (size_t c = 0; c < corners; ++c) {
      const auto slot = static_cast<size_t>(slot_of[c]);
      if (number[slot] < 0) {
        number[slot] = static_cast<int32_t>(normals.size());
        normals.push_back(slot_normal[slot]);
      }
      corner_normal[c] = number[slot];
    }
  }

 private:
  int32_t Pos(size_t face, int corner) const {
    return m_.corners[face * 3 + static_cast<size_t>(corner)];
  }
  VECTOR3F At(int32_t position) const { return m_.positions[position]; }

  // The part of v across the edge direction e (unit length, or zero).
  static VECTOR3F Across(VECTOR3F v, VECTOR3F e) {
    const float ee = Dot(e, e);
    if (ee > 0.0f) v = Sub(v, Scale(e, Dot(v, e) / ee));
    return Normalize(v);
  }

  // How flat face g (its corner kg at p) continues over the edge p-q: the
  // cosine between its side and the flat continuation; larger turns less.
  float Flatness(int32_t g, int kg, int32_t p, int32_t q, VECTOR3F edge, VECTOR3F flat) const {
    return FlatnessOf(ThirdOf(g, kg, q), p, edge, flat);
  }
  // The position of face g (its corner kg at p) that is off the edge p-q.
  int32_t ThirdOf(int32_t g, int kg, int32_t q) const {
    int third = (kg + 1) % 3;
    if (Pos(static_cast<size_t>(g), third) == q) third = (kg + 2) % 3;
    return Pos(static_cast<size_t>(g), third);
  }
  float FlatnessOf(int32_t third, int32_t p, VECTOR3F edge, VECTOR3F flat) const {
    return Dot(Across(Sub(At(third), At(p)), edge), flat);
  }

  // Walks from the start face around its corner's position, over the edge
  // to the next corner (dir 1) or the previous corner (dir 2), adding the
  // faces passed; true when the fan closed at the start face.
  bool Walk(int32_t start, int start_corner, int dir) {
    int32_t cur = start;
    int kc = start_corner;
    const int32_t p = Pos(static_cast<size_t>(start), start_corner);
    for (;;) {
      const int32_t q = Pos(static_cast<size_t>(cur), (kc + dir) % 3);
      if (q == p) return false;
      const int32_t third = Pos(static_cast<size_t>(cur), (kc + 3 - dir) % 3);
      const VECTOR3F edge = Sub(At(q), At(p));
      const VECTOR3F flat = Scale(Across(Sub(At(third), At(p)), edge), -1.0f);

      int32_t best = -1;
      int best_corner = 0;
      float best_score = -std::numeric_limits<float>::infinity();
      // The first unmarked faces that share the edge, in entry order. Marked
      // entries are unlinked as they are met, so each step costs the faces
      // it weighs, not all the faces that ever shared the edge.
      const EDGE_ENTRY key{p, q, -1, -1};
      auto lo = std::lower_bound(edges_.begin(), edges_.end(), key, EdgeLess);
      const auto first = static_cast<size_t>(lo - edges_.begin());
      if (first < edges_.size() && edges_[first].p == p && edges_[first].q == q) {
        const size_t end = range_end_[first];
        ++step_;
        int weighed = 0;
        for (size_t r = NextLive(first); r < end && weighed < kMaxEdgeCandidates;
             r = NextLive(r + 1)) {
          const EDGE_ENTRY e = edges_[r];
          if (done_[static_cast<size_t>(e.face) * 3 + static_cast<size_t>(e.corner)]) {
            next_live_[r] = r + 1;  // dropped for good: marks are never cleared
            continue;
          }
          ++weighed;
          // Faces that share their third position too score alike, and the
          // earlier one keeps a tie: weigh each third position once a step.
          const int32_t third = ThirdOf(e.face, e.corner, q);
          if (weighed_at_[static_cast<size_t>(third)] == step_) continue;
          weighed_at_[static_cast<size_t>(third)] = step_;
          const float score = FlatnessOf(third, p, edge, flat);
          if (score > best_score) {
            best_score = score;
            best = e.face;
            best_corner = e.corner;
          }
        }
      }
      // The start face across this edge closes the fan.
      if (cur != start) {
        for (int c = 1; c < 3; ++c) {
          if (Pos(static_cast<size_t>(start), (start_corner + c) % 3) != q) continue;
          const float score = Flatness(start, start_corner, p, q, edge, flat);
          if (best < 0 || score > best_score || (score == best_score && start < best)) {
            best = start;
            best_corner = start_corner;
          }
          break;
        }
      }
      if (best < 0) return false;
      if (best == start) return true;
      if (Dot(m_.face_normals[best], m_.face_normals[cur]) < cos_limit_) return false;
      sum_ = Add(sum_, m_.face_normals[best]);
      const size_t slot = static_cast<size_t>(best) * 3 + static_cast<size_t>(best_corner);
      done_[slot] = 1;
      fan_.push_back(static_cast<int32_t>(slot));
      cur = best;
      kc = best_corner;
    }
  }

  // The first entry at or after i that has not been unlinked (the end mark
  // when none); the links passed on the way are pointed at it.
  size_t NextLive(size_t i) {
    size_t root = i;
    while (next_live_[root] != root) root = next_live_[root];
    while (next_live_[i] != root) {
      const size_t next = next_live_[i];
      next_live_[i] = root;
      i = next;
    }
    return root;
  }

  const FAN_MESH& m_;
  float cos_limit_;
  std::vector<uint8_t> done_;
  std::vector<EDGE_ENTRY> edges_;
  std::vector<size_t> range_end_;     // per edge range start: one past its last entry
  std::vector<size_t> next_live_;     // per entry: itself while live, else a later entry
  std::vector<uint64_t> weighed_at_;  // per position: the last step that weighed it as a third
  uint64_t step_ = 0;
  std::vector<int32_t> fan_;
  VECTOR3F sum_{0.0f, 0.0f, 0.0f};
};

VECTOR3F FaceNormal(VECTOR3F p0, VECTOR3F p1, VECTOR3F p2, bool reverse) {
  const VECTOR3F e1 = Sub(p1, p0);
  const VECTOR3F e2 = Sub(p2, p0);
  return Normalize(reverse ? Cross(e2, e1) : Cross(e1, e2));
}

void LogBadFace() { Log("Read Model Convert Error : 面の頂点インデックスが不正です\n"); }

}  // namespace

// ======================================================================
// Normals of a read mesh

int CreateReadMeshNormals(READ_MODEL& model, READ_MESH& mesh) {
  const float angle =
      EffectiveAngle(mesh.frame ? mesh.frame->smoothing_angle : kDefaultSmoothingAngle);
  const float cos_limit = std::cos(angle);
  const size_t face_count = mesh.faces.size();
  const size_t position_count = mesh.positions.size();
  const FAN_MESSAGES msg{
      "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n",
      "Read Model Convert Error : "
      "法線自動作成処理で格納する頂点インデックスのメモリの確保に失敗しました\n",
      "Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n"};
  const char* stage = msg.slots;
  try {
    for (const READ_FACE& f : mesh.faces) {
      if (f.index_count != 3 || mesh.index_capacity < 3 || !f.position_indices ||
          !f.normal_indices) {
        LogBadFace();
        return -1;
      }
      for (int c = 0; c < 3; ++c) {
        const int32_t p = f.position_indices[c];
        if (p < 0 || static_cast<size_t>(p) >= position_count) {
          LogBadFace();
          return -1;
        }
      }
    }
    std::vector<int32_t> corners(face_count * 3);
    std::vector<VECTOR3F> face_normals(face_count);
    for (size_t i = 0; i < face_count; ++i) {
      READ_FACE& f = mesh.faces[i];
      for (int c = 0; c < 3; ++c) corners[i * 3 + static_cast<size_t>(c)] = f.position_indices[c];
      f.face_normal = FaceNormal(mesh.positions[static_cast<size_t>(f.position_indices[0])],
                                 mesh.positions[static_cast<size_t>(f.position_indices[1])],
                                 mesh.positions[static_cast<size_t>(f.position_indices[2])],
                                 model.reverse_winding != 0);
      face_normals[i] = f.face_normal;
    }
    std::vector<VECTOR3F> normals;
    std::vector<int32_t> corner_normal;
    FAN_MESH fan{face_count, corners.data(), mesh.positions.data(), face_normals.data()};
    FanWalker(fan, cos_limit).Run(msg, stage, normals, corner_normal);
    stage =
        "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ "
        "2\n";
    mesh.normals.assign(normals.begin(), normals.end());
    for (size_t i = 0; i < face_count; ++i) {
      for (int c = 0; c < 3; ++c)
        mesh.faces[i].normal_indices[c] = corner_normal[i * 3 + static_cast<size_t>(c)];
    }
  } catch (const std::exception&) {  // bad_alloc or length_error
    Log(stage);
    return -1;
  }
  return 0;
}

// ======================================================================
// Tangents and binormals

int ComputeMeshTangents(MODEL_BASE& /*base*/, MESH_BASE& mesh) {
  FRAME_BASE* frame = mesh.frame;
  if (!frame || !frame->normals || frame->normal_count <= 0 || mesh.vertex_count <= 0) return 0;
  MESH_NORMAL* normals = frame->normals;
  const int32_t normal_count = frame->normal_count;
  std::vector<uint8_t> marked;
  try {
    marked.assign(static_cast<size_t>(normal_count), 0);
  } catch (const std::bad_alloc&) {
    Log("頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
    return -1;
  }
  for (int32_t v = 0; v < mesh.vertex_count; ++v) {
    const int32_t n = MeshVertexAt(mesh, v)->normal;
    if (n < 0 || n >= normal_count) continue;
    marked[static_cast<size_t>(n)] = 1;
    normals[n].tangent = {0.0f, 0.0f, 0.0f};
    normals[n].binormal = {0.0f, 0.0f, 0.0f};
  }
  for (int32_t f = 0; f < mesh.face_count; ++f) {
    const MESH_VERTEX* v[3];
    VECTOR3F p[3];
    bool valid = true;
    for (int c = 0; c < 3 && valid; ++c) {
      const int32_t index = mesh.faces[f].vertices[c];
      valid = index >= 0 && index < mesh.vertex_count;
      if (!valid) break;
      v[c] = MeshVertexAt(mesh, index);
      valid = v[c]->position >= 0 && v[c]->position < frame->position_count && frame->positions;
      if (valid) p[c] = frame->positions[v[c]->position];
    }
    if (!valid) continue;
    float uv[3][2] = {};
    if (mesh.uv_set_count > 0) {
      for (int c = 0; c < 3; ++c) {
        const float* t = MeshVertexUv(const_cast<MESH_VERTEX*>(v[c]));
        uv[c][0] = t[0];
        uv[c][1] = t[1];
      }
    }
    const VECTOR3F e1 = Sub(p[1], p[0]);
    const VECTOR3F e2 = Sub(p[2], p[0]);
    const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
    const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
    const float e1c[3] = {e1.x, e1.y, e1.z};
    const float e2c[3] = {e2.x, e2.y, e2.z};
    float t[3];
    float b[3];
    for (int axis = 0; axis < 3; ++axis) {
      const VECTOR3F n = Cross({e1c[axis], du1, dv1}, {e2c[axis], du2, dv2});
      t[axis] = 1.0f;
      b[axis] = 0.0f;
      // A triangle whose texture coordinates span no area gives no direction.
      if (Dot(n, n) >= 0.0000001f && n.x != 0.0f) {
        t[axis] = -n.y / n.x;
        b[axis] = -n.z / n.x;
      }
    }
    for (int c = 0; c < 3; ++c) {
      const int32_t n = v[c]->normal;
      if (n < 0 || n >= normal_count) continue;
      normals[n].tangent = Add(normals[n].tangent, {t[0], t[1], t[2]});
      normals[n].binormal = Add(normals[n].binormal, {b[0], b[1], b[2]});
    }
  }
  for (int32_t n = 0; n < normal_count; ++n) {
    if (!marked[static_cast<size_t>(n)]) continue;
    const VECTOR3F t = Normalize(normals[n].tangent);
    const VECTOR3F across = Normalize(Cross(t, normals[n].binormal));
    normals[n].tangent = t;
    normals[n].binormal = Normalize(Cross(across, t));
  }
  return 0;
}

// ======================================================================
// Recalculation over a model base

namespace {

// Lists the recalculation reuses from mesh to mesh.
struct RECALC_SCRATCH {
  std::vector<int32_t> head;      // per position: newest rebuilt vertex there
  std::vector<int32_t> chain;     // per rebuilt vertex: next older one at its position
  std::vector<int32_t> shape_of;  // per position: a shape vertex that moves it
};

// The frame-wide work of the recalculation: the frame's limit and positions
// and its new normals.
struct RECALC_FRAME {
  FRAME_BASE& frame;
  size_t position_count;
  float cos_limit;
  const FAN_MESSAGES& msg;
  const char*& stage;  // the message logged if an allocation fails
  RECALC_SCRATCH& scratch;
  std::vector<MESH_NORMAL> normals;
};

// Per face its three corners' positions and its normal over the frame's
// positions. -1 after the log line for a corner that names no position.
int MeshFaceNormals(const RECALC_FRAME& rf, const MESH_BASE& mesh, std::vector<int32_t>& corners,
                    std::vector<VECTOR3F>& face_normals) {
  const FRAME_BASE& frame = rf.frame;
  const size_t face_count = static_cast<size_t>(std::max(mesh.face_count, 0));
  corners.assign(face_count * 3, 0);
  face_normals.assign(face_count, VECTOR3F{});
  for (size_t f = 0; f < face_count; ++f) {
    for (int c = 0; c < 3; ++c) {
      const int32_t v = mesh.faces[f].vertices[c];
      const int32_t p = v >= 0 && v < mesh.vertex_count ? MeshVertexAt(mesh, v)->position : -1;
      if (p < 0 || static_cast<size_t>(p) >= rf.position_count || !frame.positions) {
        LogBadFace();
        return -1;
      }
      corners[f * 3 + static_cast<size_t>(c)] = p;
    }
    face_normals[f] =
        FaceNormal(frame.positions[corners[f * 3]], frame.positions[corners[f * 3 + 1]],
                   frame.positions[corners[f * 3 + 2]], false);
  }
  return 0;
}

// The mesh's vertices made again from its faces' corners, each with its
// corner's new normal; equal ones shared. The faces are pointed at the new
// vertices (stride bytes each, in rebuilt); the new vertex count.
int32_t RebuildCornerVertices(RECALC_FRAME& rf, MESH_BASE& mesh, int32_t normal_offset,
                              const std::vector<int32_t>& corner_normal,
                              std::vector<uint8_t>& rebuilt) {
  const size_t face_count = static_cast<size_t>(std::max(mesh.face_count, 0));
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  std::vector<int32_t>& head = rf.scratch.head;
  std::vector<int32_t>& chain = rf.scratch.chain;
  rebuilt.reserve(face_count * 3 * stride);
  std::vector<uint8_t> candidate(stride);
  for (size_t f = 0; f < face_count; ++f) {
    for (int c = 0; c < 3; ++c) {
      std::memcpy(candidate.data(), MeshVertexAt(mesh, mesh.faces[f].vertices[c]), stride);
      auto* cv = reinterpret_cast<MESH_VERTEX*>(candidate.data());
      cv->normal = normal_offset + corner_normal[f * 3 + static_cast<size_t>(c)];
      const auto p = static_cast<size_t>(cv->position);
      int32_t found = -1;
      for (int32_t r = head[p]; r >= 0; r = chain[static_cast<size_t>(r)]) {
        if (std::memcmp(rebuilt.data() + static_cast<size_t>(r) * stride, candidate.data(),
                        stride) == 0) {
          found = r;
          break;
        }
      }
      if (found < 0) {
        found = static_cast<int32_t>(chain.size());
        rebuilt.insert(rebuilt.end(), candidate.begin(), candidate.end());
        chain.push_back(head[p]);
        head[p] = found;
      }
      mesh.faces[f].vertices[c] = found;
    }
  }
  return static_cast<int32_t>(chain.size());
}

// Shape vertices for the rebuilt vertices: every vertex at a moved position
// gets its offsets. old_position: per old mesh vertex its position.
void RebuildShapeVertices(RECALC_FRAME& rf, MODEL_BASE& base, const MESH_BASE& mesh,
                          const std::vector<int32_t>& old_position,
                          const std::vector<uint8_t>& rebuilt, int32_t new_count) {
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  std::vector<int32_t>& shape_of = rf.scratch.shape_of;
  for (SHAPE_MESH_BASE& sm : base.shape_meshes) {
    if (sm.mesh != &mesh || !sm.vertices) continue;
    shape_of.assign(rf.position_count, -1);
    for (int32_t j = 0; j < sm.vertex_count; ++j) {
      const int32_t v = sm.vertices[j].vertex;
      if (v < 0 || v >= mesh.vertex_count) continue;
      const int32_t p = old_position[static_cast<size_t>(v)];
      if (p >= 0 && static_cast<size_t>(p) < rf.position_count &&
          shape_of[static_cast<size_t>(p)] < 0) {
        shape_of[static_cast<size_t>(p)] = j;
      }
    }
    std::vector<SHAPE_VERTEX_BASE> moved;
    for (int32_t v = 0; v < new_count; ++v) {
      const auto* rv =
          reinterpret_cast<const MESH_VERTEX*>(rebuilt.data() + static_cast<size_t>(v) * stride);
      const int32_t j = shape_of[static_cast<size_t>(rv->position)];
      if (j < 0) continue;
      SHAPE_VERTEX_BASE sv = sm.vertices[j];
      sv.vertex = v;
      moved.push_back(sv);
    }
    if (moved.size() > static_cast<size_t>(sm.vertex_count)) {
      sm.own_vertices.swap(moved);
      sm.vertices = sm.own_vertices.data();
      sm.vertices_owned_separately = 1;
      sm.vertex_count = static_cast<int32_t>(sm.own_vertices.size());
    } else {
      std::copy(moved.begin(), moved.end(), sm.vertices);
      sm.vertex_count = static_cast<int32_t>(moved.size());
    }
  }
}

// The rebuilt vertices replace the mesh's: in place when they fit, else in
// storage of the mesh's own.
void StoreRebuiltVertices(MODEL_BASE& base, MESH_BASE& mesh, std::vector<uint8_t>& rebuilt,
                          int32_t new_count) {
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  if (new_count > mesh.vertex_count) {
    mesh.own_vertices.swap(rebuilt);
    mesh.vertices = mesh.own_vertices.data();
    mesh.vertices_owned_separately = 1;
  } else if (!rebuilt.empty()) {
    std::memcpy(mesh.vertices, rebuilt.data(), rebuilt.size());
  }
  base.vertex_block_size += (new_count - mesh.vertex_count) * static_cast<int32_t>(stride);
  mesh.vertex_count = new_count;
}

// New normals for one mesh of the frame (appended to the frame's new
// normals), its vertices and shape vertices rebuilt on them. 0, or -1
// after the log line for a bad face; throws on allocation failure.
int RecalculateMeshNormals(RECALC_FRAME& rf, MODEL_BASE& base, MESH_BASE& mesh) {
  const size_t face_count = static_cast<size_t>(std::max(mesh.face_count, 0));
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  if (face_count > 0 && (!mesh.faces || !mesh.vertices || stride < sizeof(MESH_VERTEX))) {
    LogBadFace();
    return -1;
  }
  rf.stage = "法線再計算用のメモリの確保に失敗しました\n";
  std::vector<int32_t> corners;
  std::vector<VECTOR3F> face_normals;
  if (MeshFaceNormals(rf, mesh, corners, face_normals) != 0) return -1;
  std::vector<VECTOR3F> normals;
  std::vector<int32_t> corner_normal;
  FAN_MESH fan{face_count, corners.data(), rf.frame.positions, face_normals.data()};
  FanWalker(fan, rf.cos_limit).Run(rf.msg, rf.stage, normals, corner_normal);
  rf.stage = "法線再計算で法線を格納するメモリの確保に失敗しました\n";
  const auto normal_offset = static_cast<int32_t>(rf.normals.size());
  for (const VECTOR3F& n : normals) rf.normals.push_back({n, {0, 0, 0}, {0, 0, 0}});

  // Mesh vertices again, with the new normals; equal ones shared.
  rf.stage = "法線再計算に使用する作業用メモリの確保に失敗しました_2\n";
  rf.scratch.head.assign(rf.position_count, -1);
  rf.scratch.chain.clear();
  std::vector<int32_t> old_position(static_cast<size_t>(std::max(mesh.vertex_count, 0)));
  for (int32_t v = 0; v < mesh.vertex_count; ++v)
    old_position[static_cast<size_t>(v)] = MeshVertexAt(mesh, v)->position;
  rf.stage = "法線再計算に使用する作業用メモリの確保に失敗しました_3\n";
  std::vector<uint8_t> rebuilt;
  const int32_t new_count = RebuildCornerVertices(rf, mesh, normal_offset, corner_normal, rebuilt);
  rf.stage = "シェイプ頂点データ格納用メモリの確保に失敗しました\n";
  RebuildShapeVertices(rf, base, mesh, old_position, rebuilt, new_count);
  StoreRebuiltVertices(base, mesh, rebuilt, new_count);
  return 0;
}

// The frame's new normals replace its old ones; then each mesh's tangents
// and triangle lists are made again. 0 or -1.
int StoreFrameNormals(RECALC_FRAME& rf, MODEL_BASE& base) {
  FRAME_BASE& frame = rf.frame;
  rf.stage = "法線再計算で法線を格納するメモリの確保に失敗しました\n";
  base.vertex_block_size += (static_cast<int32_t>(rf.normals.size()) - frame.normal_count) *
                            static_cast<int32_t>(sizeof(MESH_NORMAL));
  frame.own_normals.swap(rf.normals);
  frame.normals = frame.own_normals.data();
  frame.normal_count = static_cast<int32_t>(frame.own_normals.size());
  frame.normals_owned_separately = 1;
  for (int32_t m = 0; m < frame.mesh_count; ++m) {
    if (ComputeMeshTangents(base, frame.meshes[m]) != 0) return -1;
    if (RebuildMeshTrilists(base, frame.meshes[m]) != 0) return -1;
  }
  return 0;
}

}  // namespace

int RecalculateModelNormals(MODEL_BASE& base, float smoothing_angle) {
  base.buffers.reset();  // the vertex data is about to change
  const FAN_MESSAGES msg{"法線再計算用のメモリの確保に失敗しました_2\n",
                         "法線再計算用のメモリの確保に失敗しました_3\n",
                         "法線再計算に使用する作業用メモリの確保に失敗しました\n"};
  const char* stage = "法線再計算用のメモリの確保に失敗しました\n";
  try {
    RECALC_SCRATCH scratch;
    for (FRAME_BASE& frame : base.frames) {
      frame.smoothing_angle = smoothing_angle;
      if (frame.mesh_count <= 0 || !frame.meshes) continue;
      RECALC_FRAME rf{frame,
                      static_cast<size_t>(std::max(frame.position_count, 0)),
                      std::cos(EffectiveAngle(smoothing_angle)),
                      msg,
                      stage,
                      scratch,
                      {}};
      for (int32_t m = 0; m < frame.mesh_count; ++m) {
        if (RecalculateMeshNormals(rf, base, frame.meshes[m]) != 0) return -1;
      }
      if (StoreFrameNormals(rf, base) != 0) return -1;
    }
  } catch (const std::exception&) {  // bad_alloc or length_error
    Log(stage);
    return -1;
  }
  RecountTrilistTotals(base);
  return 0;
}
