// The read-model conversion: builds a model base from a filled read model in
// one pass, in a fixed order of steps.
#include "model/build/convert_read_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "math/frame_decompose.h"
#include "model/read/load_param.h"
#include "math/matrix44.h"
#include "model/build/anim_set_storage.h"
#include "model/build/key_sets.h"
#include "model/build/mesh_optimize.h"
#include "model/build/mesh_partition.h"
#include "model/build/model_base.h"
#include "model/build/normals.h"
#include "model/build/skin_bone_merge.h"
#include "model/build/trilist.h"
#include "model/build/vertex_optimize.h"
#include "platform/codepage.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/texture.h"
#include "platform/thread_pool.h"

namespace {

// This prefix is joined to every error message of the conversion by literal concatenation.
#define CONVERT_ERROR "Read Model Convert Error : "

// Indices a reader left out of range; the read model cannot be converted.
constexpr const char* kBadIndexMessage =
    CONVERT_ERROR "メッシュのデータに範囲外のインデックスがありました\n";

template <class S>
float GravityOf(const S& settings) {
  // The requires-expression is checked at compile time. A settings type with both set_gravity and
  // gravity members uses its flag; any other type compiles to kDefaultGravity.
  if constexpr (requires {
                  settings.set_gravity;
                  settings.gravity;
                }) {
    return settings.set_gravity ? settings.gravity : kDefaultGravity;
  } else {
    return kDefaultGravity;
  }
}

int32_t RoundedName(const char* name) {
  // This is the bytes a name takes in the string area: its length plus the terminator, rounded up
  // to four. "abc" takes 4, "abcd" takes 8, and a null name counts as empty and takes 4.
  return static_cast<int32_t>((std::strlen(name ? name : "") + 4) / 4 * 4);
}

uint8_t ColorByte(float v) {
  // Clamps to 0..255 and truncates. 1.0 or more gives 255, and 0.5 gives 127.
  if (v >= 1.0f) return 255;
  if (!(v > 0.0f)) return 0;  // negative, zero and NaN (from a broken file)
  return static_cast<uint8_t>(v * 255.0f);
}

void ColorBytes(const COLOR4F& c, uint8_t out[4]) {
  // The bytes are stored in b, g, r, a order.
  out[0] = ColorByte(c.b);
  out[1] = ColorByte(c.g);
  out[2] = ColorByte(c.r);
  out[3] = ColorByte(c.a);
}

int SlotCount(const READ_MESH& mesh) {
  // A mesh without materials still counts as one slot, so it gets one mesh base.
  return mesh.materials.empty() ? 1 : static_cast<int>(mesh.materials.size());
}

int UvSetCount(const READ_MATERIAL* material) {
  if (!material) return 1;
  const int n = static_cast<int>(material->diffuse_layers.size());
  // No material, or one with no diffuse layers, gives one UV set. More layers than kReadUvSetCount
  // are capped to that count.
  return n < 1 ? 1 : (n > kReadUvSetCount ? kReadUvSetCount : n);
}

// The sign is tested before the cast, so -1 can never wrap to a huge size_t and pass.
bool InRange(int32_t i, size_t size) { return i >= 0 && static_cast<size_t>(i) < size; }

// Every index a face names lies inside its array; counts fit the capacity.
bool FacesValid(const READ_MESH& mesh) {
  const int slots = SlotCount(mesh);
  for (const READ_FACE& f : mesh.faces) {
    // A face needs at least three corners and no more than the mesh's per-face index capacity.
    if (f.index_count < 3 || f.index_count > mesh.index_capacity) return false;
    if (f.material_slot < 0 || f.material_slot >= slots) return false;
    for (int k = 0; k < f.index_count; ++k) {
      if (!InRange(f.position_indices[k], mesh.positions.size())) return false;
      // Normals, colours and UV sets are optional and are checked only when present. Position
      // indices are always required.
      if (!mesh.normals.empty() && !InRange(f.normal_indices[k], mesh.normals.size())) return false;
      if (!mesh.colors.empty() && !InRange(f.color_indices[k], mesh.colors.size())) return false;
      for (int s = 0; s < kReadUvSetCount; ++s) {
        if (!mesh.uvs[s].empty() && !InRange(f.uv_indices[s][k], mesh.uvs[s].size())) return false;
      }
    }
  }
  return true;
}

bool WeightsValid(const READ_MESH& mesh) {
  // The mesh cannot be converted if it has more skin weight entries than kReadMeshMaxSkinWeights,
  // a null entry, or a weight naming a position outside the mesh.
  if (mesh.skin_weights.size() > static_cast<size_t>(kReadMeshMaxSkinWeights)) return false;
  for (const READ_SKINWEIGHT* w : mesh.skin_weights) {
    if (!w) return false;
    for (const READ_WEIGHT& e : w->weights) {
      if (!InRange(e.position, mesh.positions.size())) return false;
    }
  }
  return true;
}

bool NormalsValid(const READ_MESH& mesh) {
  for (const READ_FACE& f : mesh.faces) {
    for (int k = 0; k < f.index_count; ++k) {
      // This runs after normals may have been created, so normals are now required. A face over an
      // empty normal array fails.
      if (!InRange(f.normal_indices[k], mesh.normals.size())) return false;
    }
  }
  return true;
}

// Per read mesh: the partition and the counts taken from it.
struct MeshWork {
  READ_MESH* mesh = nullptr;
  // The partition from PartitionReadMesh. CountFrames and BuildMeshes read it again through
  // mesh_index_.
  MESH_PARTITION part;
  int32_t triangles = 0;
  // The sum of PlannedTrilistCount over the partition's materials. trilist_total_ adds these up to
  // reserve the model's triangle lists.
  int32_t planned_lists = 0;
};

// Per read frame: what the size computation needs.
struct FrameWork {
  READ_FRAME* frame = nullptr;
  bool builds_meshes = false;
  // Counts mesh bases, one per material slot of each read mesh, not read meshes.
  int32_t own_meshes = 0;
  int32_t positions = 0;
  int32_t normals = 0;
  int32_t skin_bones = 0;
  // The most weights any of the frame's meshes gives one position. It sets the frame's position
  // stride and weight slots.
  int32_t max_weights = 0;
  // Includes the frame's own mesh bases plus those of every frame below it.
  int32_t subtree_meshes = 0;
  // All frames below this one at any depth, not only its children.
  int32_t descendants = 0;
};

// Holds the read model, the model base under construction, the totals from the sizing steps and
// the running counters of the build. Run calls the steps in an order where each step reads what
// earlier steps filled in. The counters start from their initial values only once, so each
// conversion uses a new Converter, as ConvertReadModel does.
class Converter {
 public:
  Converter(const MODEL_LOAD_SETTINGS& settings, READ_MODEL& model, const char* directory,
            const TEXTURE_FILE_READER* reader)
      : settings_(settings), rm_(model), reader_(reader) {
    if (directory) directory_ = directory;
  }
  ~Converter() {
    // Until Run hands the handle out, the converter owns it. Every failure path ends here, which
    // deletes the half-built model base together with the handle.
    if (handle_ >= 0) plat::DeleteHandle(handle_);
  }
  int Run();

 private:
  int PrepareDirectory();
  int MakeShapeTables();
  int AddDefaultMaterial();
  int PrepareMeshes();
  int PrepareMesh(READ_MESH& mesh);
  void CountFrames();
  int Allocate();
  int AllocateMain();
  int AllocateVertexArrays();
  int32_t StringAreaBytes() const;
  void CopyNames();
  int CopyAnimations();
  int CopyKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, size_t& key_floats, int32_t& bytes);
  int CopyTextures();
  void CopyMaterials();
  int BuildFrames();
  int BuildFrame(FrameWork& fw);
  void LinkFrame(FRAME_BASE& fb, const READ_FRAME& rf);
  void CopyFrameFields(FRAME_BASE& fb, const READ_FRAME& rf);
  void MakeFrameRuns(FRAME_BASE& fb);
  int BuildMeshes(FRAME_BASE& fb, const READ_FRAME& rf);
  void AppendNormals(FRAME_BASE& fb, const READ_MESH& mesh);
  void AppendPositions(FRAME_BASE& fb, const READ_MESH& mesh, const MESH_PARTITION& part,
                       int skin_offset);
  int AppendSkinBones(FRAME_BASE& fb, const READ_MESH& mesh);
  void AppendSdef(FRAME_BASE& fb, const READ_MESH& mesh);
  int BuildMeshBase(FRAME_BASE& fb, READ_MESH& rmesh, const MESH_PARTITION& part, int slot,
                    int position_offset, int normal_offset, int skin_offset);
  void BuildMeshVertices(MESH_BASE& mb, const READ_MESH& rmesh, const MESH_PARTITION& part,
                         int slot, int position_offset, int normal_offset);
  void BuildShapeVertices(MESH_BASE& mb, const READ_MESH& rmesh, int position_offset);
  int CopyShapeDrivers(SHAPE_BASE& sb, const READ_SHAPE& s, int32_t frame_shapes);
  int LayOutShapeMeshes();
  void BuildPhysics();
  int CompactVertexArrays();
  void SumFrameTotals();
  int FindSkinBoneSlots();
  void RoundChangeAreas();
  void ApplyAlphaCulling();
  void BuildFrameMatrices();
  int RunModelPasses();
  int FillLists();
  void ComputeMainBlockSize();

  const MODEL_LOAD_SETTINGS& settings_;
  READ_MODEL& rm_;
  const TEXTURE_FILE_READER* reader_;
  std::string directory_;
  // Holds a value of 0 or more while the converter owns the handle, and -1 once it has been handed
  // out or was never obtained.
  int handle_ = -1;
  // Points at the record owned by handle_. It is never deleted through this pointer.
  MODEL_BASE* base_ = nullptr;

  std::vector<MeshWork> meshes_;
  // Maps each prepared read mesh to its entry in meshes_. Meshes skipped by PrepareMeshes have no
  // entry.
  std::unordered_map<const READ_MESH*, size_t> mesh_index_;
  std::vector<FrameWork> frames_;
  // For each shape, a table from target-mesh position to shape vertex index. Positions the shape
  // leaves alone hold -1.
  std::unordered_map<const READ_SHAPE*, std::vector<int32_t>> shape_tables_;
  // The shape's index in base_->shapes. BuildShapeVertices uses it to file shape meshes.
  std::unordered_map<const READ_SHAPE*, int32_t> shape_base_index_;
  std::vector<std::vector<SHAPE_MESH_BASE>> shape_meshes_;  // per base shape

  int32_t triangle_total_ = 0;
  int32_t largest_positions_ = 0;
  int32_t largest_triangles_ = 0;
  int32_t mesh_total_ = 0;
  int32_t skin_bone_total_ = 0;
  int32_t position_total_ = 0;
  int32_t weight_total_ = 0;
  int32_t normal_total_ = 0;
  int32_t trilist_total_ = 0;
  int32_t shape_total_ = 0;
  // Words of the two change-bit areas, rounded up to a multiple of four words.
  int32_t change_a_words_ = 0;
  int32_t change_b_words_ = 0;

  // Build counters.
  int32_t bit_a_ = 1;
  // The next free index in base_->positions. Each frame's first_position is taken from it.
  int32_t next_position_ = 0;
  int32_t next_normal_ = 0;
  int32_t next_mesh_ = 0;
  int32_t next_skin_bone_ = 0;
  int32_t next_face_ = 0;
  int32_t next_shape_ = 0;
  int32_t change_a_next_ = 0;  // words handed out
  int32_t change_b_next_ = 0;

  // Welding buffer: per hash bucket of vertex contents the newest mesh
  // vertex in it, per mesh vertex the next older one and its list number.
  // (Buckets by position made one long chain when many corners with
  // different normals share a position: quadratic on stacked faces.)
  std::vector<int32_t> chain_head_;
  // For each mesh vertex of the mesh base being built, the older vertex in the same bucket, or -1
  // at the end of the chain.
  std::vector<int32_t> chain_next_;
  // For each mesh vertex, its triangle list number. Vertices with equal bytes still count as
  // different when their lists differ.
  std::vector<uint16_t> chain_list_;
};

int Converter::Run() {
  // The order of steps matters. PrepareMeshes fills meshes_ before CountFrames looks meshes up,
  // CountFrames gives every size Allocate uses, and CopyAnimations needs base_->frames sized for
  // its lookup table. Any failing step returns -1, and the destructor then deletes the handle.
  if (PrepareDirectory() != 0) return -1;
  PrepareKeySets(rm_);
  // AddDefaultMaterial runs before PrepareMeshes, so the slot checks in FacesValid already see the
  // single default slot.
  if (MakeShapeTables() != 0 || AddDefaultMaterial() != 0 || PrepareMeshes() != 0) return -1;
  CountFrames();
  if (Allocate() != 0) return -1;
  CopyNames();
  base_->gravity = GravityOf(settings_);
  if (CopyAnimations() != 0 || CopyTextures() != 0) return -1;
  CopyMaterials();
  if (BuildFrames() != 0) return -1;
  BuildPhysics();
  // Compacting may replace array storage, so it runs only after every append of BuildFrames and
  // BuildPhysics. Pointers taken into these arrays earlier refer to the old storage.
  if (CompactVertexArrays() != 0) return -1;
  SumFrameTotals();
  // This runs after all frames are built, because it searches each frame's finished skin bone
  // list.
  if (FindSkinBoneSlots() != 0) return -1;
  RoundChangeAreas();
  OptimizeSkinBones(*base_);
  ApplyAlphaCulling();
  BuildFrameMatrices();
  // The welding buffers are sized for the largest mesh and are used only by BuildFrames. Swapping
  // each with an empty vector releases its storage before the model passes.
  std::vector<int32_t>().swap(chain_head_);
  std::vector<int32_t>().swap(chain_next_);
  std::vector<uint16_t>().swap(chain_list_);
  if (RunModelPasses() != 0 || FillLists() != 0) return -1;
  ComputeMainBlockSize();
  const int handle = handle_;
  // Clearing handle_ gives ownership to the caller, so the destructor leaves the handle alone.
  handle_ = -1;
  return handle;
}

int Converter::PrepareDirectory() {
  // An empty directory stays empty. Any other directory gets a trailing '/' unless it already ends
  // in '/' or '\'. This step always succeeds.
  if (directory_.empty()) return 0;
  const char last = directory_.back();
  if (last != '\\' && last != '/') directory_ += '/';
  return 0;
}

int Converter::MakeShapeTables() {
  try {
    for (READ_SHAPE* s = rm_.shapes.first; s; s = s->next) {
      READ_MESH* mesh = s->target_mesh;
      // A shape without a target mesh gets no table and drives no vertices.
      if (!mesh) continue;
      mesh->has_shapes = 1;
      std::vector<int32_t>& table = shape_tables_[s];
      // One entry per position of the target mesh, all -1 until a shape vertex claims one.
      table.assign(mesh->positions.size(), -1);
      for (size_t i = 0; i < s->vertices.size(); ++i) {
        const int32_t p = s->vertices[i].position;
        // A shape vertex that names a position outside its mesh stops the conversion.
        if (!InRange(p, table.size())) {
          plat::LogAdd("%s", kBadIndexMessage);
          return -1;
        }
        // If two shape vertices name the same position, the later one wins.
        table[p] = static_cast<int32_t>(i);
      }
    }
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "シェイプ対象頂点テーブル用メモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int Converter::AddDefaultMaterial() {
  // The default is added only when the model has no materials at all.
  if (rm_.materials.count > 0) return 0;
  READ_MATERIAL* material = AddReadMaterial(rm_, "NoMaterial");
  if (!material) {
    plat::LogAdd(CONVERT_ERROR "Material オブジェクトの追加に失敗しました\n");
    return -1;
  }
  for (READ_MESH* m = rm_.meshes.first; m; m = m->next) {
    // Each mesh gets the default as its single slot, and every face goes to slot 0, so FacesValid
    // passes the slot check.
    m->materials.assign(1, material);
    for (READ_FACE& f : m->faces) f.material_slot = 0;
  }
  return 0;
}

// A frame's meshes are built only when its first mesh has positions.
bool FrameBuildsMeshes(const READ_FRAME& frame) {
  // A frame whose first mesh has no positions builds none of its meshes, even when later meshes
  // have positions.
  return frame.first_mesh && !frame.first_mesh->positions.empty();
}

int Converter::PrepareMeshes() {
  for (READ_MESH* m = rm_.meshes.first; m; m = m->next) {
    // Meshes outside any frame, or of a frame that builds none, are not drawn.
    if (!m->frame || !FrameBuildsMeshes(*m->frame)) continue;
    if (PrepareMesh(*m) != 0) return -1;
  }
  return 0;
}

int Converter::PrepareMesh(READ_MESH& mesh) {
  // Indices are checked before triangulation, welding and normal creation read them.
  if (mesh.materials.size() > static_cast<size_t>(kReadMeshMaxMaterials) || !FacesValid(mesh) ||
      !WeightsValid(mesh)) {
    plat::LogAdd("%s", kBadIndexMessage);
    return -1;
  }
  if (TriangulateReadMesh(rm_, mesh) != 0) return -1;
  if (settings_.optimize_vertices && WeldReadMeshPositions(rm_, mesh) != 0) return -1;
  // Read normals are kept only when they exist, the model does not use automatic normals and the
  // settings do not force recalculation. Otherwise normals are created, with the settings'
  // smoothing angle stored on the frame unless the model uses automatic normals.
  const bool keep = !mesh.normals.empty() && !rm_.auto_normals && !settings_.recalculate_normals;
  if (!keep) {
    if (!rm_.auto_normals) mesh.frame->smoothing_angle = settings_.smoothing_angle;
    if (CreateReadMeshNormals(rm_, mesh) != 0) return -1;
  }
  if (!NormalsValid(mesh)) {
    plat::LogAdd("%s", kBadIndexMessage);
    return -1;
  }
  MeshWork work;
  work.mesh = &mesh;
  for (READ_FACE& f : mesh.faces) {
    // After triangulation each face yields index_count - 2 triangles. A quad yields 2 and a
    // triangle yields 1.
    f.triangle_count = f.index_count - 2;
    work.triangles += f.triangle_count;
  }
  triangle_total_ += work.triangles;
  // largest_triangles_ later sizes the welding buffers in Allocate.
  largest_positions_ = std::max(largest_positions_, static_cast<int32_t>(mesh.positions.size()));
  largest_triangles_ = std::max(largest_triangles_, work.triangles);
  if (PartitionReadMesh(rm_, mesh, work.part) != 0) return -1;
  for (const MATERIAL_PARTITION& mp : work.part.materials) {
    work.planned_lists += PlannedTrilistCount(mp);
  }
  trilist_total_ += work.planned_lists;
  // The index is recorded before push_back, so it is the position the new entry takes.
  mesh_index_[&mesh] = meshes_.size();
  meshes_.push_back(std::move(work));
  return 0;
}

void Converter::CountFrames() {
  std::vector<int32_t> subtree, descendants;
  for (READ_FRAME* f = rm_.frames.first; f; f = f->next) {
    FrameWork fw;
    fw.frame = f;
    fw.builds_meshes = FrameBuildsMeshes(*f);
    // Only frames that build meshes count anything. Other frames add no meshes, positions, normals
    // or skin bones.
    for (READ_MESH* m = f->first_mesh; fw.builds_meshes && m; m = m->next_in_frame) {
      const MeshWork& w = meshes_[mesh_index_.at(m)];
      // One mesh base per material slot of each read mesh.
      fw.own_meshes += SlotCount(*m);
      fw.positions += static_cast<int32_t>(m->positions.size());
      fw.normals += static_cast<int32_t>(m->normals.size());
      fw.skin_bones += static_cast<int32_t>(m->skin_weights.size());
      fw.max_weights = std::max(fw.max_weights, w.part.max_weights);
    }
    // The result is also written back to the read frame.
    f->max_weights = fw.max_weights;
    mesh_total_ += fw.own_meshes;
    skin_bone_total_ += fw.skin_bones;
    position_total_ += fw.positions;
    // Each position gets max_weights weight slots. For example, 100 positions with at most 4
    // weights reserve 400 slots.
    weight_total_ += fw.positions * fw.max_weights;
    normal_total_ += fw.normals;
    shape_total_ += f->shape_count;
    frames_.push_back(fw);
  }
  // Subtree mesh counts and descendant counts, accumulated into ancestors.
  subtree.assign(frames_.size(), 0);
  descendants.assign(frames_.size(), 0);
  for (const FrameWork& fw : frames_) {
    // A frame's own mesh bases go to itself and to every ancestor, and each ancestor gains one
    // descendant. Both arrays are indexed by frame->index and read back by list position i, which
    // relies on frame index i being the i-th frame of the list.
    subtree[fw.frame->index] += fw.own_meshes;
    for (READ_FRAME* p = fw.frame->parent; p; p = p->parent) {
      subtree[p->index] += fw.own_meshes;
      ++descendants[p->index];
    }
  }
  for (size_t i = 0; i < frames_.size(); ++i) {
    frames_[i].subtree_meshes = subtree[i];
    frames_[i].descendants = descendants[i];
    // Run A needs one bit for each frame and mesh base in the subtree, plus one. Run B needs one
    // bit for each frame in the subtree. Each run takes (bits + 32) / 32 + 1 words, so 1 or 31
    // bits take 2 words and 32 bits take 3.
    const int32_t bits_a = subtree[i] + descendants[i] + 1;
    const int32_t bits_b = descendants[i] + 1;
    change_a_words_ += (bits_a + 32) / 32 + 1;
    change_b_words_ += (bits_b + 32) / 32 + 1;
  }
  // Totals are rounded up to a multiple of four words, so 10 words become 12.
  change_a_words_ = (change_a_words_ + 3) / 4 * 4;
  change_b_words_ = (change_b_words_ + 3) / 4 * 4;
}

int32_t Converter::StringAreaBytes() const {
  int32_t bytes = 0;
  // Sums the rounded sizes of the names stored later: frames, materials, textures, rigid bodies,
  // joints, animation sets and the shapes reached through frames_.
  for (READ_FRAME* f = rm_.frames.first; f; f = f->next) bytes += RoundedName(f->name);
  for (READ_MATERIAL* m = rm_.materials.first; m; m = m->next) bytes += RoundedName(m->name);
  for (READ_TEXTURE* t = rm_.textures.first; t; t = t->next) bytes += RoundedName(t->name);
  for (READ_RIGIDBODY* b = rm_.rigid_bodies.first; b; b = b->next) bytes += RoundedName(b->name);
  for (READ_JOINT* j = rm_.joints.first; j; j = j->next) bytes += RoundedName(j->name);
  for (READ_ANIMSET* s = rm_.anim_sets.first; s; s = s->next) bytes += RoundedName(s->name);
  for (const FrameWork& fw : frames_) {
    for (READ_SHAPE* s = fw.frame->first_shape; s; s = s->next_in_frame)
      bytes += RoundedName(s->name);
  }
  return bytes;
}

int Converter::Allocate() {
  auto record = std::make_unique<MODEL_BASE>();
  // The record moves into the handle. base_ keeps a plain pointer to it, which stays valid while
  // the handle lives.
  base_ = record.get();
  handle_ = plat::NewHandle(kModelBaseHandleKind, std::move(record));
  if (handle_ < 0) {
    base_ = nullptr;
    plat::LogAdd(CONVERT_ERROR "モデル基本データハンドルの取得に失敗しました\n");
    return -1;
  }
  if (AllocateMain() != 0) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  try {
    size_t buckets = 16;
    while (buckets < static_cast<size_t>(largest_triangles_) * 6) buckets *= 2;
    chain_head_.assign(buckets, -1);
    // A mesh base gets at most one new vertex per corner, so 3 x triangles entries cover every
    // vertex index any mesh base can reach.
    chain_next_.resize(static_cast<size_t>(largest_triangles_) * 3);
    chain_list_.resize(static_cast<size_t>(largest_triangles_) * 3);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR
                 "モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
    return -1;
  }
  if (AllocateVertexArrays() != 0) {
    plat::LogAdd(CONVERT_ERROR
                 "頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int Converter::AllocateMain() {
  MODEL_BASE& b = *base_;
  try {
    // Both change areas start zeroed. MakeFrameRuns hands out their words later.
    b.change_a.assign(static_cast<size_t>(change_a_words_), 0u);
    b.change_b.assign(static_cast<size_t>(change_b_words_), 0u);
    b.frames.resize(frames_.size());
    b.skin_bone_ptrs.resize(static_cast<size_t>(skin_bone_total_));
    b.materials.resize(static_cast<size_t>(rm_.materials.count));
    b.textures.resize(static_cast<size_t>(rm_.textures.count));
    b.skin_bones.resize(static_cast<size_t>(skin_bone_total_));
    b.skin_bone_uses.resize(static_cast<size_t>(skin_bone_total_));
    b.shapes.resize(static_cast<size_t>(shape_total_));
    shape_meshes_.resize(static_cast<size_t>(shape_total_));
    b.rigid_bodies.resize(static_cast<size_t>(rm_.rigid_bodies.count));
    b.joints.resize(static_cast<size_t>(rm_.joints.count));
    b.meshes.resize(static_cast<size_t>(mesh_total_));
    // trilists is only reserved here. BuildMeshBase treats any move of its storage as a failure,
    // so the planned counts must cover every list.
    b.trilists.reserve(static_cast<size_t>(trilist_total_));
    b.index_total = triangle_total_ * 3;
    // Two entries per index, all zero.
    b.index_area.assign(static_cast<size_t>(b.index_total) * 2, 0);
    b.string_bytes = StringAreaBytes();
    // One byte more than the names need.
    b.string_area = std::make_unique<char[]>(static_cast<size_t>(b.string_bytes) + 1);
  } catch (const std::exception&) {  // bad_alloc or length_error
    return -1;
  }
  return 0;
}

int Converter::AllocateVertexArrays() {
  MODEL_BASE& b = *base_;
  try {
    b.positions.resize(static_cast<size_t>(position_total_));
    // Every weight slot starts as bone -1 with weight 0, which is what unfilled slots keep.
    b.position_weights.assign(static_cast<size_t>(weight_total_), MESH_WEIGHT{-1, 0.0f});
    b.normals.resize(static_cast<size_t>(normal_total_));
    b.faces.resize(static_cast<size_t>(triangle_total_));
  } catch (const std::exception&) {  // bad_alloc or length_error
    return -1;
  }
  return 0;
}

void Converter::CopyNames() {
  base_->name = rm_.file_name;
  base_->file_name = rm_.file_path;
  base_->directory = directory_;
  base_->pmx_family = rm_.pmx_family;
}

int Converter::CopyKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, size_t& key_floats,
                          int32_t& bytes) {
  // Key values are appended to base_->key_data at key_floats, which advances past them. bytes adds
  // up the set's key data.
  return CopyReadKeySet(src, dst, base_->key_data, key_floats, bytes, CONVERT_ERROR);
}

// The animations of a set that the conversion copies: none of a set whose
// bake is still running (the stream's keys are put in after the conversion).
READ_ANIM* FirstCopiedAnim(const READ_ANIMSET& set) {
  return set.streamed ? nullptr : set.first_anim;
}

int Converter::CopyAnimations() {
  MODEL_BASE& b = *base_;
  // The first pass only counts, so every array is sized once before any pointer into it is taken.
  size_t anims = 0, keysets = 0, floats = 0;
  for (READ_ANIMSET* s = rm_.anim_sets.first; s; s = s->next) {
    for (READ_ANIM* a = FirstCopiedAnim(*s); a; a = a->next_in_set) {
      ++anims;
      for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
        ++keysets;
        const size_t n = k->key_count > 0 ? static_cast<size_t>(k->key_count) : 0;
        // Each key takes its value's floats, plus one float for its time when times are explicit.
        // For example, 10 keys with 12-byte values and explicit times take 10 x (3 + 1) = 40
        // floats.
        floats +=
            n * (KeyValueBytes(k->key_type) / 4 + (k->time_type == kTimeTypeExplicit ? 1 : 0));
      }
    }
  }
  try {
    // Room for dances added to the model on screen later: the sets made
    // here never move.
    b.anim_sets.reserve(static_cast<size_t>(rm_.anim_sets.count) + kSpareAnimSets);
    b.anim_sets.resize(static_cast<size_t>(rm_.anim_sets.count));
    b.anims.resize(anims);
    b.keysets.resize(keysets);
    b.key_data.resize(floats);
    // One lookup pointer per set and frame pair, null where the set does not animate that frame.
    b.anim_lookup.assign(b.anim_sets.size() * b.frames.size(), nullptr);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  size_t set_i = 0, anim_i = 0, key_i = 0, key_floats = 0;
  // The second pass walks in the same order as the count, so each set's animations and each
  // animation's key sets are contiguous in their arrays.
  for (READ_ANIMSET* s = rm_.anim_sets.first; s; s = s->next, ++set_i) {
    ANIMSET_BASE& sb = b.anim_sets[set_i];
    sb.name = StoreModelBaseString(b, s->name);
    sb.index = static_cast<int32_t>(set_i);
    sb.max_time = s->total_time;
    sb.set_values[0] = s->set_values[0];
    sb.set_values[1] = s->set_values[1];
    // A streamed set gets a null animation pointer and an anim_count of 0.
    sb.anims = FirstCopiedAnim(*s) ? &b.anims[anim_i] : nullptr;
    for (READ_ANIM* a = FirstCopiedAnim(*s); a; a = a->next_in_set, ++anim_i) {
      ANIM_BASE& ab = b.anims[anim_i];
      ab.anim_set = &sb;
      ab.target_frame_index = a->target_frame_index;
      // A target frame index out of range is kept as a number but gets no frame pointer and no
      // lookup entry.
      if (InRange(a->target_frame_index, b.frames.size())) {
        ab.target_frame = &b.frames[static_cast<size_t>(a->target_frame_index)];
        b.anim_lookup[set_i * b.frames.size() + static_cast<size_t>(a->target_frame_index)] = &ab;
      }
      ab.max_time = a->max_time;
      ab.rotation_order = a->rotation_order;
      ab.keysets = a->first_keyset ? &b.keysets[key_i] : nullptr;
      for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim, ++key_i) {
        if (CopyKeySet(*k, b.keysets[key_i], key_floats, sb.key_data_bytes) != 0) return -1;
        ++ab.keyset_count;
      }
      ++sb.anim_count;
    }
  }
  // Four bytes per float copied.
  b.key_data_bytes = static_cast<int32_t>(key_floats * 4);
  return 0;
}

// The textures are made in read-model order, with the messages in that
// order; only their decoding moves to a helper thread.
int Converter::CopyTextures() {
  struct TextureJob {
    READ_TEXTURE* read = nullptr;
    TEXTURE_READ_REPORT report;
    TEXTURE_IMAGES images;
    // Returned by pool.Submit and passed to pool.Wait to wait for this texture's decoding.
    size_t ticket = 0;
  };
  std::vector<TextureJob> jobs;
  // jobs is filled completely before any task starts and never grows afterwards, so the job
  // pointers held by tasks stay valid.
  for (READ_TEXTURE* t = rm_.textures.first; t; t = t->next)
    jobs.push_back(TextureJob{t, {}, {}, 0});
  int max_w = 0, max_h = 0;
  plat::GetMaxTextureSize(&max_w, &max_h);
  // One helper: a texture decodes while the one before it is uploaded. More
  // textures in flight held more decoded images (and helper heaps) at once
  // and raised the peak memory without lowering the process CPU.
  plat::ThreadPool pool(1);  // after jobs: its end waits for tasks that still use them
  // Reads the files of a texture here and hands its decoding to the pool.
  auto start = [&](size_t i) {
    TEXTURE_BASE& tb = base_->textures[i];
    const READ_TEXTURE* t = jobs[i].read;
    tb.name = StoreModelBaseString(*base_, t->name);
    tb.address_u = t->address_u;
    tb.address_v = t->address_v;
    tb.filter_mode = t->filter_mode;
    tb.bump = t->bump;
    tb.bump_scale = t->bump_scale;
    tb.turn = t->toon;
    tb.zero_alpha_opaque = t->opaque_if_no_alpha;
    tb.texture = -1;
    std::string color, alpha;
    if (t->color_file) color = JoinTexturePath(directory_, t->color_file);
    if (t->alpha_file) alpha = JoinTexturePath(directory_, t->alpha_file);
    // Files are read on the calling thread. Only PrepareTextureImages runs in the pool.
    ReadMaterialTextureFiles(tb, t->color_file ? color.c_str() : nullptr,
                             t->alpha_file ? alpha.c_str() : nullptr, reader_, jobs[i].report);
    TextureJob* job = &jobs[i];
    // The task writes to tb by reference into base_->textures, which AllocateMain sized and this
    // function never resizes.
    jobs[i].ticket = pool.Submit([job, &tb, max_w, max_h] {
      PrepareTextureImages(tb, tb.bump, tb.bump_scale, tb.turn, tb.zero_alpha_opaque, max_w, max_h,
                           job->images);
    });
  };
  // Texture 0 starts before the loop. Each turn then waits for texture i, starts texture i + 1 so
  // it decodes while texture i is finished, and then finishes texture i.
  if (!jobs.empty()) start(0);
  for (size_t i = 0; i < jobs.size(); ++i) {
    {
      plat::LoadPhaseScope phase(plat::kPhaseDecode);
      // Time spent waiting is counted in the decode phase.
      pool.Wait(jobs[i].ticket);
    }
    if (i + 1 < jobs.size()) start(i + 1);
    TEXTURE_BASE& tb = base_->textures[i];
    if (FinishMaterialTexture(tb, jobs[i].report, jobs[i].images) != 0) {
      const READ_TEXTURE* t = jobs[i].read;
      plat::LogAdd(CONVERT_ERROR "テクスチャ %s の読み込みに失敗しました\n",
                   plat::Cp932ToUtf8(t->name ? t->name : "").c_str());
      return -1;
    }
    // Dropping the finished texture's decoded images keeps at most about two textures' images
    // alive at once.
    jobs[i].images = TEXTURE_IMAGES{};
    plat::GetTextureSize(tb.texture, &tb.width, &tb.height);
  }
  return 0;
}

int TextureIndex(const READ_TEXTURE* t) { return t ? t->index : -1; }

void CopyLayers(const std::vector<READ_TEXTURE*>& src, int32_t& count, MATERIAL_LAYER* dst) {
  count = 0;
  for (const READ_TEXTURE* t : src) {
    // Layers past kMaterialMaxLayers are dropped. A null texture gives texture -1 and blend 0.
    if (count == kMaterialMaxLayers) break;
    MATERIAL_LAYER& layer = dst[count++];
    layer.blend = 0;
    layer.reserved = 0;
    layer.texture = TextureIndex(t);
    layer.texture_blend = t ? t->blend : 0;
  }
}

void Converter::CopyMaterials() {
  size_t i = 0;
  for (READ_MATERIAL* m = rm_.materials.first; m; m = m->next, ++i) {
    MATERIAL_BASE& mb = base_->materials[i];
    mb.name = StoreModelBaseString(*base_, m->name);
    mb.material_type = m->material_type;
    mb.diffuse = m->diffuse;
    mb.ambient = m->ambient;
    mb.specular = m->specular;
    mb.emissive = m->emissive;
    mb.power = m->power;
    CopyLayers(m->diffuse_layers, mb.diffuse_layer_count, mb.diffuse_layers);
    CopyLayers(m->specular_layers, mb.specular_layer_count, mb.specular_layers);
    CopyLayers(m->normal_layers, mb.normal_layer_count, mb.normal_layers);
    // A toon texture object wins. Without one, the material's toon number is stored instead.
    mb.toon_diffuse_texture = m->toon_texture ? m->toon_texture->index : m->toon_number;
    mb.toon_specular_texture =
        m->second_toon_texture ? m->second_toon_texture->index : m->second_toon_number;
    mb.sphere_texture = TextureIndex(m->sphere_texture);
    mb.toon_diffuse_blend = m->toon_diffuse_blend;
    mb.toon_specular_blend = m->toon_specular_blend;
    mb.sphere_blend = m->sphere_blend;
    // The readers store the pixel width as the read "width" and the model-unit
    // width as the read "dot width" (PMD: 1.1 and 0.01); the model base holds
    // them the other way round, as the drawing reads them.
    mb.outline_width = m->outline_dot_width;
    mb.outline_dot_width = m->outline_width;
    mb.outline_color = m->outline_color;
    mb.blend_mode = m->blend_mode;
    mb.blend_param = m->blend_param;
  }
}

int Converter::BuildFrames() {
  try {
    for (FrameWork& fw : frames_) {
      if (BuildFrame(fw) != 0) return -1;
    }
    // Shape meshes are laid out only after every frame has filed its own.
    return LayOutShapeMeshes();
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR
                 "頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
}

void Converter::LinkFrame(FRAME_BASE& fb, const READ_FRAME& rf) {
  MODEL_BASE& b = *base_;
  if (rf.parent) {
    FRAME_BASE& parent = b.frames[static_cast<size_t>(rf.parent->index)];
    fb.parent = &parent;
    // Children are appended at the end, so siblings keep frame list order. The parent's entry in
    // base_->frames already exists even when it is built later.
    fb.prev_sibling = parent.last_child;
    if (parent.last_child) {
      parent.last_child->next_sibling = &fb;
    } else {
      parent.first_child = &fb;
    }
    parent.last_child = &fb;
  } else {
    // Frames without a parent are appended to the model's top-level list, also in list order.
    fb.prev_sibling = b.last_top_frame;
    if (b.last_top_frame) {
      b.last_top_frame->next_sibling = &fb;
    } else {
      b.first_top_frame = &fb;
    }
    b.last_top_frame = &fb;
    ++b.top_frame_count;
  }
}

void Converter::CopyFrameFields(FRAME_BASE& fb, const READ_FRAME& rf) {
  fb.translation = rf.translation;
  fb.scale = rf.scale;
  fb.rotation_order = rf.rotation_order;
  fb.rotation = rf.rotation;
  fb.quaternion = rf.quaternion;
  fb.rotation_mode = rf.rotation_mode;
  fb.pre_rotation = rf.pre_rotation;
  fb.post_rotation = rf.post_rotation;
  // The translation, scale, rotation and rotation order copied above are passed by reference
  // together with the read transform.
  DecomposeFrameMatrix(rf.transform, fb.translation, fb.scale, fb.rotation, fb.rotation_order);
  // Bit 1 is visible, bit 4 means the pre-rotation is used and bit 8 means the post-rotation is
  // used. BuildFrameMatrices tests bits 4 and 8.
  fb.flags =
      (rf.visible ? 1 : 0) | (rf.pre_rotation_used ? 4 : 0) | (rf.post_rotation_used ? 8 : 0);
}

// Run A covers the frame, its descendants and all their meshes (bits in visit
// order); run B the frame and its descendants (bits by frame index). Each run
// takes its own words of its area.
void Converter::MakeFrameRuns(FRAME_BASE& fb) {
  MODEL_BASE& b = *base_;
  // For example, a frame with 2 mesh bases in its subtree and 1 descendant needs 4 bits.
  const int count_a = fb.subtree_mesh_count + fb.descendant_count + 1;
  fb.change_a = MakeChangeRun(b.change_a.data() + change_a_next_, bit_a_, count_a);
  change_a_next_ += fb.change_a.word_count;
  // Frames and mesh bases share bit_a_. A frame takes one bit here, then BuildMeshBase takes one
  // for each of its mesh bases, so bits follow visit order.
  ++bit_a_;
  fb.change_b =
      MakeChangeRun(b.change_b.data() + change_b_next_, fb.index + 1, fb.descendant_count + 1);
  change_b_next_ += fb.change_b.word_count;
}

int Converter::BuildFrame(FrameWork& fw) {
  MODEL_BASE& b = *base_;
  const READ_FRAME& rf = *fw.frame;
  FRAME_BASE& fb = b.frames[static_cast<size_t>(rf.index)];
  fb.model = &b;
  fb.name = StoreModelBaseString(b, rf.name);
  fb.index = rf.index;
  fb.smoothing_angle = rf.smoothing_angle;
  fb.auto_normals = rm_.auto_normals;
  LinkFrame(fb, rf);
  CopyFrameFields(fb, rf);
  fb.subtree_mesh_count = fw.subtree_meshes;
  fb.descendant_count = fw.descendants;
  MakeFrameRuns(fb);
  fb.max_weights = fw.max_weights;
  // 12 bytes for the position plus 8 per weight slot. A frame with at most 4 weights has a stride
  // of 44.
  fb.position_stride = 12 + 8 * fw.max_weights;
  fb.first_position = next_position_;
  fb.first_normal = next_normal_;
  // A frame's skin bones and shapes are contiguous runs that start at the current counters.
  fb.skin_bones = b.skin_bone_ptrs.empty() ? nullptr : b.skin_bone_ptrs.data() + next_skin_bone_;
  fb.shapes = rf.shape_count > 0 ? &b.shapes[static_cast<size_t>(next_shape_)] : nullptr;
  for (READ_SHAPE* s = rf.first_shape; s; s = s->next_in_frame) {
    SHAPE_BASE& sb = b.shapes[static_cast<size_t>(next_shape_)];
    sb.frame = &fb;
    sb.name = StoreModelBaseString(b, s->name);
    if (CopyShapeDrivers(sb, *s, rf.shape_count) != 0) return -1;
    shape_base_index_[s] = next_shape_++;
    ++fb.shape_count;
  }
  // Shapes are filed even for frames that build no meshes.
  return fw.builds_meshes ? BuildMeshes(fb, rf) : 0;
}

int Converter::BuildMeshes(FRAME_BASE& fb, const READ_FRAME& rf) {
  fb.meshes = &base_->meshes[static_cast<size_t>(next_mesh_)];
  for (READ_MESH* m = rf.first_mesh; m; m = m->next_in_frame) {
    const MESH_PARTITION& part = meshes_[mesh_index_.at(m)].part;
    // These offsets are the counts of the frame's earlier meshes. They turn mesh-local indices
    // into frame-local ones.
    const int position_offset = fb.position_count;
    const int normal_offset = fb.normal_count;
    const int skin_offset = fb.skin_bone_count;
    // Normals, positions and skin bones are appended before the mesh bases, which use the offsets
    // taken above.
    AppendNormals(fb, *m);
    AppendPositions(fb, *m, part, skin_offset);
    if (AppendSkinBones(fb, *m) != 0) return -1;
    for (int slot = 0; slot < SlotCount(*m); ++slot) {
      if (BuildMeshBase(fb, *m, part, slot, position_offset, normal_offset, skin_offset) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

void Converter::AppendNormals(FRAME_BASE& fb, const READ_MESH& mesh) {
  for (const VECTOR3F& n : mesh.normals) {
    MESH_NORMAL& dst = base_->normals[static_cast<size_t>(next_normal_++)];
    dst.normal = n;
    dst.tangent = VECTOR3F{0, 0, 0};
    dst.binormal = VECTOR3F{0, 0, 0};
  }
  fb.normal_count += static_cast<int32_t>(mesh.normals.size());
}

void Converter::AppendPositions(FRAME_BASE& fb, const READ_MESH& mesh, const MESH_PARTITION& part,
                                int skin_offset) {
  const int max_weights = fb.max_weights;
  const bool weighted = part.skinned && !part.position_weight_start.empty();
  for (size_t p = 0; p < mesh.positions.size(); ++p) {
    const size_t global = static_cast<size_t>(next_position_++);
    base_->positions[global] = mesh.positions[p];
    // Positions without weights keep their slots at bone -1 with weight 0.
    if (max_weights == 0 || !weighted) continue;
    MESH_WEIGHT* dst = &base_->position_weights[global * static_cast<size_t>(max_weights)];
    int k = 0;
    for (int32_t i = part.position_weight_start[p]; i < part.position_weight_start[p + 1]; ++i) {
      // Weights beyond the frame's maximum are dropped.
      if (k == max_weights) break;
      // Partition bone indices are per mesh. Adding skin_offset makes them index the frame's skin
      // bone list.
      dst[k].bone = part.position_weights[static_cast<size_t>(i)].bone + skin_offset;
      dst[k].weight = part.position_weights[static_cast<size_t>(i)].weight;
      ++k;
    }
  }
  // AppendSdef runs before position_count grows, so it sees only the positions of earlier meshes.
  AppendSdef(fb, mesh);
  fb.position_count += static_cast<int32_t>(mesh.positions.size());
}

// The spherical blends of the mesh's positions, once some mesh of the frame
// has any (positions without one blend linearly). Without the memory for
// them the frame blends linearly.
void Converter::AppendSdef(FRAME_BASE& fb, const READ_MESH& mesh) {
  // Nothing happens until some mesh of the frame has spherical blends.
  if (mesh.sdef.empty() && fb.sdef.empty()) return;
  constexpr SDEF_BASE kLinear{-1, -1, {}, {}, {}};
  try {
    // Fills linear entries for earlier meshes' positions that had none, so fb.sdef stays parallel
    // to the frame's positions.
    fb.sdef.resize(static_cast<size_t>(fb.position_count), kLinear);
    for (size_t p = 0; p < mesh.positions.size(); ++p) {
      // Positions past the end of mesh.sdef blend linearly.
      if (p >= mesh.sdef.size()) {
        fb.sdef.push_back(kLinear);
        continue;
      }
      const READ_SDEF& s = mesh.sdef[p];
      fb.sdef.push_back(SDEF_BASE{s.frame0, s.frame1, s.c, s.cr0, s.cr1});
    }
  } catch (const std::bad_alloc&) {
    // On a memory failure the whole frame's list is dropped, not just this mesh's part.
    std::vector<SDEF_BASE>().swap(fb.sdef);
  }
}

bool IsPlain(const MATRIX44& m) {
  // Only the upper 3x3 is compared, so a pure translation still counts as plain.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

int Converter::AppendSkinBones(FRAME_BASE& fb, const READ_MESH& mesh) {
  MODEL_BASE& b = *base_;
  for (const READ_SKINWEIGHT* w : mesh.skin_weights) {
    // A weight entry naming no frame stops the conversion.
    if (!InRange(w->frame_index, b.frames.size())) {
      plat::LogAdd(
          CONVERT_ERROR
          "フレーム %s "
          "のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
          plat::Cp932ToUtf8(fb.name ? fb.name : "").c_str());
      return -1;
    }
    const size_t i = static_cast<size_t>(next_skin_bone_++);
    SKIN_BONE_BASE& bone = b.skin_bones[i];
    // One skin bone per skin weight entry. It has one use by this frame, with slot -1 until
    // FindSkinBoneSlots.
    bone.inverse_bind = ToMatrix34(w->offset_matrix);
    bone.plain = IsPlain(w->offset_matrix) ? 1 : 0;
    bone.target_frame = w->frame_index;
    bone.use_count = 1;
    bone.uses = &b.skin_bone_uses[i];
    bone.uses->frame_index = fb.index;
    bone.uses->slot = -1;
    b.skin_bone_ptrs[i] = &bone;
    ++fb.skin_bone_count;
  }
  return 0;
}

int Converter::BuildMeshBase(FRAME_BASE& fb, READ_MESH& rmesh, const MESH_PARTITION& part, int slot,
                             int position_offset, int normal_offset, int skin_offset) {
  MODEL_BASE& b = *base_;
  MESH_BASE& mb = b.meshes[static_cast<size_t>(next_mesh_++)];
  const READ_MATERIAL* material =
      rmesh.materials.empty() ? nullptr : rmesh.materials[static_cast<size_t>(slot)];
  ++fb.mesh_count;
  mb.frame = &fb;
  // A read material's index selects its entry in base_->materials.
  mb.material = material ? &b.materials[static_cast<size_t>(material->index)] : nullptr;
  mb.change_bit = MakeChangeBit(bit_a_++);
  mb.visible = 1;
  // Back faces are culled unless the material is two-sided. ApplyAlphaCulling may clear this
  // later.
  mb.cull_back_faces = (material && material->two_sided) ? 0 : 1;
  mb.uv_set_count = UvSetCount(material);
  mb.vertex_stride = MeshVertexStride(mb.uv_set_count);
  BuildMeshVertices(mb, rmesh, part, slot, position_offset, normal_offset);
  const TRILIST_BASE* before = b.trilists.data();
  if (BuildMeshTriangleLists(b, mb, part, slot, skin_offset) != 0) return -1;
  // Any move of the reserved storage counts as a failure. With nothing reserved the data pointer
  // is null and the check is skipped.
  if (before && b.trilists.data() != before) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < mb.trilist_count; ++i) {
    // Any list that is not rigid marks the frame as having skinned lists.
    if (mb.trilists[i].kind != kTrilistRigid) fb.has_skinned_lists = 1;
  }
  // Shape vertices are built after the lists, from the mesh vertices just welded.
  BuildShapeVertices(mb, rmesh, position_offset);
  return 0;
}

// The candidate mesh vertex of one face corner.
// The welding bucket of a mesh vertex's bytes and triangle list (FNV-1a);
// buckets is a power of two.
size_t WeldBucket(const uint8_t* bytes, size_t size, uint16_t list, size_t buckets) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  // The list number is mixed in as one more byte step, so equal bytes in different lists usually
  // land in different buckets.
  h = (h ^ list) * 1099511628211ull;
  // Folding the high half into the low half lets the mask use all 64 bits.
  return static_cast<size_t>(h ^ (h >> 32)) & (buckets - 1);
}

void MakeCandidate(const READ_MESH& rmesh, const READ_FACE& face, int corner,
                   const READ_MATERIAL* material, int uv_sets, int position_offset,
                   int normal_offset, uint8_t* out) {
  // Candidates are compared byte for byte with stored vertices, so every field not set below stays
  // zero.
  MESH_VERTEX v{};
  const int32_t p = face.position_indices[corner];
  v.position = position_offset + p;
  v.normal = normal_offset + face.normal_indices[corner];
  // The diffuse colour comes from the vertex colours if present, else from the material's diffuse,
  // else it is white.
  if (!rmesh.colors.empty()) {
    ColorBytes(rmesh.colors[static_cast<size_t>(face.color_indices[corner])], v.diffuse);
  } else if (material) {
    ColorBytes(material->diffuse, v.diffuse);
  } else {
    std::memset(v.diffuse, 255, 4);
  }
  if (material) {
    ColorBytes(material->specular, v.specular);
  } else {
    std::memset(v.specular, 255, 4);
  }
  // The outline scale comes from the position, or is 0 when the mesh has no edge scale for it.
  v.outline_scale =
      InRange(p, rmesh.edge_scales.size()) ? rmesh.edge_scales[static_cast<size_t>(p)] : 0.0f;
  std::memcpy(out, &v, sizeof(v));
  float* uv = reinterpret_cast<float*>(out + sizeof(v));
  // u, v pairs follow the MESH_VERTEX bytes, one pair per UV set. A missing set is written as
  // zeros.
  for (int s = 0; s < uv_sets; ++s) {
    float u = 0.0f, w = 0.0f;
    if (!rmesh.uvs[s].empty()) {
      const READ_UV& e = rmesh.uvs[s][static_cast<size_t>(face.uv_indices[s][corner])];
      u = e.u;
      w = e.v;
    }
    std::memcpy(uv + 2 * s, &u, 4);
    std::memcpy(uv + 2 * s + 1, &w, 4);
  }
}

void Converter::BuildMeshVertices(MESH_BASE& mb, const READ_MESH& rmesh, const MESH_PARTITION& part,
                                  int slot, int position_offset, int normal_offset) {
  MODEL_BASE& b = *base_;
  const READ_MATERIAL* material =
      rmesh.materials.empty() ? nullptr : rmesh.materials[static_cast<size_t>(slot)];
  const size_t stride = static_cast<size_t>(mb.vertex_stride);
  std::vector<uint8_t>& bytes = b.mesh_vertex_bytes;
  mb.first_vertex_byte = static_cast<int32_t>(bytes.size());
  mb.first_face = next_face_;
  std::vector<size_t> touched;
  // The buffer is sized for the most UV sets, so any stride fits.
  uint8_t candidate[MeshVertexStride(kReadUvSetCount)];
  for (size_t fi = 0; fi < rmesh.faces.size(); ++fi) {
    const READ_FACE& face = rmesh.faces[fi];
    // Only faces of this material slot go into this mesh base.
    if (face.material_slot != slot) continue;
    MESH_FACE& out = b.faces[static_cast<size_t>(next_face_++)];
    const bool skinned = part.skinned && fi < part.face_kinds.size();
    out.kind = skinned ? part.face_kinds[fi] : 0;
    // Unskinned faces use list 0xFFFF. Skin-free faces share list 0, and other skinned faces use
    // their partition list.
    out.list = skinned ? (out.kind == kTrilistSkinFree ? 0 : part.face_lists[fi]) : 0xFFFF;
    for (int k = 0; k < 3; ++k) {
      MakeCandidate(rmesh, face, k, material, mb.uv_set_count, position_offset, normal_offset,
                    candidate);
      const size_t p = WeldBucket(candidate, stride, out.list, chain_head_.size());
      int32_t found = -1;
      for (int32_t v = chain_head_[p]; v >= 0; v = chain_next_[static_cast<size_t>(v)]) {
        // A match needs the same list and identical bytes. Vertices are found at their index times
        // stride, counted from this mesh base's first byte.
        if (chain_list_[static_cast<size_t>(v)] == out.list &&
            std::memcmp(bytes.data() + mb.first_vertex_byte + static_cast<size_t>(v) * stride,
                        candidate, stride) == 0) {
          found = v;
          break;
        }
      }
      if (found < 0) {
        found = mb.vertex_count++;
        bytes.insert(bytes.end(), candidate, candidate + stride);
        // Buckets are recorded when first used, so only those are reset at the end, not the whole
        // table.
        if (chain_head_[p] < 0) touched.push_back(p);
        chain_next_[static_cast<size_t>(found)] = chain_head_[p];
        chain_list_[static_cast<size_t>(found)] = out.list;
        chain_head_[p] = found;
        // Any new vertex with diffuse alpha below 255 marks the mesh base as semi-transparent.
        if (reinterpret_cast<const MESH_VERTEX*>(candidate)->diffuse[3] < 255) {
          mb.semi_transparent_vertices = 1;
        }
      }
      out.vertices[k] = found;
    }
    // Swapping two corners reverses the winding of each triangle.
    if (rm_.reverse_winding) std::swap(out.vertices[1], out.vertices[2]);
    ++mb.face_count;
  }
  // Resetting the used buckets lets the next mesh base start with empty chains. The chain_next_
  // and chain_list_ entries are overwritten as vertices are added.
  for (size_t p : touched) chain_head_[p] = -1;
  mb.vertices = mb.vertex_count > 0 ? bytes.data() + mb.first_vertex_byte : nullptr;
  mb.faces = mb.face_count > 0 ? b.faces.data() + mb.first_face : nullptr;
}

void Converter::BuildShapeVertices(MESH_BASE& mb, const READ_MESH& rmesh, int position_offset) {
  MODEL_BASE& b = *base_;
  const READ_FRAME* rf = rmesh.frame;
  for (READ_SHAPE* s = rf->first_shape; s; s = s->next_in_frame) {
    // Only shapes of the frame that target this read mesh apply.
    if (s->target_mesh != &rmesh) continue;
    const std::vector<int32_t>& table = shape_tables_.at(s);
    SHAPE_MESH_BASE sm{};
    sm.mesh = &mb;
    sm.first_vertex = static_cast<int32_t>(b.shape_vertices.size());
    for (int32_t v = 0; v < mb.vertex_count; ++v) {
      // Subtracting the offset turns the frame-local position back into an index of the read mesh,
      // which the shape table uses.
      const int32_t local = MeshVertexAt(mb, v)->position - position_offset;
      const int32_t sv = InRange(local, table.size()) ? table[static_cast<size_t>(local)] : -1;
      // Vertices the shape does not move are skipped. A vertex welded from several corners is
      // listed once.
      if (sv < 0) continue;
      const READ_SHAPE_VERTEX& src = s->vertices[static_cast<size_t>(sv)];
      SHAPE_VERTEX_BASE dst{};
      dst.vertex = v;
      dst.offset = src.offset;
      if (s->has_normals) dst.normal_offset = src.normal_offset;
      b.shape_vertices.push_back(dst);
      ++sm.vertex_count;
    }
    // A shape that moves none of this mesh base's vertices adds no shape mesh.
    if (sm.vertex_count == 0) continue;
    mb.shaped = 1;
    // All vertices of a shaped mesh base are added, once for each shape that reaches it.
    b.shape_target_vertex_total += mb.vertex_count;
    for (int i = 0; i < mb.trilist_count; ++i) {
      const TRILIST_BASE& t = mb.trilists[i];
      // Skin-free lists count their vertices times their stride. Other lists count vertices.
      b.shape_trilist_vertex_totals[t.kind] +=
          t.kind == kTrilistSkinFree ? t.vertex_count * t.vertex_stride : t.vertex_count;
    }
    shape_meshes_[static_cast<size_t>(shape_base_index_.at(s))].push_back(std::move(sm));
  }
}

// The kind of a shape and what it drives besides vertices: members of the
// same frame (others are left out) and material changes (of a material the
// model has, or -1 for all).
int Converter::CopyShapeDrivers(SHAPE_BASE& sb, const READ_SHAPE& s, int32_t frame_shapes) {
  MODEL_BASE& b = *base_;
  sb.kind = s.kind;
  // Any shape that is not a vertex shape flags the whole model.
  if (s.kind != kShapeKindVertex) b.derived_shapes = 1;
  try {
    sb.first_member = static_cast<int32_t>(b.shape_members.size());
    for (const READ_SHAPE_MEMBER& m : s.members) {
      // Member indices refer to the frame's shapes. Indices out of that range are dropped
      // silently.
      if (m.shape >= 0 && m.shape < frame_shapes)
        b.shape_members.push_back(SHAPE_MEMBER_BASE{m.shape, m.factor});
    }
    sb.member_count = static_cast<int32_t>(b.shape_members.size()) - sb.first_member;
    sb.first_material = static_cast<int32_t>(b.shape_materials.size());
    for (const READ_SHAPE_MATERIAL& m : s.materials) {
      // -1 stands for all materials. Any other material outside the model is dropped.
      if (m.material < -1 || m.material >= rm_.materials.count) continue;
      b.shape_materials.push_back(SHAPE_MATERIAL_BASE{
          m.material, m.operation, m.diffuse, m.specular, m.ambient, m.outline_color,
          m.outline_size, m.texture_factor, m.sphere_factor, m.toon_factor});
    }
    sb.material_count = static_cast<int32_t>(b.shape_materials.size()) - sb.first_material;
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int Converter::LayOutShapeMeshes() {
  MODEL_BASE& b = *base_;
  size_t total = 0;
  for (const auto& list : shape_meshes_) total += list.size();
  b.shape_meshes.resize(total);
  size_t next = 0;
  for (size_t i = 0; i < shape_meshes_.size(); ++i) {
    // shape_meshes_ is indexed by shape base index, so entry i belongs to base_->shapes[i].
    SHAPE_BASE& shape = b.shapes[i];
    shape.shape_mesh_count = static_cast<int32_t>(shape_meshes_[i].size());
    shape.shape_meshes = shape_meshes_[i].empty() ? nullptr : &b.shape_meshes[next];
    // The per-shape lists are concatenated in shape order, so each shape's meshes are contiguous.
    for (SHAPE_MESH_BASE& sm : shape_meshes_[i]) b.shape_meshes[next++] = std::move(sm);
  }
  std::vector<std::vector<SHAPE_MESH_BASE>>().swap(shape_meshes_);
  return 0;
}

void Converter::BuildPhysics() {
  MODEL_BASE& b = *base_;
  size_t i = 0;
  for (READ_RIGIDBODY* r = rm_.rigid_bodies.first; r; r = r->next, ++i) {
    RIGIDBODY_BASE& rb = b.rigid_bodies[i];
    rb.index = r->index;
    rb.name = StoreModelBaseString(b, r->name);
    // A rigid body without a valid frame leaves rb.frame as it was. Otherwise the frame also
    // points back at the body.
    if (r->frame && InRange(r->frame->index, b.frames.size())) {
      rb.frame = &b.frames[static_cast<size_t>(r->frame->index)];
      rb.frame->rigid_body = &rb;
    }
    // Copies the parameter part of the read body through the base class.
    static_cast<RIGIDBODY_PARAMS&>(rb) = *r;
    rb.center_body = r->on_center_bone;
  }
  i = 0;
  for (READ_JOINT* j = rm_.joints.first; j; j = j->next, ++i) {
    JOINT_BASE& jb = b.joints[i];
    jb.index = j->index;
    jb.name = StoreModelBaseString(b, j->name);
    // A joint body index out of range gives a null body.
    jb.body_a = InRange(j->body_a, b.rigid_bodies.size())
                    ? &b.rigid_bodies[static_cast<size_t>(j->body_a)]
                    : nullptr;
    jb.body_b = InRange(j->body_b, b.rigid_bodies.size())
                    ? &b.rigid_bodies[static_cast<size_t>(j->body_b)]
                    : nullptr;
    static_cast<JOINT_PARAMS&>(jb) = *j;
  }
}

template <class T>
void ShrinkExact(std::vector<T>& v) {
  // Copies into a vector of exact size and swaps. A vector that is already exact is left
  // untouched.
  if (v.capacity() != v.size()) std::vector<T>(v.begin(), v.end()).swap(v);
}

int Converter::CompactVertexArrays() {
  MODEL_BASE& b = *base_;
  try {
    ShrinkExact(b.mesh_vertex_bytes);
    ShrinkExact(b.maps);
    ShrinkExact(b.rigid_vertices);
    ShrinkExact(b.skin4_vertices);
    ShrinkExact(b.skin8_vertices);
    ShrinkExact(b.skinfree_vertices);
    ShrinkExact(b.shape_vertices);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  BindModelBaseArrays(b);
  b.position_bytes = 0;
  // Each frame's positions take their count times the frame's stride.
  for (const FRAME_BASE& f : b.frames) b.position_bytes += f.position_count * f.position_stride;
  b.vertex_block_size = static_cast<int32_t>(
      b.rigid_vertices.size() * sizeof(RIGID_VERTEX) +
      b.skin4_vertices.size() * sizeof(SKIN4_VERTEX) +
      b.skin8_vertices.size() * sizeof(SKIN8_VERTEX) +
      static_cast<size_t>(b.skinfree_vertex_bytes) + b.maps.size() * 4 +
      b.faces.size() * sizeof(MESH_FACE) + b.normals.size() * sizeof(MESH_NORMAL) +
      static_cast<size_t>(b.position_bytes) + b.mesh_vertex_bytes.size() +
      b.shape_vertices.size() * sizeof(SHAPE_VERTEX_BASE));
  return 0;
}

void Converter::SumFrameTotals() {
  MODEL_BASE& b = *base_;
  for (FRAME_BASE& f : b.frames) {
    for (int m = 0; m < f.mesh_count; ++m) {
      const MESH_BASE& mesh = f.meshes[m];
      for (int t = 0; t < mesh.trilist_count; ++t) {
        // Each list holds index_count / 3 triangles.
        f.triangle_count += mesh.trilists[t].index_count / 3;
        f.trilist_vertex_count += mesh.trilists[t].vertex_count;
      }
    }
    b.trilist_vertex_total += f.trilist_vertex_count;
  }
  b.triangle_total = triangle_total_;
}

int Converter::FindSkinBoneSlots() {
  MODEL_BASE& b = *base_;
  for (SKIN_BONE_BASE& bone : b.skin_bones) {
    for (int u = 0; u < bone.use_count; ++u) {
      SKIN_BONE_USE& use = bone.uses[u];
      const FRAME_BASE& f = b.frames[static_cast<size_t>(use.frame_index)];
      use.slot = -1;
      // The slot is the bone's position in the using frame's skin bone list. A bone not found
      // there stops the conversion.
      for (int s = 0; s < f.skin_bone_count; ++s) {
        if (f.skin_bones[s] == &bone) {
          use.slot = s;
          break;
        }
      }
      if (use.slot < 0) {
        plat::LogAdd("エラー０\n");
        return -1;
      }
    }
  }
  return 0;
}

void Converter::RoundChangeAreas() {
  // Words times 4 bytes, rounded up to 16. For example, 5 words are 20 bytes, which round up to
  // 32.
  base_->change_a_used = (change_a_next_ * 4 + 15) / 16 * 16;
  base_->change_b_used = (change_b_next_ * 4 + 15) / 16 * 16;
}

void Converter::ApplyAlphaCulling() {
  // Only with alpha culling on. A material whose diffuse alpha is below 1 is drawn on both sides.
  if (!rm_.alpha_culling) return;
  for (MESH_BASE& m : base_->meshes) {
    if (m.material && m.material->diffuse.a < 1.0f) m.cull_back_faces = 0;
  }
}

void Converter::BuildFrameMatrices() {
  for (FRAME_BASE& f : base_->frames) {
    MATRIX44 local = Identity44();
    // The tests are exact, so even a tiny rotation counts as rotated.
    const bool rotated = f.rotation.x != 0.0f || f.rotation.y != 0.0f || f.rotation.z != 0.0f;
    const bool scaled = f.scale.x != 1.0f || f.scale.y != 1.0f || f.scale.z != 1.0f;
    const bool moved =
        f.translation.x != 0.0f || f.translation.y != 0.0f || f.translation.z != 0.0f;
    // local_kind is 2 for a full matrix, 1 for translation only and 0 for the identity.
    if (rotated || scaled) {
      f.local_kind = 2;
      // Pre- and post-rotations are passed only when flags bits 4 and 8 say they are used.
      local = FrameFieldsMatrix(f.scale, (f.flags & 8) ? &f.post_rotation : nullptr, f.rotation,
                                (f.flags & 4) ? &f.pre_rotation : nullptr, f.translation,
                                f.rotation_order);
    } else if (moved) {
      f.local_kind = 1;
      local = Translation44(f.translation);
    } else {
      f.local_kind = 0;
    }
    // The world matrix is local times parent world, in row-vector order. The parent's
    // initial_world must already be set, so iterating in index order needs each parent at a lower
    // index than its children.
    const MATRIX44 world =
        f.parent ? Multiply44(local, ToMatrix44(f.parent->initial_world)) : local;
    f.local_matrix = ToMatrix34(local);
    f.initial_world = ToMatrix34(world);
    // For a singular world matrix, Inverse44 gives the identity.
    f.inverse_initial_world = ToMatrix34(Inverse44(world));
  }
}

int Converter::RunModelPasses() {
  // Each pass runs only when the settings ask for it.
  if (settings_.optimize_vertices && OptimizeModelVertices(*base_) != 0) return -1;
  if (settings_.recalculate_normals &&
      RecalculateModelNormals(*base_, settings_.smoothing_angle) != 0) {
    return -1;
  }
  return 0;
}

int Converter::FillLists() {
  for (TRILIST_BASE& t : base_->trilists) {
    // Lists are filled after all vertices and passes are done. The first failure stops the loop.
    if (FillTriangleList(*base_, t) != 0) return -1;
  }
  return 0;
}

// The bytes an array's elements take; for arrays of pointers, the pointers.
template <class T>
size_t Bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);  // NOLINT(bugprone-sizeof-expression)
}

void Converter::ComputeMainBlockSize() {
  const MODEL_BASE& b = *base_;
  const size_t names = RoundedName(b.name.c_str()) + RoundedName(b.file_name.c_str()) +
                       RoundedName(b.directory.c_str());
  // The index area's bytes are padded up to 16. For example, 100 bytes become 112.
  const size_t index_bytes = (Bytes(b.index_area) + 15) / 16 * 16;
  const size_t size =
      names + Bytes(b.change_a) + Bytes(b.change_b) + Bytes(b.frames) + Bytes(b.skin_bone_ptrs) +
      Bytes(b.materials) + Bytes(b.textures) + Bytes(b.lights) + Bytes(b.skin_bones) +
      Bytes(b.skin_bone_uses) + Bytes(b.shapes) + Bytes(b.shape_meshes) + Bytes(b.rigid_bodies) +
      Bytes(b.joints) + Bytes(b.meshes) + Bytes(b.trilists) + index_bytes +
      static_cast<size_t>(b.string_bytes) + Bytes(b.anim_sets) + Bytes(b.anims) + Bytes(b.keysets) +
      static_cast<size_t>(b.key_data_bytes) + Bytes(b.anim_lookup);
  // The total is narrowed to int32.
  base_->main_block_size = static_cast<int32_t>(size);
}

}  // namespace

int ConvertReadModel(const MODEL_LOAD_SETTINGS& settings, READ_MODEL& model, const char* directory,
                     const TEXTURE_FILE_READER* reader) {
  // Returns the handle on success, or -1. Memory failures that escape any step are logged here,
  // and destroying the converter during unwinding deletes the handle.
  try {
    Converter converter(settings, model, directory, reader);
    return converter.Run();
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
}
