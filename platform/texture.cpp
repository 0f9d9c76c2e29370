// Textures in the platform's handle table: RGBA8 GL textures with mipmaps,
// made from decoded images. Image rows are uploaded top row first, so texture
// coordinate (0, 0) is the image's top-left corner, as Direct3D's UVs expect.
#include "platform/texture.h"

#include <memory>

#include "platform/gl_context.h"
#include "platform/handle.h"
#include "platform/platform.h"

namespace plat {

namespace {

constexpr int kTextureCapacity = 32768;

struct TEXTURE_RECORD : HANDLE_HEADER {
  GLuint name = 0;
  int width = 0;
  int height = 0;
  ~TEXTURE_RECORD() override {
    if (name && HasGlContext()) glDeleteTextures(1, &name);
  }
};

bool ImageUsable(const IMAGE& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const uint64_t bytes =
      static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * 4u;
  return image.pixels.size() == bytes;
}

}  // namespace

int OpenTextureKind() {
  // The records free their GL texture when destroyed; no extra action.
  return OpenHandleKind(kTextureKind, kTextureCapacity, "テクスチャ", nullptr);
}

void CloseTextureKind() {
  if (IsHandleKindOpen(kTextureKind)) CloseHandleKind(kTextureKind);
}

int GetMaxTextureSize(int* width, int* height) {
  if (!IsPlatformReady()) return -1;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  if (size <= 0) return -1;
  if (width) *width = size;
  if (height) *height = size;
  return 0;
}

int CreateTexture(const IMAGE& colour, const IMAGE* alpha) {
  if (!IsPlatformReady() || !ImageUsable(colour)) return -1;
  if (alpha &&
      (!ImageUsable(*alpha) || alpha->width != colour.width || alpha->height != colour.height))
    return -1;
  int max_w = 0, max_h = 0;
  if (GetMaxTextureSize(&max_w, &max_h) != 0 || colour.width > max_w || colour.height > max_h)
    return -1;
  const uint8_t* pixels = colour.pixels.data();
  std::vector<uint8_t> merged;
  if (alpha) {
    merged = colour.pixels;
    const size_t count = merged.size() / 4;
    for (size_t i = 0; i < count; ++i) merged[i * 4 + 3] = alpha->pixels[i * 4];
    pixels = merged.data();
  }
  auto record = std::make_unique<TEXTURE_RECORD>();
  record->width = colour.width;
  record->height = colour.height;
  glGenTextures(1, &record->name);
  glBindTexture(GL_TEXTURE_2D, record->name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, colour.width, colour.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, pixels);
  if (glGetError() != GL_NO_ERROR) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return -1;  // the record's destructor frees the name
  }
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  return NewHandle(kTextureKind, std::move(record));
}

int GetTextureSize(int texture, int* width, int* height) {
  const TEXTURE_RECORD* record = LookupHandleAs<TEXTURE_RECORD>(texture, kTextureKind);
  if (!record) return -1;
  if (width) *width = record->width;
  if (height) *height = record->height;
  return 0;
}

int ReleaseTexture(int texture) {
  if (!LookupHandle(texture, kTextureKind)) return -1;
  return DeleteHandle(texture);
}

unsigned GetTextureGLName(int texture) {
  const TEXTURE_RECORD* record = LookupHandleAs<TEXTURE_RECORD>(texture, kTextureKind);
  return record ? record->name : 0u;
}

}  // namespace plat
