#pragma once
// Vertex buffers of model bases and instances: every triangle list of a
// model base (but the skin-free ones) is copied once into a shared vertex
// buffer block of its slot, in the GPU vertex format of its kind; the lists
// that shapes move get a dynamic buffer per instance, rewritten when the
// shape weights change.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/model_base.h"
#include "platform/gpu.h"

struct MODEL;

// Slots: kinds 0 rigid, 1 skin-4, 2 skin-8 and 3 skin-4 with spherically
// blended vertices, 18 each.
constexpr int kVertexBufferSlots = 72;
constexpr int kFormatSkin4Sdef = 3;
constexpr int kBlockMaxVertices = 0x5FFFF;  // 393215
constexpr int kBlockMaxIndices = 0xBFFFF;   // 786431

// Byte offsets of the fields of one GPU vertex format (-1 when absent).
struct BLOCK_VERTEX_FORMAT {
  int kind = 0;
  int tangents = 0;
  int uv_sets = 1;
  int stride = 0;
  int position = 0;
  int bones = -1;  // 4 or 8 bytes: bone number x 3
  int weights = -1;
  int tangent = -1;
  int binormal = -1;
  int normal = 0;
  int diffuse = 0;
  int specular = 0;
  int uv = 0;     // uv_sets x (u, v, outline scale for the first set else 1, 1)
  int sdef = -1;  // kind 3: C (w 1 when the vertex blends spherically), cr0, cr1; 16 bytes each
  int fvf = 0;    // non-zero for the rigid format without tangents
};

// The format of a kind (0 rigid, 1 skin-4, 2 skin-8, 3 skin-4 with the
// spherical blend's centre and points after the UV sets) with or without
// tangents and with 1 to 8 UV sets.
BLOCK_VERTEX_FORMAT BlockVertexFormat(int kind, int tangents, int uv_sets);
// The shader-side layout of a format (attribute locations of shaders.h).
plat::GPU_VERTEX_LAYOUT BlockVertexLayout(const BLOCK_VERTEX_FORMAT& format);

// The slot of a list: kind x 18 + 9 with a normal map + UV set count (kind 3
// for a skin-4 list with spherically blended vertices); -1 for skin-free
// lists and unknown kinds.
int TrilistSlot(const TRILIST_BASE& list);
// True when the list's material has a normal-map layer.
bool TrilistHasNormalMap(const TRILIST_BASE& list);

// One vertex and one index buffer shared by many lists of one model base.
struct VERTEX_BUFFER_BLOCK {
  plat::GpuBuffer vertex_buffer;
  plat::GpuBuffer index_buffer;
  int32_t vertex_count = 0;
  int32_t index_count = 0;
  int32_t vertex_stride = 0;
  int32_t fvf = 0;
  int32_t slot = 0;
  int32_t next = -1;  // chain of blocks of the same slot (block indices)
  int32_t prev = -1;
  BLOCK_VERTEX_FORMAT format;
  plat::GPU_VERTEX_LAYOUT layout;
};

// The blocks of a model base (kept in MODEL_BASE::buffers).
struct MODEL_BASE_VERTEX_BUFFERS : MODEL_BASE_BUFFERS {
  std::vector<std::unique_ptr<VERTEX_BUFFER_BLOCK>> blocks;
  int32_t slot_first[kVertexBufferSlots];
  int32_t slot_block_count[kVertexBufferSlots];
  int32_t made = 0;
  MODEL_BASE_VERTEX_BUFFERS();
};

// Where a list went: its block (index) and its first vertex and index there.
struct BLOCK_PLACEMENT {
  int32_t block = -1;
  int32_t first_vertex = 0;
  int32_t first_index = 0;
};
struct BLOCK_SIZE {
  int32_t slot = 0;
  int32_t vertex_count = 0;
  int32_t index_count = 0;
};
// Places lists (slot, vertex count, index count with the outline indices)
// into blocks: each slot fills its newest block until the next list would
// take it past kBlockMaxVertices or kBlockMaxIndices, which starts a new
// block. Lists with a negative slot get block -1. Fills blocks with the
// totals of every block in creation order.
std::vector<BLOCK_PLACEMENT> PlaceTrilists(const std::vector<BLOCK_SIZE>& lists,
                                           std::vector<BLOCK_SIZE>& blocks);

// The block of a list, or null when it has none.
const VERTEX_BUFFER_BLOCK* TrilistBlock(const MODEL_BASE& base, const TRILIST_BASE& list);
inline int TrilistFirstVertex(const TRILIST_BASE& list) {
  return static_cast<int>(list.vertex_buffer_ref[1]);
}
inline int TrilistFirstIndex(const TRILIST_BASE& list) {
  return static_cast<int>(list.vertex_buffer_ref[2]);
}
inline int TrilistOutlineCount(const TRILIST_BASE& list) {
  return static_cast<uint16_t>(list.outline_index_count);
}

// Writes the list's vertices in the format into out (vertex count x stride
// bytes). shape_work, when given, holds 6 floats per mesh vertex that replace
// the position and normal (skinned kinds keep their bones and weights);
// uv_work, when given, 2 floats per mesh vertex that replace UV set 0.
void WriteTrilistVertices(const MODEL_BASE& base, const TRILIST_BASE& list,
                          const BLOCK_VERTEX_FORMAT& format, const float* shape_work, uint8_t* out,
                          const float* uv_work = nullptr);

// Whether list vertex i blends spherically: its spherical blend, with cr0
// and cr1 given in the order of the vertex's first two bone slots; null when
// it blends linearly.
const SDEF_BASE* TrilistVertexSdef(const MODEL_BASE& base, const TRILIST_BASE& list, int i,
                                   SDEF_BASE& ordered);
// True when some vertex of a skin-4 list blends spherically.
bool TrilistHasSdef(const MODEL_BASE& base, const TRILIST_BASE& list);

// The rest position of list vertex i (in its frame's space for a rigid list,
// else in the space its skin matrices take).
VECTOR3F TrilistVertexPosition(const TRILIST_BASE& list, int i);
// The bone weights of list vertex i: up to capacity pairs of (index into the
// model base's skin-bone array, or -1, and weight). Returns the pair count.
int TrilistVertexBones(const MODEL_BASE& base, const TRILIST_BASE& list, int i, int* skin_bones,
                       float* weights, int capacity);

// Builds the blocks of a model base once; then the dynamic buffers of its
// instances. 0, or -1 when a buffer could not be made (no blocks are kept
// and drawing computes vertices on the CPU).
int SetupBaseVertexBuffers(int base_handle);
int ReleaseBaseVertexBuffers(int base_handle);
// The missing dynamic buffers of the instance's shaped lists. 0 or -1.
int SetupInstanceVertexBuffers(int handle);
int ReleaseInstanceVertexBuffers(int handle);
int SetupInstanceVertexBuffers(MODEL& model);
void ReleaseInstanceVertexBuffers(MODEL& model);

// Re-applies the shapes whose weights changed to the shape work buffers and
// rewrites the dynamic buffers of their lists. 0 or -1.
int ApplyShapes(int handle);
int ApplyShapes(MODEL& model);
