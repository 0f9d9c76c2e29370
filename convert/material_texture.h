#pragma once
// Material textures: the image files of one texture read (or replaced by the
// built-in placeholder), decoded, turned into a normal map for bump
// textures, scaled to powers of two, turned, and made into a platform
// texture.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/model_base.h"
#include "platform/image.h"

// Optional reader of texture files: fills out with the whole file; 0 or -1.
using TextureFileReadFn = int (*)(const std::string& path, std::vector<uint8_t>& out, void* user);

struct TEXTURE_FILE_READER {
  TextureFileReadFn read = nullptr;  // null reads from disk
  void* user = nullptr;
};

// The placeholder image: an 84-byte run-length encoded 32-bit TGA file of
// 8 x 8 white pixels with alpha 255, ending in the TGA 2.0 footer.
const std::vector<uint8_t>& PlaceholderTextureImage();

// Joins a texture path of a read texture (CP932) to the model's directory
// (UTF-8, may be empty): a path with a drive letter or a leading separator
// keeps its root, any other is appended; "." components are dropped and ".."
// removes the previous one. The result is a UTF-8 path with '/' separators;
// files are looked up through the platform's case-insensitive resolution.
std::string JoinTexturePath(const std::string& directory, const char* cp932_path);

// The colour path with "_a" inserted before its extension (the part from the
// last '.' after the last separator), or appended without one.
std::string AlphaSiblingPath(const std::string& color_path);

// Replaces a height map (first channel) by its normal map: per pixel the
// height differences to the right and lower neighbours (wrapping) give the
// normal (-s dx, -s dy, s s), stored as (c + 1) x 127.5 in red, green, blue
// with alpha 0.
void MakeNormalMap(plat::IMAGE& image, float bump_scale);

// A texture load in three steps, so that the middle one, which needs neither
// GL nor the log, can run on a helper thread for several textures at once:
// ReadMaterialTextureFiles (the files, in texture order), then
// PrepareTextureImages (decoding, normal map, sizes, turn, mipmaps), then
// FinishMaterialTexture (the messages and the platform texture, in texture
// order). LoadMaterialTexture runs the three one after the other.

// Which reads failed, for the messages that FinishMaterialTexture writes.
struct TEXTURE_READ_REPORT {
  std::string colour_failed;  // the colour path that could not be read, or empty
  std::string alpha_failed;   // the alpha path that could not be read, or empty
};

// The images of one texture ready for the GPU.
struct TEXTURE_IMAGES {
  int result = 0;                   // 0, kTextureDecodeFailed, or -1 for any other failure
  plat::IMAGE image;                // colour, with the alpha image merged in
  std::vector<plat::IMAGE> levels;  // its mipmaps; empty: the platform makes them
  int has_alpha = 0;
};
constexpr int kTextureDecodeFailed = -2;

// Resets the texture's file images, paths and placeholder flag and reads its
// files (or takes the placeholder); nothing is logged.
void ReadMaterialTextureFiles(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                              const TEXTURE_FILE_READER* reader, TEXTURE_READ_REPORT& report);
// Reads only the texture's file images (and max_width / max_height, the
// device's largest texture size) and writes only out.
void PrepareTextureImages(const TEXTURE_BASE& texture, int bump, float bump_scale, int turn,
                          int zero_alpha_opaque, int max_width, int max_height,
                          TEXTURE_IMAGES& out);
// Logs the report's read failures and a decode failure, and creates the
// texture from the images. 0, or -1 with the texture's file images, paths
// and handle released.
int FinishMaterialTexture(TEXTURE_BASE& texture, const TEXTURE_READ_REPORT& report,
                          TEXTURE_IMAGES& images);

// Loads the texture's images and creates its platform texture. Fills the
// texture's file images (and the paths of the images actually read), its
// handle, has-alpha and placeholder-used fields. color_path / alpha_path may
// be null. re-create uses the file images already held. 0 or -1 (logged).
int LoadMaterialTexture(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                        int bump, float bump_scale, int turn, int zero_alpha_opaque,
                        const TEXTURE_FILE_READER* reader, int recreate);
