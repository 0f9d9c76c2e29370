/*
 * Reads a material's colour and alpha image files, turns them into one decoded, power-of-two,
 * optionally turned RGBA image with mipmaps, and uploads it as a platform texture. Reading goes
 * through the caller's reader or the disk, and falls back to a shared toon ramp and then to the
 * built-in placeholder for the colour image. ReadMaterialTextureFiles fills the texture's file
 * images and a failure report. PrepareTextureImages works only from those file images into
 * TEXTURE_IMAGES. FinishMaterialTexture then logs and uploads, releasing the file images if the
 * upload fails; LoadMaterialTexture skips the read step when re-creating.
 */
#include "convert/material_texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "convert/shared_toon.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/mipmaps.h"
#include "platform/texture.h"

namespace {

// 8 x 8 white, alpha 255, RLE true-colour 32-bit TGA: one run packet per row,
// then the TGA 2.0 footer.
std::vector<uint8_t> BuildPlaceholder() {
  std::vector<uint8_t> tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8};
  for (int row = 0; row < 8; ++row) {
    tga.push_back(0x80 | 7);  // a run of 8 pixels
    tga.insert(tga.end(), {255, 255, 255, 255});
  }
  tga.insert(tga.end(), 8, 0);  // no extension area, no developer directory
  const char* signature = "TRUEVISION-XFILE.";
  // Copies the 17 signature characters only; the footer's closing zero byte is pushed on its own
  // below.
  tga.insert(tga.end(), signature, signature + 17);
  tga.push_back(0);
  return tga;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// out is cleared first, so an empty path fails with out empty; a caller's reader result is
// returned unchanged, while the disk read (capped at kMaxImageFileBytes) maps any nonzero result
// to -1.
int ReadTextureFile(const std::string& path, const TEXTURE_FILE_READER* reader,
                    std::vector<uint8_t>& out) {
  out.clear();
  if (path.empty()) return -1;
  plat::LoadPhaseScope phase(plat::kPhaseTextureLookup);
  if (reader && reader->read) return reader->read(path, out, reader->user);
  return plat::ReadWholeFile(plat::ResolveNativePath(path), out, plat::kMaxImageFileBytes) == 0
             ? 0
             : -1;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0 (true), 12 & 11 is 8 (false); zero and
// negatives are false.
bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Smallest power of two not below v, stopping at 1 << 30 so the shift cannot overflow: 300 gives
// 512, and 1 or less gives 1.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// The image is replaced only after both steps succeed, so on -1 it is left as it was.
int ScaleTo(plat::IMAGE& image, int width, int height) {
  plat::IMAGE scaled;
  if (plat::MakeImage(width, height, image.has_alpha, scaled) != 0) return -1;
  if (plat::ScaleImage(image, scaled) != 0) return -1;
  image = std::move(scaled);
  return 0;
}

// Scales to powers of two (capped at half the device maximum) and turns.
int FitImage(plat::IMAGE& image, int turn, int max_w, int max_h) {
  // Only an image with a non-power-of-two side is scaled; one already 2048 x 2048 keeps its size
  // even above the cap. Example: 300 x 64 with a maximum of 4096 becomes 512 x 64, and with a
  // maximum of 512 becomes 256 x 64.
  if (!IsPowerOfTwo(image.width) || !IsPowerOfTwo(image.height)) {
    int w = NextPowerOfTwo(image.width);
    int h = NextPowerOfTwo(image.height);
    if (max_w >= 2 && w > max_w / 2) w = max_w / 2;
    if (max_h >= 2 && h > max_h / 2) h = max_h / 2;
    if (ScaleTo(image, w, h) != 0) return -1;
  }
  if (turn && plat::TurnImage180(image) != 0) return -1;
  return 0;
}

}  // namespace

void MakeNormalMap(plat::IMAGE& image, float bump_scale) {
  const int w = image.width, h = image.height;
  // At least 0.000001; a NaN or a scale whose square overflows (broken file)
  // must not reach the byte conversion below.
  float s = bump_scale >= 0.000001f ? bump_scale : 0.000001f;
  // 1e18 squared is 1e36, still below the float maximum, so s * s stays finite.
  if (s > 1.0e18f) s = 1.0e18f;
  std::vector<uint8_t> out(image.pixels.size());
  auto height_at = [&](int x, int y) {
    return static_cast<float>(image.pixels[(static_cast<size_t>(y) * w + x) * 4]);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float hv = height_at(x, y);
      // The modulo wraps, so the last column compares with the first and the last row with the
      // first; dx and dy lie in -1 to 1.
      const float dx = (height_at((x + 1) % w, y) - hv) / 255.0f;
      const float dy = (height_at(x, (y + 1) % h) - hv) / 255.0f;
      // The z component s * s is positive because s is at least 0.000001, so len is never zero. A
      // flat area (dx = dy = 0) normalises to (0, 0, 1) and is stored as 127, 127, 255.
      float n[3] = {-s * dx, -s * dy, s * s};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<uint8_t>((n[c] / len + 1.0f) * 127.5f);
      }
      p[3] = 0;
    }
  }
  image.pixels.swap(out);
  image.has_alpha = false;
}

namespace {

// Looks at every fourth byte from index 3, the alpha byte of each 4-byte pixel.
bool AnyAlphaBelowFull(const plat::IMAGE& image) {
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] < 255) return true;
  }
  return false;
}

// Order: the given path, then (disk reads only) a shared toon ramp found by name, then a reported
// failure and the placeholder. With neither path the placeholder is taken without a report;
// placeholder_used is set only here.
void ReadColourImage(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                     const TEXTURE_FILE_READER* reader, TEXTURE_READ_REPORT& report) {
  if (color_path) {
    if (ReadTextureFile(color_path, reader, texture.color_file_image) == 0) {
      texture.color_path = color_path;
      return;
    }
    // A shared toon ramp that the model does not ship: the viewer's own.
    std::string shared;
    if (!(reader && reader->read)) {
      plat::LoadPhaseScope phase(plat::kPhaseTextureLookup);
      shared = FindSharedToonRamp(color_path);
    }
    if (!shared.empty() && ReadTextureFile(shared, nullptr, texture.color_file_image) == 0) {
      texture.color_path = shared;
      return;
    }
    report.colour_failed = color_path;
  } else if (alpha_path) {
    return;  // the colour image is made from the alpha image's size
  }
  texture.color_file_image = PlaceholderTextureImage();
  texture.placeholder_used = 1;
}

// An explicit alpha path that fails is reported and replaced by the placeholder; with no alpha
// path, a missing "_a" sibling is silent and leaves no alpha image.
void ReadAlphaImage(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                    const TEXTURE_FILE_READER* reader, TEXTURE_READ_REPORT& report) {
  if (alpha_path) {
    if (ReadTextureFile(alpha_path, reader, texture.alpha_file_image) == 0) {
      texture.alpha_path = alpha_path;
      return;
    }
    report.alpha_failed = alpha_path;
    texture.alpha_file_image = PlaceholderTextureImage();
    return;
  }
  if (!color_path) return;
  const std::string sibling = AlphaSiblingPath(color_path);
  if (ReadTextureFile(sibling, reader, texture.alpha_file_image) == 0) {
    texture.alpha_path = sibling;
  } else {
    // Cleared so DecodeImages sees no alpha image, whatever a failing reader left in the vector.
    texture.alpha_file_image.clear();
  }
}

// Decodes the file images held; false when one does not decode.
bool DecodeImages(const TEXTURE_BASE& texture, int zero_alpha_opaque, plat::IMAGE& color,
                  plat::IMAGE& alpha, bool& has_color, bool& has_alpha) {
  has_color = !texture.color_file_image.empty();
  has_alpha = !texture.alpha_file_image.empty();
  const bool zero_opaque = zero_alpha_opaque != 0;
  if (has_color &&
      plat::DecodeImageWith(texture.color_file_image.data(), texture.color_file_image.size(),
                            zero_opaque, color) != 0) {
    return false;
  }
  return !has_alpha ||
         plat::DecodeImageWith(texture.alpha_file_image.data(), texture.alpha_file_image.size(),
                               zero_opaque, alpha) == 0;
}

// Decodes, converts, scales and merges the images and makes their mipmaps.
int MakeTextureImages(const TEXTURE_BASE& texture, int bump, float bump_scale, int turn,
                      int zero_alpha_opaque, int max_w, int max_h, TEXTURE_IMAGES& out) {
  plat::IMAGE color, alpha;
  bool has_color = false, has_alpha = false;
  if (!DecodeImages(texture, zero_alpha_opaque, color, alpha, has_color, has_alpha)) {
    return kTextureDecodeFailed;
  }
  // Alpha only: a colour image of the alpha image's size with every byte set to 255.
  if (!has_color) {
    if (!has_alpha || plat::MakeImage(alpha.width, alpha.height, false, color) != 0) return -1;
    std::fill(color.pixels.begin(), color.pixels.end(), uint8_t{255});
  }
  // The normal map is made from the full decoded image, before any scaling.
  if (bump) MakeNormalMap(color, bump_scale);
  if (FitImage(color, turn, max_w, max_h) != 0) return -1;
  if (has_alpha) {
    if (FitImage(alpha, turn, max_w, max_h) != 0) return -1;
    // After fitting, the sides may still differ. If alpha is smaller on either axis it is scaled
    // to the colour size, otherwise colour is scaled to alpha. Example: colour 256 x 128 with
    // alpha 128 x 256 scales alpha to 256 x 128.
    if (alpha.width != color.width || alpha.height != color.height) {
      const bool alpha_smaller = alpha.width < color.width || alpha.height < color.height;
      const int r = alpha_smaller ? ScaleTo(alpha, color.width, color.height)
                                  : ScaleTo(color, alpha.width, alpha.height);
      if (r != 0) return -1;
    }
  }
  // Worked out before the merge: a separate alpha image always counts, and a colour image counts
  // only if some pixel's alpha is below 255.
  out.has_alpha = has_alpha ? 1 : (color.has_alpha && AnyAlphaBelowFull(color) ? 1 : 0);
  if (has_alpha && plat::MergeAlphaChannel(color, alpha) != 0) return -1;
  // When the CPU levels are not built, levels stays empty and the platform makes them.
  if (plat::CpuMipmapsFit(color) && plat::BuildMipLevels(color, out.levels) != 0) return -1;
  out.image = std::move(color);
  return 0;
}

}  // namespace

const std::vector<uint8_t>& PlaceholderTextureImage() {
  // Built once, on the first call, and shared by every caller.
  static const std::vector<uint8_t> image = BuildPlaceholder();
  return image;
}

// Example: directory "models/a" and "..\tex\b.png" join to "models/tex/b.png"; "C:\x\y.png" gives
// "C:/x/y.png". A ".." with nothing before it is dropped.
std::string JoinTexturePath(const std::string& directory, const char* cp932_path) {
  const std::string path = plat::Cp932ToUtf8(cp932_path ? cp932_path : "");
  const bool drive = path.size() >= 2 && path[1] == ':';
  const bool rooted = !path.empty() && IsSeparator(path[0]);
  const bool unc = rooted && path.size() >= 2 && IsSeparator(path[1]);
  std::string root;
  std::string rest;
  if (drive) {
    root = path.substr(0, 2) + "/";
    rest = path.substr(2);
  } else if (rooted || directory.empty()) {
    root = unc ? "//" : (rooted ? "/" : "");
    rest = path;
  } else {
    // The root comes from the directory's own leading separators, so an absolute or UNC directory
    // stays so after the rebuild below.
    root = IsSeparator(directory[0])
               ? (directory.size() >= 2 && IsSeparator(directory[1]) ? "//" : "/")
               : "";
    rest = directory + "/" + path;
  }
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&]() {
    if (current == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!current.empty() && current != ".") {
      parts.push_back(current);
    }
    current.clear();
  };
  for (char c : rest) {
    if (IsSeparator(c)) {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Example: "tex/c.png" gives "tex/c_a.png", and "tex/a.b/c" gives "tex/a.b/c_a" because its dot
// lies before the last separator; ':' counts as a separator.
std::string AlphaSiblingPath(const std::string& color_path) {
  const size_t last_sep = color_path.find_last_of("\\/:");
  const size_t dot = color_path.find_last_of('.');
  if (dot == std::string::npos || (last_sep != std::string::npos && dot < last_sep)) {
    return color_path + "_a";
  }
  return color_path.substr(0, dot) + "_a" + color_path.substr(dot);
}

void ReadMaterialTextureFiles(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                              const TEXTURE_FILE_READER* reader, TEXTURE_READ_REPORT& report) {
  // Everything is reset so nothing from an earlier load of this texture survives a failed read.
  report = TEXTURE_READ_REPORT{};
  texture.placeholder_used = 0;
  texture.color_file_image.clear();
  texture.alpha_file_image.clear();
  texture.color_path.clear();
  texture.alpha_path.clear();
  ReadColourImage(texture, color_path, alpha_path, reader, report);
  ReadAlphaImage(texture, color_path, alpha_path, reader, report);
}

void PrepareTextureImages(const TEXTURE_BASE& texture, int bump, float bump_scale, int turn,
                          int zero_alpha_opaque, int max_width, int max_height,
                          TEXTURE_IMAGES& out) {
  out = TEXTURE_IMAGES{};
  // An allocation failure anywhere in the image work becomes result -1.
  try {
    out.result = MakeTextureImages(texture, bump, bump_scale, turn, zero_alpha_opaque, max_width,
                                   max_height, out);
  } catch (const std::bad_alloc&) {
    out.result = -1;
  }
  // On any failure the image and levels are released; swapping with an empty vector frees their
  // capacity.
  if (out.result != 0) {
    out.image = plat::IMAGE{};
    std::vector<plat::IMAGE>().swap(out.levels);
  }
}

int FinishMaterialTexture(TEXTURE_BASE& texture, const TEXTURE_READ_REPORT& report,
                          TEXTURE_IMAGES& images) {
  // A read failure is logged even when the placeholder lets the upload succeed.
  if (!report.colour_failed.empty()) {
    plat::LogAdd("Load Texture Error : カラーチャンネル画像ファイル %s の読み込みに失敗しました\n",
                 report.colour_failed.c_str());
  }
  if (!report.alpha_failed.empty()) {
    plat::LogAdd(
        "Load Texture Error : アルファチャンネル用テクスチャファイル %s の読み込みに失敗しました\n",
        report.alpha_failed.c_str());
  }
  if (images.result == kTextureDecodeFailed) {
    plat::LogAdd("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
  }
  // The handle stays -1 unless the upload succeeds; has_alpha is changed only on success.
  texture.texture = -1;
  if (images.result == 0) {
    plat::LoadPhaseScope phase(plat::kPhaseUpload);
    texture.texture = plat::CreateTextureWithLevels(images.image, images.levels);
  }
  if (texture.texture >= 0) {
    texture.has_alpha = images.has_alpha;
    return 0;
  }
  // Swapping with empty objects frees the memory rather than only clearing it.
  std::vector<uint8_t>().swap(texture.color_file_image);
  std::vector<uint8_t>().swap(texture.alpha_file_image);
  std::string().swap(texture.color_path);
  std::string().swap(texture.alpha_path);
  return -1;
}

int LoadMaterialTexture(TEXTURE_BASE& texture, const char* color_path, const char* alpha_path,
                        int bump, float bump_scale, int turn, int zero_alpha_opaque,
                        const TEXTURE_FILE_READER* reader, int recreate) {
  texture.texture = -1;
  TEXTURE_READ_REPORT report;
  // When re-creating, the report stays empty, so no read messages are logged and the file images
  // already held are decoded again.
  if (!recreate) ReadMaterialTextureFiles(texture, color_path, alpha_path, reader, report);
  int max_w = 0, max_h = 0;
  plat::GetMaxTextureSize(&max_w, &max_h);
  TEXTURE_IMAGES images;
  {
    // Decoding and the image work after it; the upload counts on its own.
    plat::LoadPhaseScope phase(plat::kPhaseDecode);
    PrepareTextureImages(texture, bump, bump_scale, turn, zero_alpha_opaque, max_w, max_h, images);
  }
  return FinishMaterialTexture(texture, report, images);
}
