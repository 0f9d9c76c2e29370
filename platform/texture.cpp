// Textures in the platform's handle table: RGBA8 GL textures with mipmaps,
// made from decoded images. Power-of-two images get mipmaps made on the CPU
// (mipmaps.h); the driver makes those of other sizes. Image rows are uploaded top row first, so
// texture coordinate (0, 0) is the image's top-left corner, as Direct3D's UVs expect.
#include "platform/texture.h"

#include <memory>

#include "platform/gl_context.h"
#include "platform/handle.h"
#include "platform/mipmaps.h"
#include "platform/platform_state.h"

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

namespace {

bool FitsDevice(const IMAGE& image) {
  int max_w = 0, max_h = 0;
  return GetMaxTextureSize(&max_w, &max_h) == 0 && image.width <= max_w && image.height <= max_h;
}

// Uploads level 0 and the given levels below it, or, without any, lets the
// driver make them. A handle or -1.
int UploadTexture(const IMAGE& image, const std::vector<IMAGE>* levels) {
  auto record = std::make_unique<TEXTURE_RECORD>();
  record->width = image.width;
  record->height = image.height;
  glGenTextures(1, &record->name);
  glBindTexture(GL_TEXTURE_2D, record->name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  if (levels && epoxy_has_gl_extension("GL_ARB_texture_storage")) {
    // All levels in one allocation made once, rather than one per level
    // that the driver gathers into a new one at the first draw.
    glTexStorage2D(GL_TEXTURE_2D, GLsizei(levels->size() + 1), GL_RGBA8, image.width, image.height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    image.pixels.data());
    for (size_t i = 0; i < levels->size(); ++i) {
      const IMAGE& level = (*levels)[i];
      glTexSubImage2D(GL_TEXTURE_2D, GLint(i + 1), 0, 0, level.width, level.height, GL_RGBA,
                      GL_UNSIGNED_BYTE, level.pixels.data());
    }
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.pixels.data());
    for (size_t i = 0; levels && i < levels->size(); ++i) {
      const IMAGE& level = (*levels)[i];
      glTexImage2D(GL_TEXTURE_2D, GLint(i + 1), GL_RGBA8, level.width, level.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, level.pixels.data());
    }
  }
  if (glGetError() != GL_NO_ERROR) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return -1;  // the record's destructor frees the name
  }
  if (!levels) glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  return NewHandle(kTextureKind, std::move(record));
}

// True when the levels are the image's full chain, each half the one above.
bool LevelsMatch(const IMAGE& image, const std::vector<IMAGE>& levels) {
  int w = image.width, h = image.height;
  for (const IMAGE& level : levels) {
    if (w == 1 && h == 1) return false;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    if (level.width != w || level.height != h || !ImageUsable(level)) return false;
  }
  return w == 1 && h == 1;
}

}  // namespace

int CreateTexture(const IMAGE& colour, const IMAGE* alpha) {
  if (!IsPlatformReady() || !ImageUsable(colour)) return -1;
  if (alpha &&
      (!ImageUsable(*alpha) || alpha->width != colour.width || alpha->height != colour.height))
    return -1;
  if (!FitsDevice(colour)) return -1;
  const IMAGE* image = &colour;
  IMAGE merged;
  if (alpha) {
    merged = colour;
    if (MergeAlphaChannel(merged, *alpha) != 0) return -1;
    image = &merged;
  }
  std::vector<IMAGE> levels;
  if (CpuMipmapsFit(*image) && BuildMipLevels(*image, levels) == 0)
    return UploadTexture(*image, &levels);
  return UploadTexture(*image, nullptr);
}

int CreateTextureWithLevels(const IMAGE& image, const std::vector<IMAGE>& levels) {
  if (levels.empty()) return CreateTexture(image, nullptr);
  if (!IsPlatformReady() || !ImageUsable(image) || !LevelsMatch(image, levels) ||
      !FitsDevice(image))
    return -1;
  return UploadTexture(image, &levels);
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
