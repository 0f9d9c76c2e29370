// The GPU interface for model drawing, on OpenGL 3.3 core. Direct3D names
// (blend factors, compare functions, address modes) are mapped here; culling
// goes through the 3D view's convention (view3d.h), so a triangle that
// Direct3D would cull is culled here too.
#include "platform/gpu.h"

#include <array>
#include <utility>

#include "platform/gl_context.h"
#include "platform/platform_state.h"
#include "platform/texture.h"
#include "platform/view3d.h"

namespace plat {

namespace {

// Texture units 0 to 7. BindGpuTexture rejects any unit outside this range, and UnbindGpuTextures
// clears every one of them.
constexpr int kMaxUnits = 8;

// State shared by every draw. One vertex array object is reused, and its attribute pointers are
// set again on each draw. Sampler objects are made on first use and kept. ReleaseGpuObjects
// deletes them all and resets this struct to its defaults.
struct GPU_GLOBALS {
  // Created lazily by the first DrawGpuTriangles; 0 until then and again after ReleaseGpuObjects.
  GLuint vao = 0;
  // Sampler objects by (address u, address v, filter); 0 until made.
  std::array<GLuint, 6 * 6 * 4> samplers{};
  // Kept equal to the arrays actually enabled in vao, so a draw only toggles the locations that
  // change. It must return to 0 whenever the VAO is recreated.
  int enabled_attribs = 0;  // bit mask of the arrays enabled in the VAO
};

GPU_GLOBALS g_gpu;

// Any value outside 1 to 10 maps to GL_ONE.
GLenum BlendFactor(int f) {
  switch (f) {
    case kGpuBlendZero: return GL_ZERO;
    case kGpuBlendOne: return GL_ONE;
    case kGpuBlendSrcColor: return GL_SRC_COLOR;
    case kGpuBlendInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case kGpuBlendSrcAlpha: return GL_SRC_ALPHA;
    case kGpuBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kGpuBlendDestAlpha: return GL_DST_ALPHA;
    case kGpuBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kGpuBlendDestColor: return GL_DST_COLOR;
    case kGpuBlendInvDestColor: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
  }
}

// Unknown values fall back to GL_LEQUAL, which is the same test as GPU_RENDER_STATE's default
// depth_compare of 4.
GLenum CompareFunc(int d3d) {
  switch (d3d) {
    case 1: return GL_NEVER;
    case 2: return GL_LESS;
    case 3: return GL_EQUAL;
    case 4: return GL_LEQUAL;
    case 5: return GL_GREATER;
    case 6: return GL_NOTEQUAL;
    case 7: return GL_GEQUAL;
    case 8: return GL_ALWAYS;
    default: return GL_LEQUAL;
  }
}

// Mode 1 (wrap) and every unknown value map to GL_REPEAT.
GLint AddressMode(int d3d) {
  switch (d3d) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    case 5: return GL_MIRRORED_REPEAT;  // mirror once: nearest available
    default: return GL_REPEAT;
  }
}

// Out-of-range arguments fall back to wrap (1) and linear (2), so the index stays below 144.
// Example: u=1, v=3, filter=2 gives (1*6+3)*4+2 = 38; the largest index is (5*6+5)*4+3 = 143. Each
// combination is created once and reused until ReleaseGpuObjects.
GLuint Sampler(int address_u, int address_v, int filter) {
  const int u = (address_u >= 1 && address_u <= 5) ? address_u : 1;
  const int v = (address_v >= 1 && address_v <= 5) ? address_v : 1;
  const int f = (filter >= 1 && filter <= 3) ? filter : 2;
  GLuint& slot = g_gpu.samplers[static_cast<size_t>(u * 6 + v) * 4 + static_cast<size_t>(f)];
  if (slot) return slot;
  glGenSamplers(1, &slot);
  glSamplerParameteri(slot, GL_TEXTURE_WRAP_S, AddressMode(u));
  glSamplerParameteri(slot, GL_TEXTURE_WRAP_T, AddressMode(v));
  // Textures carry mipmaps: linear filtering blends between them too.
  const bool point = f == 1;
  // Filter 3 takes the same path as 2: only filter 1 gives point sampling.
  glSamplerParameteri(slot, GL_TEXTURE_MIN_FILTER, point ? GL_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(slot, GL_TEXTURE_MAG_FILTER, point ? GL_NEAREST : GL_LINEAR);
  // Transparent black is what address mode 4 (border) samples outside the texture.
  const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glSamplerParameterfv(slot, GL_TEXTURE_BORDER_COLOR, border);
  return slot;
}

// Every GL-touching entry point checks this first, so calls made before the platform starts or
// after the context is gone do nothing.
bool Ready() { return IsPlatformReady() && HasGlContext(); }

void ApplyCull(int mode) {
  // Records the mode with the 3D view before GL culling is set up from it.
  SetCullFaces(mode);
  // The view's convention: the Direct3D front face (clockwise on screen) is
  // GL_CW on the drawing screen.
  glFrontFace(GL_CW);
  if (mode == kCullNone) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    // With GL_CW as the front face, kCullCounterClockwise culls the non-GL_CW triangles; any other
    // mode except kCullNone culls the GL_CW ones.
    glCullFace(mode == kCullCounterClockwise ? GL_BACK : GL_FRONT);
  }
}

}  // namespace

// ------------------------------------------------------------------ buffers

GpuBuffer::~GpuBuffer() { Release(); }

// The source is left with name 0 and size 0, so its destructor deletes nothing.
GpuBuffer::GpuBuffer(GpuBuffer&& other) noexcept
    : name_(std::exchange(other.name_, 0u)),
      kind_(other.kind_),
      dynamic_(other.dynamic_),
      size_(std::exchange(other.size_, size_t{0})) {}

GpuBuffer& GpuBuffer::operator=(GpuBuffer&& other) noexcept {
  // Without this guard, self-move would release the buffer it is about to keep.
  if (this != &other) {
    Release();
    name_ = std::exchange(other.name_, 0u);
    kind_ = other.kind_;
    dynamic_ = other.dynamic_;
    size_ = std::exchange(other.size_, size_t{0});
  }
  return *this;
}

int GpuBuffer::Create(int kind, size_t bytes, const void* data, int dynamic) {
  // Releasing first means that any failure below leaves the object empty, not holding the old
  // buffer.
  Release();
  if (!Ready() || bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return -1;
  if (kind != kGpuVertexBuffer && kind != kGpuIndexBuffer) return -1;
  // Clears earlier errors so that the check after the upload reports only this buffer's
  // allocation.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glGenBuffers(1, &name);
  if (!name) return -1;
  // Index buffers are bound through the vertex array object; the copy
  // target keeps the VAO's element binding untouched.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes), data,
               dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // On failure the new name is deleted and the object stays empty.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteBuffers(1, &name);
    return -1;
  }
  name_ = name;
  kind_ = kind;
  dynamic_ = dynamic ? 1 : 0;
  size_ = bytes;
  return 0;
}

int GpuBuffer::Write(size_t offset, size_t bytes, const void* data, int discard) {
  // Written as bytes > size_ - offset after checking offset <= size_, so the sum cannot overflow.
  // Example: size 100, offset 90, bytes 20 gives 20 > 10, so -1. data must be non-null even when
  // bytes is 0.
  if (!name_ || !Ready() || !data || offset > size_ || bytes > size_ - offset) return -1;
  glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
  if (discard) {
    // Reallocating the same size with the same usage replaces the storage, so the old contents are
    // gone before the sub-write.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size_), nullptr,
                 dynamic_ ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  }
  if (bytes) {
    glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                    static_cast<GLsizeiptr>(bytes), data);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return 0;
}

int GpuBuffer::Reserve(int kind, size_t bytes, int dynamic) {
  // An existing buffer of the same kind that is large enough is kept as it is.
  if (name_ && kind_ == kind && size_ >= bytes) return 0;
  // Doubles from the current size, or from 4096 when there is no buffer. Example: need 10000 from
  // empty gives 4096, 8192, then 16384. Create then releases the old buffer, so contents are lost.
  size_t grown = size_ ? size_ : 4096;
  while (grown < bytes) grown *= 2;
  return Create(kind, grown, nullptr, dynamic);
}

void GpuBuffer::Release() {
  // Without a context the name is only forgotten; kind_ and dynamic_ keep their last values.
  if (name_ && HasGlContext()) glDeleteBuffers(1, &name_);
  name_ = 0;
  size_ = 0;
}

// ------------------------------------------------------------ vertex layout

bool GPU_VERTEX_LAYOUT::Add(int location, int components, int format, int offset) {
  if (count >= kGpuMaxAttribs) return false;
  attribs[count++] = GPU_VERTEX_ATTRIB{location, components, format, offset};
  return true;
}

// ----------------------------------------------------------------- programs

GpuProgram::~GpuProgram() { Release(); }

int GpuProgram::Create(const char* vertex_source, const char* fragment_source, const char* what) {
  Release();
  if (!Ready() || !vertex_source || !fragment_source) return -1;
  // A null label is replaced by "model" for the error log; a failed build leaves name_ at 0.
  name_ = BuildGlProgram(vertex_source, fragment_source, what ? what : "model");
  return name_ ? 0 : -1;
}

void GpuProgram::Release() {
  if (name_ && HasGlContext()) glDeleteProgram(name_);
  name_ = 0;
}

int GpuProgram::Uniform(const char* name) const {
  if (!name_ || !name) return -1;
  return glGetUniformLocation(name_, name);
}

// With name_ 0 this unbinds any program.
void GpuProgram::Use() const { glUseProgram(name_); }

void SetGpuUniform1i(int location, int value) {
  // The setters act on the program made current by Use and skip location -1.
  if (location >= 0) glUniform1i(location, value);
}

void SetGpuUniform1f(int location, float value) {
  if (location >= 0) glUniform1f(location, value);
}

void SetGpuUniform3f(int location, float x, float y, float z) {
  if (location >= 0) glUniform3f(location, x, y, z);
}

void SetGpuUniform4f(int location, float x, float y, float z, float w) {
  if (location >= 0) glUniform4f(location, x, y, z, w);
}

void SetGpuUniform4fv(int location, int count, const float* values) {
  if (location >= 0 && count > 0 && values) glUniform4fv(location, count, values);
}

void SetGpuUniformMatrix(int location, const MATRIX44& m) {
  // Column-major upload of the row-vector matrix: the shader's m * v equals
  // the row-vector product v x M.
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, &m.m[0][0]);
}

// ------------------------------------------------------------- render state

int ApplyGpuRenderState(const GPU_RENDER_STATE& state) {
  if (!Ready()) return -1;
  // The view's drawing-screen setup must succeed before any state below is applied.
  if (ApplyViewState() != 0) return -1;
  if (state.blend) {
    glEnable(GL_BLEND);
    // The colour follows the material's factors; the screen's alpha keeps a
    // plain "over" so that it stays meaningful.
    glBlendFuncSeparate(BlendFactor(state.src_factor), BlendFactor(state.dst_factor), GL_ONE,
                        GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
  } else {
    glDisable(GL_BLEND);
  }
  if (state.depth_test) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(state.depth_compare));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(state.depth_write ? GL_TRUE : GL_FALSE);
  // The bias goes in as the constant units term with no slope factor. It covers both filled and
  // wireframe (line) polygons.
  if (state.depth_bias) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(0.0f, static_cast<float>(state.depth_bias));
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
  }
  glPolygonMode(GL_FRONT_AND_BACK, state.wireframe ? GL_LINE : GL_FILL);
  ApplyCull(state.cull);
  return 0;
}

// --------------------------------------------------------------- textures

int BindGpuTexture(int unit, int texture, int address_u, int address_v, int filter) {
  if (!Ready() || unit < 0 || unit >= kMaxUnits) return -1;
  const GLuint name = GetTextureGLName(texture);
  // Texture unit selection is global; it is reset to unit 0 below so that other code binding
  // textures without choosing a unit still hits unit 0.
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, name);
  // An invalid handle gives name 0, which leaves the unit with no texture and no sampler and makes
  // the call return -1.
  glBindSampler(static_cast<GLuint>(unit), name ? Sampler(address_u, address_v, filter) : 0);
  glActiveTexture(GL_TEXTURE0);
  return name ? 0 : -1;
}

void UnbindGpuTextures() {
  if (!Ready()) return;
  // Walks downward so that unit 0 is the active unit afterwards.
  for (int unit = kMaxUnits - 1; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(static_cast<GLuint>(unit), 0);
  }
}

// ------------------------------------------------------------------- draws

int DrawGpuTriangles(const GPU_DRAW& d) {
  if (!Ready() || !d.vertices || !d.vertices->Valid() || !d.layout || !d.indices ||
      !d.indices->Valid() || d.index_count <= 0 || d.index_count % 3 != 0 || d.first_index < 0 ||
      d.base_vertex < 0) {
    return -1;
  }
  // Indices are 16-bit, so the range needs 2 bytes each. Example: first_index 6, index_count 3
  // needs 18 bytes.
  const size_t index_end =
      (static_cast<size_t>(d.first_index) + static_cast<size_t>(d.index_count)) * 2;
  if (index_end > d.indices->Size()) return -1;
  if (!g_gpu.vao) {
    glGenVertexArrays(1, &g_gpu.vao);
    if (!g_gpu.vao) return -1;
  }
  glBindVertexArray(g_gpu.vao);
  // glVertexAttribPointer captures the current GL_ARRAY_BUFFER, so the vertex buffer must be bound
  // before the loop.
  glBindBuffer(GL_ARRAY_BUFFER, d.vertices->Name());
  int wanted = 0;
  const GLsizei stride = d.layout->stride;
  for (int i = 0; i < d.layout->count; ++i) {
    const GPU_VERTEX_ATTRIB& a = d.layout->attribs[i];
    // Locations outside 0 to 15 are skipped because the enable mask holds 16 bits.
    if (a.location < 0 || a.location >= 16) continue;
    const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset));
    const GLuint loc = static_cast<GLuint>(a.location);
    switch (a.format) {
      case kGpuAttribColorBgra:
        // GL_BGRA as the size reorders the bytes into RGBA; the attribute's components value is
        // not used here.
        glVertexAttribPointer(loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset);
        break;
      case kGpuAttribUByteInt:
        // The integer variant passes the bytes unconverted, for uvecN inputs.
        glVertexAttribIPointer(loc, a.components, GL_UNSIGNED_BYTE, stride, offset);
        break;
      default: glVertexAttribPointer(loc, a.components, GL_FLOAT, GL_FALSE, stride, offset); break;
    }
    wanted |= 1 << a.location;
  }
  // Enables and disables only the arrays whose state differs from the last draw.
  for (int loc = 0; loc < 16; ++loc) {
    const int bit = 1 << loc;
    if ((wanted & bit) && !(g_gpu.enabled_attribs & bit))
      glEnableVertexAttribArray(static_cast<GLuint>(loc));
    if (!(wanted & bit) && (g_gpu.enabled_attribs & bit))
      glDisableVertexAttribArray(static_cast<GLuint>(loc));
  }
  g_gpu.enabled_attribs = wanted;
  // The element binding belongs to the bound VAO, which is why index buffers are created through
  // GL_COPY_WRITE_BUFFER instead.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices->Name());
  const void* first = reinterpret_cast<const void*>(static_cast<uintptr_t>(d.first_index) * 2);
  // base_vertex is added to every fetched index before the vertex is read.
  glDrawElementsBaseVertex(GL_TRIANGLES, d.index_count, GL_UNSIGNED_SHORT, first, d.base_vertex);
  return 0;
}

void ResetGpuState() {
  if (!Ready()) return;
  // Unbinding the VAO keeps later drawing units from changing the model draw's attribute and
  // element bindings.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  // Also leaves texture unit 0 active.
  UnbindGpuTextures();
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_LINE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void FinishGpu() {
  // Blocks until all GL work issued so far is complete.
  if (HasGlContext()) glFinish();
}

void ReleaseGpuObjects() {
  // Objects are deleted only while a context exists; otherwise their names are simply dropped.
  if (HasGlContext()) {
    if (g_gpu.vao) glDeleteVertexArrays(1, &g_gpu.vao);
    for (GLuint& s : g_gpu.samplers) {
      if (s) glDeleteSamplers(1, &s);
    }
  }
  // The reset makes the next draw create a fresh VAO with enabled_attribs 0 and rebuild its
  // samplers.
  g_gpu = GPU_GLOBALS{};
}

}  // namespace plat
