#pragma once
#include <vector>

#include "platform/image.h"

namespace plat {

// Textures live in the platform's handle table (kind kTextureKind).
constexpr int kTextureKind = 2;

// A texture from a colour image and an optional alpha image of the same size
// (its first channel becomes the alpha). RGBA8 with mipmaps, linear
// filtering, repeating; texture coordinate (0, 0) is the image's top-left
// corner. Returns a handle or -1 (no platform, inconsistent image, larger
// than GetMaxTextureSize).
int CreateTexture(const IMAGE& colour, const IMAGE* alpha);
// The same from an image and its mipmap levels made beforehand
// (BuildMipLevels; the alpha already merged in). An empty level list makes
// the levels as CreateTexture does. Returns a handle or -1.
int CreateTextureWithLevels(const IMAGE& image, const std::vector<IMAGE>& levels);
int GetTextureSize(int texture, int* width, int* height);
int ReleaseTexture(int texture);
// The largest texture width and height the device takes.
int GetMaxTextureSize(int* width, int* height);
// The GL texture name for drawing, 0 for an invalid handle.
unsigned GetTextureGLName(int texture);

}  // namespace plat
