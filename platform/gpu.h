#pragma once
// A small GPU interface for model drawing: vertex and index buffers, vertex
// layouts, GLSL 330 programs with named uniforms, render state, texture
// binding and indexed triangle-list draws. Nothing outside platform/ calls GL;
// the model code describes what it wants with these types, in Direct3D terms
// where the two differ (blend factors, compare functions, culling by screen
// winding through view3d.h, texture address modes and filters).
#include <cstddef>
#include <cstdint>

#include "platform/math_types.h"

namespace plat {

// ------------------------------------------------------------------ buffers

constexpr int kGpuVertexBuffer = 0;
constexpr int kGpuIndexBuffer = 1;  // 16-bit indices

// One GPU buffer object, released with its owner. Static buffers are written
// once (or rarely); dynamic ones are rewritten whole by Write(..., discard).
class GpuBuffer {
 public:
  GpuBuffer() = default;
  ~GpuBuffer();
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;
  GpuBuffer(GpuBuffer&& other) noexcept;
  GpuBuffer& operator=(GpuBuffer&& other) noexcept;

  // Makes a buffer of bytes (> 0), filled from data when it is not null.
  // 0, or -1 (no context, bad size, out of memory); an old buffer is released.
  int Create(int kind, size_t bytes, const void* data, int dynamic);
  // Writes bytes at offset; with discard the old contents are dropped first
  // (the whole buffer is replaced, as a discard lock would). 0 or -1.
  int Write(size_t offset, size_t bytes, const void* data, int discard = 0);
  // Grows the buffer to at least bytes (contents lost). 0 or -1.
  int Reserve(int kind, size_t bytes, int dynamic);
  void Release();

  bool Valid() const { return name_ != 0; }
  size_t Size() const { return size_; }
  int Kind() const { return kind_; }
  unsigned Name() const { return name_; }

 private:
  unsigned name_ = 0;
  int kind_ = kGpuVertexBuffer;
  int dynamic_ = 0;
  size_t size_ = 0;
};

// ------------------------------------------------------------ vertex layout

// Attribute formats.
constexpr int kGpuAttribFloat = 0;      // components x float32
constexpr int kGpuAttribColorBgra = 1;  // 4 bytes B, G, R, A read as a normalised RGBA vec4
constexpr int kGpuAttribUByteInt = 2;   // components x uint8 read as an integer vector (uvecN)

constexpr int kGpuMaxAttribs = 12;

struct GPU_VERTEX_ATTRIB {
  int location;    // the shader's layout(location = n)
  int components;  // 1 to 4
  int format;      // kGpuAttrib*
  int offset;      // bytes from the vertex start
};

struct GPU_VERTEX_LAYOUT {
  int stride = 0;
  int count = 0;
  GPU_VERTEX_ATTRIB attribs[kGpuMaxAttribs] = {};
  // Appends an attribute; false when the layout is full.
  bool Add(int location, int components, int format, int offset);
};

// ----------------------------------------------------------------- programs

// A linked GLSL 330 program. Uniforms are looked up by name (-1 when the
// program has no such active uniform; setting -1 does nothing).
class GpuProgram {
 public:
  GpuProgram() = default;
  ~GpuProgram();
  GpuProgram(const GpuProgram&) = delete;
  GpuProgram& operator=(const GpuProgram&) = delete;

  // Compiles and links; a compiler message goes to the error log. 0 or -1.
  int Create(const char* vertex_source, const char* fragment_source, const char* what);
  void Release();
  bool Valid() const { return name_ != 0; }
  int Uniform(const char* name) const;
  // Makes it the current program; the uniform setters below act on it.
  void Use() const;

 private:
  unsigned name_ = 0;
};

void SetGpuUniform1i(int location, int value);
void SetGpuUniform1f(int location, float value);
void SetGpuUniform3f(int location, float x, float y, float z);
void SetGpuUniform4f(int location, float x, float y, float z, float w);
void SetGpuUniform4fv(int location, int count, const float* values);
// A row-vector matrix for `m * vec4(p, 1)` in the shader (see view3d.h).
void SetGpuUniformMatrix(int location, const MATRIX44& m);

// ------------------------------------------------------------- render state

// Blend factors, as Direct3D names them.
constexpr int kGpuBlendZero = 1;
constexpr int kGpuBlendOne = 2;
constexpr int kGpuBlendSrcColor = 3;
constexpr int kGpuBlendInvSrcColor = 4;
constexpr int kGpuBlendSrcAlpha = 5;
constexpr int kGpuBlendInvSrcAlpha = 6;
constexpr int kGpuBlendDestAlpha = 7;
constexpr int kGpuBlendInvDestAlpha = 8;
constexpr int kGpuBlendDestColor = 9;
constexpr int kGpuBlendInvDestColor = 10;

struct GPU_RENDER_STATE {
  int blend = 0;  // 0 off, else the factors below apply
  int src_factor = kGpuBlendSrcAlpha;
  int dst_factor = kGpuBlendInvSrcAlpha;
  int depth_test = 1;
  int depth_write = 1;
  int depth_compare = 4;  // Direct3D compare: 1 never ... 4 less-equal ... 8 always
  int depth_bias = 0;
  int cull = 1;  // view3d.h kCull* (by screen winding, Direct3D sense)
  int wireframe = 0;
};

// Prepares 3D drawing on the drawing screen (ApplyViewState) and applies the
// state; the culling goes through SetCullFaces. 0 or -1.
int ApplyGpuRenderState(const GPU_RENDER_STATE& state);

// --------------------------------------------------------------- textures

// Binds a platform texture (texture.h handle) to a unit 0 to 7 with the
// Direct3D address modes (1 wrap, 2 mirror, 3 clamp, 4 border, 5 mirror once)
// and filter (1 point, 2 linear, 3 anisotropic, taken as linear). An invalid
// handle leaves the unit empty. 0, or -1 when nothing was bound.
int BindGpuTexture(int unit, int texture, int address_u, int address_v, int filter);
void UnbindGpuTextures();

// ------------------------------------------------------------------- draws

struct GPU_DRAW {
  const GpuBuffer* vertices = nullptr;
  const GPU_VERTEX_LAYOUT* layout = nullptr;
  const GpuBuffer* indices = nullptr;
  int base_vertex = 0;  // added to every index
  int first_index = 0;
  int index_count = 0;  // a multiple of 3
};

// Draws an indexed triangle list with the current program. 0 or -1.
int DrawGpuTriangles(const GPU_DRAW& draw);

// Puts the GL state that model drawing changes back to the defaults the
// other drawing units expect (no program, no blending, solid fill, depth
// writes on, the view's culling mode).
void ResetGpuState();

// Waits until the GPU has finished every command given so far.
void FinishGpu();

// Frees the interface's own objects (its vertex array and samplers); the
// model system calls it before the context goes.
void ReleaseGpuObjects();

}  // namespace plat
